// Tempo estimation on generated click signals, the analysed window, and a whole file decoded by
// aubio.
#include "audio/tempo_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "audio/click_track.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::audio {
namespace {

// Feeds the estimator signals whose tempo is set by their construction, so results can be compared
// with known numbers. The clicks are built in memory for the estimator itself; the last test
// writes them to a WAV file in a temporary home and sends them through decoding, windowing and
// estimation, which needs aubio to be installed.
std::vector<float> clicks(double bpm, double seconds, int rate = kTempoSampleRate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  const double period = 60.0 / bpm * rate;
  for (double at = 0; at < static_cast<double>(out.size()); at += period) {
    for (int i = 0; i < 400 && static_cast<std::size_t>(at) + i < out.size(); ++i) {
      // A 1000 Hz burst that fades by a factor of e every 100 samples; at the cut after 400 about
      // 2% is left.
      out[static_cast<std::size_t>(at) + i] =
          static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 1000 * i / rate) * std::exp(-i / 100.0));
    }
  }
  return out;
}

TEST(TempoEstimateTest, FindsTheTempoOfClicksAndNothingInSilence) {
  for (double bpm : {90.0, 120.0, 150.0}) {
    const auto e = estimateTempo(clicks(bpm, 20));
    ASSERT_TRUE(e) << bpm;
    // Lags are whole frames, so the tempo comes in steps: 150 BPM needs a lag of 80.2, and 80
    // gives 150.3.
    EXPECT_NEAR(e->bpm, bpm, bpm * 0.02) << bpm;
    EXPECT_GE(e->confidence, 0.0);
    EXPECT_LE(e->confidence, 1.0);
  }
  EXPECT_FALSE(estimateTempo(std::vector<float>(kTempoSampleRate * 5, 0.0f)));
  // 0.9 s is below the one-second minimum.
  EXPECT_FALSE(estimateTempo(clicks(120, 0.9)));
  // Energy that never rises: a decaying tone.
  std::vector<float> decay(kTempoSampleRate * 5);
  for (std::size_t i = 0; i < decay.size(); ++i) decay[i] = static_cast<float>(std::exp(-static_cast<double>(i) / 20000.0));
  // Each frame is quieter than the one before, so no onset is found.
  EXPECT_FALSE(estimateTempo(decay));
  EXPECT_EQ((TempoEstimate{120.04, 0.5349}).toString(), "TempoEstimate(bpm: 120.0, confidence: 0.53)");
}

TEST(TempoEstimateTest, TheWindowSkipsTheStartOfLongFilesAndKeepsAMinute) {
  struct Case {
    double duration, start, end;
  } cases[] = {{20, 0, 19}, {100, 10, 70}, {1000, 100, 160}, {0, 0, 60}};
  for (const auto& c : cases) {
    const auto w = tempoWindow(c.duration);
    EXPECT_DOUBLE_EQ(w.start, c.start) << c.duration;
    EXPECT_DOUBLE_EQ(w.end, c.end) << c.duration;
  }
}

TEST(TempoAnalyzerTest, AnalysesAFileDecodedAtItsOwnRate) {
  auto& home = core::installTempHome();
  // At 48000 per second the analysis must resample to reach its own rate.
  const auto samples = clicks(100, 25, 48000);
  std::vector<std::int16_t> pcm(samples.size());
  // The peak is at most 0.8 * 30000 = 24000, within 16 bits.
  for (std::size_t i = 0; i < samples.size(); ++i) pcm[i] = static_cast<std::int16_t>(samples[i] * 30000);
  const auto file = home.root() / "beat.wav";
  std::ofstream(file, std::ios::binary) << encodeWavPcm16Mono(pcm);
  const auto result = analyzeTempoOfFile(file);
  ASSERT_TRUE(result.duration);
  EXPECT_NEAR(static_cast<double>(result.duration->count()), 25e6, 1e4);
  ASSERT_TRUE(result.estimate);
  EXPECT_NEAR(result.estimate->bpm, 100, 2);

  EXPECT_THROW(analyzeTempoOfFile(home.root() / "missing.wav"), std::runtime_error);
}

}  // namespace
}  // namespace qzv::audio
