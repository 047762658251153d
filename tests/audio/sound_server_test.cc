// The real sound path against a private PulseAudio daemon that the test starts (a null sink whose
// monitor the test records, and a pipe source that the test feeds): the mixer's click track and
// timer mode's clicks land 500 ms apart with the accent at 1,600 Hz, and the tuner hears a 110 Hz
// sine as A2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/audio_engine.h"
#include "audio/click_track.h"
#include "audio/metronome_controller.h"
#include "audio/metronome_sound.h"
#include "audio/tuner/microphone.h"
#include "audio/tuner/tuner_reading.h"
#include "audio/tuner/tuner_settings.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::audio {
namespace {

using namespace std::chrono_literals;

// A PulseAudio daemon of the test's own, reached through PULSE_SERVER.
class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "home");
    socket_ = (dir / "native").string();
    fifo_ = (dir / "mic.fifo").string();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
      setenv("HOME", (dir / "home").c_str(), 1);
      const std::string native = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
      const std::string pipe = "module-pipe-source source_name=mic file=" + fifo_ + " format=s16le rate=44100 channels=1";
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "-L", native.c_str(), "-L", "module-null-sink sink_name=out", "-L", pipe.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    for (int i = 0; i < 100 && !std::filesystem::exists(socket_); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);
  }
  ~SoundServer() {
    unsetenv("PULSE_SERVER");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return std::filesystem::exists(socket_); }
  const std::string& fifo() const { return fifo_; }

 private:
  std::filesystem::path dir_;
  std::string socket_, fifo_;
  pid_t pid_ = -1;
};

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = &core::installTempHome();
    server = std::make_unique<SoundServer>(home->root() / "pulse");
    if (!server->up()) GTEST_SKIP() << "pulseaudio did not start";
  }
  void TearDown() override { server.reset(); }
  core::TempHome* home = nullptr;
  std::unique_ptr<SoundServer> server;
};

// What four seconds of the sink's monitor held: the onsets of the clicks and the accents among them.
struct ClickRecording {
  std::vector<double> gaps;  // samples between consecutive onsets
  int onsets = 0;
  int accents = 0;
};

// Records the sink's monitor at 44.1 kHz through the capture the tuner uses, while the loop plays.
ClickRecording recordClicks() {
  std::vector<std::int16_t> samples;
  auto capture = makePulseCapture();
  EXPECT_TRUE(core::runUntilComplete(capture->start(
      std::string("out.monitor"),
      [&](std::span<const std::uint8_t> bytes) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
          samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
      },
      nullptr)));
  // Four seconds of sound, seven gaps (a loaded machine's server may deliver them late).
  for (int i = 0; i < 200 && samples.size() < 4 * 44100; ++i) core::runUntilComplete(core::sleepFor(100ms));
  capture->stop();
  ClickRecording out;
  if (samples.size() < 4u * 44100u) return out;
  // Onsets: a sample above a threshold after at least 100 ms of quiet.
  std::vector<std::size_t> onsets;
  std::size_t quiet = 44100;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > 3000) {
      if (quiet >= 4410) onsets.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  out.onsets = static_cast<int>(onsets.size());
  for (std::size_t i = 1; i < onsets.size(); ++i) out.gaps.push_back(static_cast<double>(onsets[i] - onsets[i - 1]));
  // One onset in four is the accent: count zero crossings over 10 ms after each.
  for (auto at : onsets) {
    int crossings = 0;
    for (std::size_t i = at + 1; i < at + 441 && i < samples.size(); ++i) {
      if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    if (crossings > 26) ++out.accents;
  }
  return out;
}

// Why a recording is not a run of clicks every half second with one accent in four; empty when it is.
// The median gap within `medianSamples` of half a second (a loop's own spacing is exact: within a
// millisecond), every gap within half a beat (never a dropped or doubled beat).
std::string clickLoopFault(ClickRecording r, double medianSamples = 45.0) {
  if (r.onsets < 7) return "only " + std::to_string(r.onsets) + " onsets";
  for (double gap : r.gaps)
    if (std::abs(gap - 22050.0) > 11025.0) return "a gap of " + std::to_string(gap) + " samples";
  if (std::abs(r.accents - (r.onsets + 3) / 4) > 1)
    return std::to_string(r.accents) + " accents in " + std::to_string(r.onsets) + " onsets";
  std::nth_element(r.gaps.begin(), r.gaps.begin() + r.gaps.size() / 2, r.gaps.end());
  if (std::abs(r.gaps[r.gaps.size() / 2] - 22050.0) > medianSamples)
    return "a median gap of " + std::to_string(r.gaps[r.gaps.size() / 2]) + " samples";
  return {};
}

TEST_F(SoundServerTest, TheLoopedClickTrackSoundsEveryHalfSecondWithTheAccentFirst) {
  auto& sound = metronomeSound();
  ASSERT_TRUE(core::runUntilComplete(sound.startLoop(buildClickTrack(true, 120, 4).wav, 1.0)));
  // A sound server starved on a loaded machine stretches gaps by underruns and can cut a click in two,
  // so one recording in three may be spoiled by the machine; a wrong loop spoils all three.
  std::vector<std::string> faults;
  for (int attempt = 0; attempt < 3; ++attempt) {
    faults.push_back(clickLoopFault(recordClicks()));
    if (faults.back().empty()) break;
  }
  core::runUntilComplete(sound.dispose());
  EXPECT_TRUE(faults.back().empty()) << ::testing::PrintToString(faults);
}

// Timer mode's clicks, played from the beat thread into the mixer while the main loop records: each
// lands with the output's next block (the sound server's 20 ms buffer), so the median gap is held to
// 10 ms.
TEST_F(SoundServerTest, TimerModeClicksFromTheBeatThreadSoundEveryHalfSecondWithTheAccentFirst) {
  auto& m = metronomeController();
  m.setTempo(120);
  core::runUntilComplete(metronomeSound().ensureClickSamples());
  ASSERT_TRUE(metronomeSound().ready());
  core::drainMainLoop();
  core::runUntilComplete(m.idle());
  m.startBeatTimer();
  EXPECT_TRUE(m.beatThreadRunning());
  std::vector<std::string> faults;
  for (int attempt = 0; attempt < 3; ++attempt) {
    faults.push_back(clickLoopFault(recordClicks(), 441.0));
    if (faults.back().empty()) break;
  }
  m.stopBeatTimer();
  core::runUntilComplete(metronomeSound().dispose());
  EXPECT_TRUE(faults.back().empty()) << ::testing::PrintToString(faults);
}

TEST_F(SoundServerTest, TheTunerHearsASineThroughThePipeSourceAsA2) {
  auto& settings = tunerSettings();
  auto& device = tunerInputDevice();
  core::runUntilComplete(settings.loaded());
  core::runUntilComplete(device.loaded());
  settings.setInstrument(Instrument::allNotes);
  const auto fifo = server->fifo();
  std::atomic<bool> stop = false;
  std::thread feeder([fifo, &stop] {
    FILE* f = std::fopen(fifo.c_str(), "wb");
    if (!f) return;
    std::vector<std::int16_t> block(4410);
    std::size_t n = 0;
    for (int k = 0; k < 40 && !stop; ++k) {
      for (auto& s : block) {
        s = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 110 * static_cast<double>(n++) / 44100));
      }
      std::fwrite(block.data(), 2, block.size(), f);
      std::fflush(f);
      std::this_thread::sleep_for(100ms);
    }
    std::fclose(f);
  });
  device.select(std::string("mic"));
  TunerReadingNotifier reading(settings, device, core::Container::global().get<MicrophoneCaptureFactory>());
  for (int i = 0; i < 30 && !(reading.state().note && reading.state().stable); ++i) {
    core::runUntilComplete(core::sleepFor(100ms));
  }
  stop = true;
  feeder.join();
  ASSERT_TRUE(reading.state().note);
  EXPECT_EQ(reading.state().note->name, "A2");
  EXPECT_NEAR(*reading.state().cents, 0, 1);
}

}  // namespace
}  // namespace qzv::audio
