// Pitch detection on generated signals, note and string matching, and the reading rules: hold,
// clear, smoothing and settling.
#include "audio/tuner/pitch_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qzv::audio {
namespace {

std::vector<std::uint8_t> sineBlock(double hz, double amplitude, std::size_t samples = kTunerBlockSamples) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / kTunerSampleRate)));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xff));
  }
  return out;
}

const TunerTuning& guitar() { return *findTunerTuning("guitar_standard"); }

TEST(YinTest, FindsThePitchOfSinesAndNothingInSilence) {
  PitchAnalyzer analyzer;
  for (double hz : {82.41, 110.0, 220.0, 440.0, 1000.0}) {
    const auto a = analyzer.analyze(sineBlock(hz, 0.5));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->pitched);
    EXPECT_NEAR(centsBetween(a->frequency, hz), 0.0, 1.0) << hz;
    EXPECT_GT(a->confidence, 0.9);
    EXPECT_NEAR(a->rms, 0.5 / std::sqrt(2.0), 0.01);
  }
  const auto silence = analyzer.analyze(std::vector<std::uint8_t>(kTunerBlockBytes, 0));
  ASSERT_TRUE(silence);
  EXPECT_FALSE(silence->pitched);
  EXPECT_EQ(silence->frequency, -1);
  EXPECT_FALSE(analyzer.analyze(sineBlock(440, 0.5, 2047)));
  PitchDetector detector;
  EXPECT_THROW(detector.detect(std::vector<double>(100)), std::invalid_argument);
}

TEST(TunerNotesTest, NamesFoldingAndNearestStrings) {
  EXPECT_EQ(noteName(60), "C4");
  EXPECT_EQ(noteName(69), "A4");
  EXPECT_EQ(noteName(61), "C#4");
  EXPECT_EQ(noteForFrequency(110, 440).name, "A2");
  EXPECT_NEAR(foldOctaves(220, 110), 110, 1e-9);
  EXPECT_NEAR(foldOctaves(27.5, 110), 110, 1e-9);
  EXPECT_EQ(foldOctaves(-1, 110), -1);

  // 220 Hz folds onto the A2 string; 164.8 Hz folds onto E2 and E4 alike and is decided by the
  // raw distance, a little smaller to E2.
  auto a = nearestTuningString(guitar().strings, 440, 220);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "A2");
  auto e = nearestTuningString(guitar().strings, 440, 164.8);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "E2");
  // Far from every string (a quarter tone between strings still matches within 80 cents; a
  // chromatic tuning with one string shows the cap).
  const TunerNote only[] = {{"A4", 69}};
  EXPECT_FALSE(nearestTuningString(only, 440, 440 * std::pow(2.0, 81.0 / 1200)));
  EXPECT_TRUE(nearestTuningString(only, 440, 440 * std::pow(2.0, 79.0 / 1200)));
  // Two strings with one pitch: the first.
  const auto& prima = *findTunerTuning("balalaika_prima");
  EXPECT_EQ(nearestTuningString(prima.strings, 440, 330)->midi, 64);
}

PitchAnalysis pitched(double hz, double confidence = 0.95, double rms = 0.2) {
  return PitchAnalysis{hz, confidence, rms, true};
}

TEST(TunerReadingTest, ValidityThresholdsAndStringModeMatching) {
  const TunerReading empty;
  EXPECT_TRUE(nextTunerReading(empty, pitched(220, 0.70), 440, &guitar())->note);
  EXPECT_FALSE(nextTunerReading(empty, pitched(220, 0.69), 440, &guitar()));  // invalid: nothing published
  EXPECT_TRUE(nextTunerReading(empty, pitched(220, 0.9, 0.01), 440, &guitar())->note);
  EXPECT_FALSE(nextTunerReading(empty, pitched(220, 0.99, 0.009), 440, &guitar()));

  const auto r = *nextTunerReading(empty, pitched(220), 440, &guitar());
  EXPECT_EQ(r.note->name, "A2");
  EXPECT_NEAR(*r.frequencyHz, 110, 1e-6);
  EXPECT_NEAR(*r.cents, 0, 1e-6);
  EXPECT_NEAR(r.level, 0.7, 1e-9);

  // Chromatic mode: the note of the sound itself.
  const auto c = *nextTunerReading(empty, pitched(220), 440, findTunerTuning("chromatic"));
  EXPECT_EQ(c.note->name, "A3");
  // A4 at 442 moves the cents of an in-tune 110 Hz by about -7.85.
  const auto moved = *nextTunerReading(empty, pitched(110), 442, &guitar());
  EXPECT_NEAR(*moved.cents, -7.85, 0.01);
  // Far from every string: a frequency but no note and no cents.
  const TunerTuning one{"t", "t", Instrument::guitar, {{"A4", 69}}};
  const auto far = *nextTunerReading(empty, pitched(300), 440, &one);
  EXPECT_TRUE(far.frequencyHz);
  EXPECT_FALSE(far.note);
  EXPECT_FALSE(far.cents);
}

TEST(TunerReadingTest, SmoothsOnOneNoteSettlesAfterThreeAndHoldsThenClears) {
  TunerReading r = *nextTunerReading({}, pitched(440), 440, findTunerTuning("chromatic"));
  EXPECT_FALSE(r.stable);
  r = *nextTunerReading(r, pitched(441), 440, findTunerTuning("chromatic"));
  EXPECT_NEAR(*r.frequencyHz, 0.7 * 440 + 0.3 * 441, 1e-9);
  EXPECT_FALSE(r.stable);
  r = *nextTunerReading(r, pitched(440.5), 440, findTunerTuning("chromatic"));
  EXPECT_TRUE(r.stable);
  // Another note resets the smoothing and the settling.
  r = *nextTunerReading(r, pitched(466.16), 440, findTunerTuning("chromatic"));
  EXPECT_NEAR(*r.frequencyHz, 466.16, 1e-9);
  EXPECT_FALSE(r.stable);

  // After a long valid run, 15 invalid analyses hold the reading and the 16th clears it.
  for (int i = 0; i < 30; ++i) r = *nextTunerReading(r, pitched(440), 440, findTunerTuning("chromatic"));
  EXPECT_TRUE(r.stable);
  for (int i = 0; i < 15; ++i) {
    r = *nextTunerReading(r, PitchAnalysis{}, 440, findTunerTuning("chromatic"));
    ASSERT_TRUE(r.note) << i;
    EXPECT_FALSE(r.stable);
  }
  r = *nextTunerReading(r, std::nullopt, 440, findTunerTuning("chromatic"));
  EXPECT_TRUE(r.isEmpty());
  EXPECT_EQ(r, TunerReading{});
  // The empty reading is not published again.
  EXPECT_FALSE(nextTunerReading(r, std::nullopt, 440, findTunerTuning("chromatic")));
}

}  // namespace
}  // namespace qzv::audio
