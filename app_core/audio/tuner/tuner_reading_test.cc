// The tuner's analyzer on a fed stream: blocks of the newest audio only, the stored device or the
// system default, and readings from sines.
#include "audio/tuner/tuner_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/tuner/tuner_settings.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::audio {
namespace {

// Makes signed 16-bit mono samples, low byte first, so 1,500 samples give 3,000 bytes.
std::vector<std::uint8_t> sine(double hz, std::size_t samples, double amplitude = 0.5) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kTunerSampleRate)));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    // The cast to unsigned makes the shift work on the bit pattern of a negative sample.
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xff));
  }
  return out;
}

// Stands in for a microphone: it keeps the chunk handler, and the test pushes bytes through it.
// The analysis runs inside that call, so results can be checked right after a feed.
class FedCapture final : public MicrophoneCapture {
 public:
  // Held jointly by the test and the capture, because the analyzer owns the capture and the test
  // still needs the counts after the analyzer is gone.
  struct Shared {
    std::vector<InputDevice> devices{{"mic-a", "Mic A"}, {"mic-b", "Mic B"}};
    // The outer optional tells whether start() was called at all, the inner one which device it
    // asked for, with none for the system default.
    std::optional<std::optional<std::string>> startedWith;
    ChunkHandler feed;
    int stops = 0;
  };
  explicit FedCapture(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  core::Task<std::vector<InputDevice>> listInputDevices() override { co_return s_->devices; }
  core::Task<bool> start(std::optional<std::string> id, ChunkHandler onChunk, ErrorHandler) override {
    s_->startedWith = id;
    s_->feed = std::move(onChunk);
    co_return true;
  }
  void stop() override {
    ++s_->stops;
    s_->feed = nullptr;
  }

 private:
  std::shared_ptr<Shared> s_;
};

class FedFactory final : public MicrophoneCaptureFactory {
 public:
  // Captures from one factory share the same record, so stops add up over restarts and feed
  // belongs to the capture started last.
  std::unique_ptr<MicrophoneCapture> make() override { return std::make_unique<FedCapture>(shared); }
  std::shared_ptr<FedCapture::Shared> shared = std::make_shared<FedCapture::Shared>();
};

TEST(TunerAnalyzerTest, AnalysesOnlyTheNewestBlockAndFallsBackToTheDefaultDevice) {
  auto shared = std::make_shared<FedCapture::Shared>();
  std::vector<std::optional<PitchAnalysis>> results;
  TunerAnalyzer analyzer(std::make_unique<FedCapture>(shared),
                         [&](const std::optional<PitchAnalysis>& r) { results.push_back(r); });
  core::runUntilComplete(analyzer.start(std::string("gone")));
  ASSERT_TRUE(shared->startedWith);
  EXPECT_EQ(*shared->startedWith, std::nullopt);  // not listed: the system default
  // 3,000 bytes: no block yet; 3,000 more: one block of the newest 4,096 bytes.
  const auto low = sine(110, 1500);
  const auto high = sine(440, 1500);
  shared->feed(low);
  EXPECT_TRUE(results.empty());
  shared->feed(high);
  // 6,000 bytes have arrived. The block holds all 3,000 of the 440 Hz sine and the last 1,096 of
  // the 110 Hz one.
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]);
  analyzer.dispose();
  EXPECT_EQ(shared->stops, 1);

  TunerAnalyzer listed(std::make_unique<FedCapture>(shared), [](const std::optional<PitchAnalysis>&) {});
  // The record is reused, so this start overwrites the request left by the first analyzer.
  core::runUntilComplete(listed.start(std::string("mic-b")));
  EXPECT_EQ(*shared->startedWith, std::optional<std::string>("mic-b"));
}

TEST(TunerReadingNotifierTest, SinesBecomeReadingsAndANewDeviceStartsAFreshAnalyzer) {
  core::installTempHome();
  auto factory = std::make_shared<FedFactory>();
  auto& settings = tunerSettings();
  auto& device = tunerInputDevice();
  core::runUntilComplete(settings.loaded());
  core::runUntilComplete(device.loaded());
  TunerReadingNotifier reading(settings, device, *factory);
  // The notifier's constructor starts the microphone without waiting. The handler exists only once
  // the main loop has run that start.
  core::drainMainLoop();
  ASSERT_TRUE(factory->shared->feed);
  // Several blocks of one note are fed because the test also expects the reading to be stable.
  for (int i = 0; i < 4; ++i) factory->shared->feed(sine(110, kTunerBlockSamples));
  ASSERT_TRUE(reading.state().note);
  EXPECT_EQ(reading.state().note->name, "A2");
  EXPECT_NEAR(*reading.state().cents, 0, 1);
  EXPECT_TRUE(reading.state().stable);

  // 220 Hz in guitar mode folds onto the A2 string.
  for (int i = 0; i < 4; ++i) factory->shared->feed(sine(220, kTunerBlockSamples));
  EXPECT_EQ(reading.state().note->name, "A2");
  // The reported frequency is folded as well, from 220 down an octave to 110, not just the note's
  // name.
  EXPECT_NEAR(*reading.state().frequencyHz, 110, 0.5);

  // A4 at 442: the same sound reads about 7.85 cents flat, without restarting the microphone.
  settings.setA4(442);
  for (int i = 0; i < 8; ++i) factory->shared->feed(sine(110, kTunerBlockSamples));
  // With A4 at 442 the A2 string is 442 / 4 = 110.5 Hz, and 1200 * log2(110 / 110.5) is about
  // -7.85.
  EXPECT_NEAR(*reading.state().cents, -7.85, 0.5);

  // Silence is never valid: the reading is held, then cleared.
  for (int i = 0; i < 40; ++i) factory->shared->feed(std::vector<std::uint8_t>(kTunerBlockBytes, 0));
  EXPECT_EQ(reading.state(), TunerReading{});

  // Counted relative to this point: the one further stop is the old analyzer's, disposed when the
  // device changes.
  const int stopsBefore = factory->shared->stops;
  device.select("mic-a");
  // select() publishes at once and restarts the reading, but the new capture opens when the loop
  // runs.
  core::drainMainLoop();
  EXPECT_EQ(factory->shared->stops, stopsBefore + 1);
  EXPECT_EQ(*factory->shared->startedWith, std::optional<std::string>("mic-a"));
  EXPECT_EQ(reading.state(), TunerReading{});
}

}  // namespace
}  // namespace qzv::audio
