// Tests of playable shapes of a chord on a fretted instrument, generated from the tuning's open
// strings.
#include "chords/fretted_voicings.h"

#include <gtest/gtest.h>

#include <set>

#include "chordpro/music/chord_theory.h"

namespace qzv::chords {
namespace {

using Ints = std::vector<int>;
using chordpro::findTuning;

std::vector<ChordVoicing> generate(const char* root, const char* quality, const char* tuningId, int limit = 12,
                                   Ints extra = {}) {
  auto pcs = chordpro::chordPitchClasses(root, quality);
  pcs.insert(pcs.end(), extra.begin(), extra.end());
  const auto tuning = findTuning(tuningId);
  return generateFrettedVoicings(std::string(root) + "_" + quality, pcs, tuning.instrument, root, tuning, limit);
}

TEST(FrettedVoicingsTest, GuitarShapesAreFullPlayableAndRanked) {
  const auto c = generate("C", "major", "guitar_standard");
  ASSERT_EQ(c.size(), 12u);
  std::set<std::string> patterns;
  int previous = 1 << 30;
  for (const auto& v : c) {
    EXPECT_NE(v.frets[0], 0) << v.toString();  // six strings: the lowest is never open
    int sounding = 0;
    for (const int f : v.frets) sounding += f >= 0;
    EXPECT_GE(sounding, 3);
    EXPECT_TRUE(voicingHasPitchClass(v, findTuning("guitar_standard").openNotes, "C"));
    EXPECT_TRUE(isBarrePlayable(v));
    EXPECT_TRUE(patterns.insert(intListJson(v.frets)).second);
    EXPECT_LE(voicingScore(v), previous);
    previous = voicingScore(v);
    EXPECT_EQ(v.tuningId, "guitar_standard");
  }
  // The open C shape (x 3 2 0 1 0) scores 7 and is among them.
  ChordVoicing open;
  open.frets = {-1, 3, 2, 0, 1, 0};
  open.baseFret = 1;
  EXPECT_EQ(voicingScore(open), 7);
  EXPECT_TRUE(std::any_of(c.begin(), c.end(), [](const ChordVoicing& v) { return v.frets == Ints{-1, 3, 2, 0, 1, 0}; }));
}

TEST(FrettedVoicingsTest, EdgeCases) {
  const auto tuning = findTuning("guitar_standard");
  EXPECT_TRUE(generateFrettedVoicings("C_major", Ints{}, ChordInstrument::guitar, "C", tuning).empty());
  EXPECT_TRUE(generateFrettedVoicings("H_major", Ints{0, 4, 7}, ChordInstrument::guitar, "H", tuning).empty());
  // Two tones never give three distinct pitch classes; a slash bass adds the third.
  EXPECT_TRUE(generate("E", "5", "guitar_standard").empty());
  EXPECT_FALSE(generate("E", "5", "guitar_standard", 12, {1}).empty());
  EXPECT_GT(generate("G", "7", "guitar_standard", 200).size(), 12u);
  // Four strings may leave the lowest open.
  const auto uke = generate("C", "major", "ukulele_standard");
  EXPECT_TRUE(std::any_of(uke.begin(), uke.end(), [](const ChordVoicing& v) { return v.frets[0] == 0; }));
}

TEST(FrettedVoicingsTest, BarreWithOpenStringInsideIsRejected) {
  ChordVoicing v;
  v.frets = {1, 1, 0, 1};
  v.fingers = {1, 1, 0, 1};
  EXPECT_FALSE(isBarrePlayable(v));
  v.frets = {1, -1, 2, 1};
  v.fingers = {1, 0, 2, 1};
  EXPECT_TRUE(isBarrePlayable(v));
  v.frets = {2, 1, 2};
  v.fingers = {2, 1, 2};
  EXPECT_FALSE(isBarrePlayable(v));
}

// Pitch classes of a damaged tuning (outside 0..11) are reduced, never negative.
TEST(FrettedVoicingsTest, OddTuningsStayInRange) {
  chordpro::TuningPreset odd{"custom_odd", "Odd", ChordInstrument::guitar, {-8, 21, 2, 7, 11, 4, -20}, 0, std::nullopt};
  const auto shapes = generateFrettedVoicings("C_major", Ints{0, 4, 7}, ChordInstrument::guitar, "C", odd);
  ASSERT_FALSE(shapes.empty());
  for (const auto& v : shapes) EXPECT_EQ(v.frets.size(), 7u);
}

}  // namespace
}  // namespace qzv::chords
