// Audio: the click track, the mixer, the tuner's pitch detection, tempo analysis of a long file,
// a strummed chord, and the lateness of timer-mode metronome beats on the real main loop.
//
//   build/bench/bench_audio                          (the 10-minute file is made with sox once)
//   QZV_TIMER_BENCH_SECONDS=300 build/bench/bench_audio --benchmark_filter=TimerBeat   (5 minutes)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "audio/click_track.h"
#include "audio/metronome_controller.h"
#include "audio/mixer.h"
#include "audio/sound_font.h"
#include "audio/tempo_analyzer.h"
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

// Timer mode (the engine refuses to start) on the real main loop: how late each beat's tick runs
// against its exact time. The run's length in seconds is the argument.
void BM_TimerBeatLateness(benchmark::State& state) {
  for (auto _ : state) {
    core::ScopedContainer scope;
    core::installTempHome();
    auto engine = std::make_shared<testing::RecordingEngine>();
    engine->failInit = true;
    core::Container::global().override<AudioEngine>(engine);
    auto& m = metronomeController();
    m.setTempo(97);
    std::vector<std::chrono::steady_clock::time_point> ticks;
    auto c = m.beatIndex().watch([&](const std::optional<int>& b) {
      if (b) ticks.push_back(std::chrono::steady_clock::now());
    });
    m.setEnabled(true);
    core::runUntilComplete(core::sleepFor(std::chrono::seconds(state.range(0))));
    m.setEnabled(false);
    c.disconnect();
    if (ticks.size() < 4) {
      state.SkipWithError("no beats");
      return;
    }
    // The beats the timer woke (after the fall-back's first beat, which runs at once and carries
    // the start's work): each one's offset from the grid start + n x interval, measured from the
    // earliest of them, which is as close to the due instants as the watcher sees them.
    const double interval = static_cast<double>(std::llround(60000000.0 / 97)) / 1000.0;  // the grid, in µs
    std::vector<double> late;
    for (std::size_t i = 2; i < ticks.size(); ++i) {
      const double at = std::chrono::duration<double, std::milli>(ticks[i] - ticks[1]).count();
      late.push_back(at - static_cast<double>(i - 1) * interval);
    }
    const double earliest = *std::min_element(late.begin(), late.end());
    for (double& l : late) l -= earliest;
    std::sort(late.begin(), late.end());
    state.counters["beats"] = static_cast<double>(late.size());
    state.counters["p99_late_ms"] = late[static_cast<std::size_t>(0.99 * static_cast<double>(late.size() - 1))];
    state.counters["max_late_ms"] = late.back();
  }
}
// QZV_TIMER_BENCH_SECONDS=300 gives the five-minute run.
BENCHMARK(BM_TimerBeatLateness)
    ->Arg(std::getenv("QZV_TIMER_BENCH_SECONDS") ? std::atoi(std::getenv("QZV_TIMER_BENCH_SECONDS")) : 10)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace qzv::audio
