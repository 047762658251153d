// Audio: the click track, the mixer, the tuner's pitch detection, tempo analysis of a long file,
// a strummed chord, and the lateness of timer-mode metronome beats on the real main loop (their
// clicks, on the beat thread or the main loop, and their showing).
//
//   build/bench/bench_audio                          (the 10-minute file is made with sox once)
//   QZV_TIMER_BENCH_SECONDS=300 build/bench/bench_audio --benchmark_filter=TimerBeat   (5 minutes)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <glib.h>
#include <numbers>

#include "audio/click_track.h"
#include "audio/metronome_controller.h"
#include "audio/metronome_sound.h"
#include "audio/mixer.h"
#include "audio/sound_font.h"
#include "audio/tempo_analyzer.h"
#include "audio/testing/click_instants_engine.h"
#include "audio/testing/recording_audio_engine.h"
#include "audio/tuner/pitch_detection.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::audio {
namespace {

void BM_ClickTrack31Bpm12Over8(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(buildClickTrack(true, 31, 12));
  state.counters["bars"] = loopBarCount(31, 12);
}
BENCHMARK(BM_ClickTrack31Bpm12Over8)->Unit(benchmark::kMillisecond);

void BM_Mix256FramesLoopAndEightShots(benchmark::State& state) {
  Mixer mixer(48000, 2);
  const auto track = decodeWavPcm16(buildClickTrack(true, 120, 4).wav);
  auto loop = std::make_shared<MixerSound>(MixerSound{"loop", 1, track.samples});
  auto shotSamples = decodeWavPcm16(clickSampleWav(1000));
  std::vector<float> longShot;
  for (int i = 0; i < 200; ++i) longShot.insert(longShot.end(), shotSamples.samples.begin(), shotSamples.samples.end());
  auto shot = std::make_shared<MixerSound>(MixerSound{"shot", 1, longShot});
  mixer.play(mixer.addSound(loop), 0.8f, true);
  const auto s = mixer.addSound(shot);
  for (int i = 0; i < 8; ++i) mixer.play(s, 0.5f, false);
  std::vector<float> out(256 * 2);
  for (auto _ : state) {
    mixer.render(out.data(), 256);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Mix256FramesLoopAndEightShots)->Unit(benchmark::kMicrosecond);

void BM_YinPerBlock(benchmark::State& state) {
  std::vector<std::uint8_t> block;
  for (std::size_t i = 0; i < kTunerBlockSamples; ++i) {
    const auto v = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 82.41 * static_cast<double>(i) / 44100));
    block.push_back(static_cast<std::uint8_t>(v & 0xff));
    block.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xff));
  }
  PitchAnalyzer analyzer;
  for (auto _ : state) benchmark::DoNotOptimize(analyzer.analyze(block));
}
BENCHMARK(BM_YinPerBlock)->Unit(benchmark::kMillisecond);

// A ten-minute MP3 of a drum-like pulse at 128 BPM, made once with sox.
std::filesystem::path tenMinuteMp3() {
  const auto file = std::filesystem::temp_directory_path() / "qzv_bench_ten_minutes.mp3";
  if (!std::filesystem::exists(file)) {
    const std::string cmd = "sox -n -r 44100 -c 2 " + file.string() +
                            " synth 0.46875 sine 880 fade 0 0.46875 0.4 repeat 1279 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return file;
}

void BM_TempoOfTenMinuteMp3(benchmark::State& state) {
  const auto file = tenMinuteMp3();
  if (file.empty()) {
    state.SkipWithError("sox could not write the MP3");
    return;
  }
  double bpm = 0;
  for (auto _ : state) {
    const auto r = analyzeTempoOfFile(file);
    bpm = r.estimate ? r.estimate->bpm : 0;
  }
  state.counters["bpm"] = bpm;
  // The same window with aubio's own tempo tool, for comparison.
  const auto w = tempoWindow(600);
  const auto start = std::chrono::steady_clock::now();
  const std::string cmd = "aubio tempo -i " + file.string() + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0) {
    state.counters["aubio_tempo_whole_file_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["window_s"] = w.end - w.start;
}
BENCHMARK(BM_TempoOfTenMinuteMp3)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StrumFiveNotes(benchmark::State& state) {
  core::ScopedContainer scope;
  auto& home = core::installTempHome();
  core::Container::global().override<AudioEngine>(std::make_shared<testing::RecordingEngine>());
  const auto data = home.root() / "data";
  std::filesystem::create_directories(data / "assets" / "sounds");
  std::filesystem::create_symlink("/usr/share/sounds/sf2/FluidR3_GM.sf2", data / kSoundFontAsset);
  SoundFontService synth(data);
  core::runUntilComplete(synth.init());
  double longestStall = 0;
  for (auto _ : state) {
    // The longest stretch without a return to the main loop.
    auto last = std::chrono::steady_clock::now();
    bool done = false;
    core::spawn([](SoundFontService& s, bool& d) -> core::Task<void> {
      co_await renderStrum(s, {48, 52, 55, 60, 64}, s.presets().guitar);
      d = true;
    }(synth, done));
    while (!done) {
      core::drainMainLoop();
      const auto now = std::chrono::steady_clock::now();
      longestStall = std::max(longestStall, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
  }
  state.counters["longest_stall_ms"] = longestStall;
}
BENCHMARK(BM_StrumFiveNotes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qzv::audio

namespace qzv::audio {
namespace {

// Each beat's offset from the grid first + n x interval, measured from the earliest of them (the
// grid's start is where the watcher sees it): p99 and max in milliseconds. The first beat, which
// runs at once with the start's work, is left out.
std::pair<double, double> latenessOf(const std::vector<std::chrono::steady_clock::time_point>& at, double intervalMs) {
  std::vector<double> late;
  for (std::size_t i = 2; i < at.size(); ++i)
    late.push_back(std::chrono::duration<double, std::milli>(at[i] - at[1]).count() -
                   static_cast<double>(i - 1) * intervalMs);
  if (late.empty()) return {-1, -1};
  const double earliest = *std::min_element(late.begin(), late.end());
  for (double& l : late) l -= earliest;
  std::sort(late.begin(), late.end());
  return {late[static_cast<std::size_t>(0.99 * static_cast<double>(late.size() - 1))], late.back()};
}

// Timer mode (loops refused) on the real main loop, 97 BPM: how late each click sounds and each beat
// is shown (the beat index on the main loop) against the beat grid. Arguments: the run's length in
// seconds; 1 for the beat thread, 0 for beats woken on the main loop; 1 for a busy main loop
// (8 ms of work every 20 ms, as a heavy redraw would take it), 0 for an idle one. The `realtime`
// counter tells whether the beat thread ran at realtime priority: by right, or (run without
// privileges, e.g. under setpriv) granted by the desktop's realtime service on the system bus.
void BM_TimerBeatLateness(benchmark::State& state) {
  for (auto _ : state) {
    core::ScopedContainer scope;
    core::installTempHome();
    auto engine = std::make_shared<testing::ClickInstantsEngine>();
    core::Container::global().override<AudioEngine>(engine);
    auto& m = metronomeController();
    m.setBeatThreadAllowed(state.range(1) != 0);
    m.setTempo(97);
    std::vector<std::chrono::steady_clock::time_point> shown;
    auto c = m.beatIndex().watch([&](const std::optional<int>& b) {
      if (b) shown.push_back(std::chrono::steady_clock::now());
    });
    // The click samples load before the run, as they would have after the engine's first use.
    core::runUntilComplete(metronomeSound().ensureClickSamples());
    guint busy = 0;
    if (state.range(2) != 0)
      busy = g_timeout_add(20, [](gpointer) -> gboolean {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(8);
        while (std::chrono::steady_clock::now() < until) {
        }
        return G_SOURCE_CONTINUE;
      }, nullptr);
    m.setEnabled(true);
    core::runUntilComplete(core::sleepFor(std::chrono::seconds(state.range(0))));
    const bool threaded = m.beatThreadRunning(), realtime = m.beatThreadRealtime();
    m.setEnabled(false);
    if (busy) g_source_remove(busy);
    c.disconnect();
    const double interval = static_cast<double>(std::llround(60000000.0 / 97)) / 1000.0;  // the grid, in ms
    std::vector<std::chrono::steady_clock::time_point> clicks;
    for (const auto& click : engine->clicks()) clicks.push_back(click.at);
    if (clicks.size() < 4 || shown.size() < 4) {
      state.SkipWithError("no beats");
      return;
    }
    const auto [clickP99, clickMax] = latenessOf(clicks, interval);
    const auto [shownP99, shownMax] = latenessOf(shown, interval);
    state.counters["beats"] = static_cast<double>(clicks.size());
    state.counters["click_p99_ms"] = clickP99;
    state.counters["click_max_ms"] = clickMax;
    state.counters["shown_p99_ms"] = shownP99;
    state.counters["shown_max_ms"] = shownMax;
    state.counters["beat_thread"] = threaded;
    state.counters["realtime"] = realtime && threaded;
  }
}
// QZV_TIMER_BENCH_SECONDS=300 gives the five-minute runs.
BENCHMARK(BM_TimerBeatLateness)
    ->ArgsProduct({{std::getenv("QZV_TIMER_BENCH_SECONDS") ? std::atoi(std::getenv("QZV_TIMER_BENCH_SECONDS")) : 10},
                   {0, 1},
                   {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace qzv::audio
