// The mixer renders loops to the sample across buffer ends, ends one-shots, seeks absolutely,
// places a voice on the instant it is due and scales each voice; WAV sounds are decoded and converted to the mixer's rate; the counted engine
// use shares one start and retries a failed one.
#include "audio/mixer.h"

#include <gtest/gtest.h>

#include "audio/audio_engine.h"
#include "audio/click_track.h"
#include "core/container.h"
#include "core/task.h"

namespace qzv::audio {
namespace {

std::shared_ptr<MixerSound> ramp(std::size_t frames) {
  auto s = std::make_shared<MixerSound>();
  s->channels = 1;
  for (std::size_t i = 0; i < frames; ++i) s->samples.push_back(static_cast<float>(i + 1));
  return s;
}

TEST(MixerTest, LoopsAreSampleExactAcrossBuffersAndOneShotsEnd) {
  Mixer mixer(48000, 1);
  const auto loop = mixer.addSound(ramp(5));
  const auto shot = mixer.addSound(ramp(3));
  const auto lv = mixer.play(loop, 1.0f, true);
  mixer.play(shot, 0.5f, false);
  std::vector<float> out(4);
  mixer.render(out.data(), 4);
  EXPECT_EQ(out, (std::vector<float>{1 + 0.5f, 2 + 1.0f, 3 + 1.5f, 4}));
  mixer.render(out.data(), 4);
  EXPECT_EQ(out, (std::vector<float>{5, 1, 2, 3}));
  EXPECT_EQ(mixer.activeVoices(), 1u);

  // Absolute seek: 2 frames at 48 kHz is 41.67 us; past the end of a loop wraps.
  mixer.seek(lv, std::chrono::microseconds(42));
  mixer.render(out.data(), 1);
  EXPECT_EQ(out[0], 3);
  mixer.seek(lv, std::chrono::microseconds(125));  // frame 6 of a 5-frame loop: frame 1
  mixer.render(out.data(), 1);
  EXPECT_EQ(out[0], 2);
  mixer.setVolume(lv, 0.5f);
  mixer.render(out.data(), 1);
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_TRUE(mixer.removeSound(loop));
  EXPECT_EQ(mixer.activeVoices(), 0u);
  EXPECT_EQ(mixer.play(loop, 1, false), 0u);
}

// A voice played for an instant: its frame 0 is heard then, whenever the render that places it runs
// (at 1 kHz one frame is 1,000 us). Without the chunk's hearing time it plays on as it is.
TEST(MixerTest, AnAlignedVoiceIsHeardFromItsInstant) {
  struct Case {
    std::int64_t heardAt;  // of the chunk's first frame, with frame 0 due at 10,000 us
    std::vector<float> out;
  };
  for (const auto& c : {Case{7000, {0, 0, 0, 1}}, Case{10000, {1, 2, 3, 4}}, Case{12000, {3, 4, 5, 1}},
                        Case{16000, {2, 3, 4, 5}}, Case{3000, {0, 0, 0, 0}}}) {
    Mixer mixer(1000, 1);
    mixer.play(mixer.addSound(ramp(5)), 1.0f, true, 10000);
    std::vector<float> out(4);
    mixer.render(out.data(), 4, c.heardAt);
    EXPECT_EQ(out, c.out) << c.heardAt;
  }
  // Not placed yet by a chunk heard too early: the next chunk places it.
  Mixer mixer(1000, 1);
  const auto sound = mixer.addSound(ramp(5));
  mixer.play(sound, 1.0f, true, 10000);
  std::vector<float> out(4);
  mixer.render(out.data(), 4, 3000);
  mixer.render(out.data(), 4, 9000);
  EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3}));
  mixer.play(sound, 1.0f, false, 0);
  mixer.render(out.data(), 4);
  EXPECT_EQ(out, (std::vector<float>{4 + 1, 5 + 2, 1 + 3, 2 + 4}));
}

// A looping voice on an instant stays on its grid: after the output fell 3 ms behind (an underrun)
// the next chunk is put back; 2 ms apart is left alone (at 1 kHz, 2 ms is the tolerance).
TEST(MixerTest, AnAlignedLoopIsPutBackOnItsGridAfterTheOutputFellBehind) {
  Mixer mixer(1000, 1);
  mixer.play(mixer.addSound(ramp(10)), 1.0f, true, 0);
  std::vector<float> out(4);
  mixer.render(out.data(), 4, 0);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4}));
  mixer.render(out.data(), 4, 6000);  // 2 ms later than the frames rendered
  EXPECT_EQ(out, (std::vector<float>{5, 6, 7, 8}));
  mixer.render(out.data(), 4, 13000);  // 3 ms behind the grid: frame 13 of the loop
  EXPECT_EQ(out, (std::vector<float>{4, 5, 6, 7}));
  EXPECT_EQ(Mixer::kRealignMicros, 2000);
}

TEST(MixerTest, MonoSoundsFillEveryOutputChannel) {
  Mixer mixer(48000, 2);
  mixer.play(mixer.addSound(ramp(2)), 1, false);
  std::vector<float> out(6);
  mixer.render(out.data(), 3);
  EXPECT_EQ(out, (std::vector<float>{1, 1, 2, 2, 0, 0}));
}

TEST(MixerTest, WavFilesAreDecodedAndConvertedToTheMixerRate) {
  const auto wav = decodeWavPcm16(clickSampleWav(1000));
  EXPECT_EQ(wav.rate, 44100);
  EXPECT_EQ(wav.samples.size(), 1764u);
  const auto at48 = resampleInterleaved(wav.samples, 1, 44100, 48000);
  EXPECT_NEAR(static_cast<double>(at48.size()), 1920.0, 2.0);
  EXPECT_THROW(decodeWavPcm16("RIFF...."), std::runtime_error);
  std::string truncated = clickSampleWav(1000).substr(0, 60);
  EXPECT_THROW(decodeWavPcm16(truncated), std::runtime_error);
}

// An engine whose start can be made to fail, counting its starts.
class CountingEngine final : public AudioEngine {
 public:
  core::Task<void> init() override {
    ++starts;
    co_await core::sleepFor(std::chrono::milliseconds(5));
    if (failNext) {
      failNext = false;
      throw AudioEngineError("no playback device");
    }
    initialised = true;
  }
  void deinit() override { initialised = false; }
  bool isInitialized() const override { return initialised; }
  core::Task<SoundHandle> loadMem(std::string, std::string) override { co_return 1; }
  core::Task<SoundHandle> loadFloat(std::string, std::vector<float>, int, int) override { co_return 1; }
  VoiceHandle play(SoundHandle, double, bool) override { return 1; }
  core::Task<void> stopVoice(VoiceHandle) override { co_return; }
  core::Task<void> disposeSound(SoundHandle) override { co_return; }
  void seek(VoiceHandle, std::chrono::microseconds) override {}
  void setVolume(VoiceHandle, double) override {}
  int starts = 0;
  bool failNext = false;
  bool initialised = false;
};

TEST(AudioEngineUseTest, FirstAcquiresShareOneStartAndAFailedStartIsRetried) {
  auto engine = std::make_shared<CountingEngine>();
  core::Container::global().override<AudioEngine>(engine);
  engine->failNext = true;
  EXPECT_THROW(core::runUntilComplete(acquireAudioEngine()), AudioEngineError);
  EXPECT_EQ(audioEngineUsers(), 0);

  core::runUntilComplete([]() -> core::Task<void> {
    core::spawn(acquireAudioEngine(), "first user", "test");
    co_await acquireAudioEngine();
  }());
  EXPECT_EQ(engine->starts, 2);  // the failed one, then one shared by both users
  EXPECT_EQ(audioEngineUsers(), 2);
  releaseAudioEngine();
  EXPECT_TRUE(engine->isInitialized());
  releaseAudioEngine();
  EXPECT_FALSE(engine->isInitialized());
  releaseAudioEngine();
  EXPECT_EQ(audioEngineUsers(), 0);
}

}  // namespace
}  // namespace qzv::audio
