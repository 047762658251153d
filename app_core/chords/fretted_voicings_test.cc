// Tests of playable shapes of a chord on a fretted instrument, generated from the tuning's open
// strings.
#include "chords/fretted_voicings.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The pitch class of the lowest sounding string of a shape on standard guitar.
int soundingBass(const ChordVoicing& v) {
  const auto open = findTuning("guitar_standard").openNotes;
  for (std::size_t i = 0; i < v.frets.size(); ++i) {
    if (v.frets[i] >= 0) return chordpro::pitchClassMod(open[i] + (v.frets[i] > 0 ? v.frets[i] + v.baseFret - 1 : 0));
  }
  return -1;
}

TEST(FrettedVoicingsTest, GuitarShapesAreFullPlayableAndRanked) {
  const auto c = generate("C", "major", "guitar_standard");
  ASSERT_EQ(c.size(), 12u);
  std::set<std::string> patterns;
  int previous = 1 << 30;
  for (const auto& v : c) {
    EXPECT_NE(v.frets[0], 0) << v.toString();  // six strings: the lowest is open only for an E root
    int sounding = 0;
    for (const int f : v.frets) sounding += f >= 0;
    EXPECT_GE(sounding, 3);
    EXPECT_TRUE(voicingHasPitchClass(v, findTuning("guitar_standard").openNotes, "C"));
    EXPECT_TRUE(isBarrePlayable(v));
    EXPECT_TRUE(patterns.insert(intListJson(v.frets)).second);
    // Shapes with C in the bass score 15 more than their inversions, a muted string between
    // sounding ones 10 less.
    int score = voicingScore(v) + (soundingBass(v) == 0 ? 15 : 0);
    const auto first = std::find_if(v.frets.begin(), v.frets.end(), [](int f) { return f >= 0; });
    const auto last = std::find_if(v.frets.rbegin(), v.frets.rend(), [](int f) { return f >= 0; }).base();
    score -= 10 * static_cast<int>(std::count(first, last, -1));
    EXPECT_LE(score, previous);
    previous = score;
    EXPECT_EQ(v.tuningId, "guitar_standard");
  }
  // The open C shape (x 3 2 0 1 0) scores 7 and is among them.
  ChordVoicing open;
  open.frets = {-1, 3, 2, 0, 1, 0};
  open.baseFret = 1;
  EXPECT_EQ(voicingScore(open), 7);
  EXPECT_TRUE(std::any_of(c.begin(), c.end(), [](const ChordVoicing& v) { return v.frets == Ints{-1, 3, 2, 0, 1, 0}; }));
}

std::string fretText(const Ints& frets) {
  std::string out;
  for (const int f : frets) out += (out.empty() ? "" : " ") + (f < 0 ? std::string("x") : std::to_string(f));
  return out;
}

// The shape's absolute frets (the pressed fret for fretted strings).
Ints absoluteFrets(const ChordVoicing& v) {
  Ints out;
  for (const int f : v.frets) out.push_back(f > 0 ? f + v.baseFret - 1 : f);
  return out;
}

bool holds(const std::vector<ChordVoicing>& list, const Ints& absolute) {
  return std::any_of(list.begin(), list.end(), [&](const ChordVoicing& v) { return absoluteFrets(v) == absolute; });
}

TEST(FrettedVoicingsTest, OpenChordsComeFirst) {
  // The root-position open chords of standard guitar (absolute frets, lowest string first); the
  // generator's F maj7 is the full 1 0 2 2 1 0, the four-string x x 3 2 1 0 comes with the seed.
  const struct {
    const char *root, *quality;
    Ints frets;
  } open[] = {
      {"C", "major", {-1, 3, 2, 0, 1, 0}}, {"D", "major", {-1, -1, 0, 2, 3, 2}}, {"E", "major", {0, 2, 2, 1, 0, 0}},
      {"G", "major", {3, 2, 0, 0, 0, 3}},  {"A", "major", {-1, 0, 2, 2, 2, 0}},  {"A", "minor", {-1, 0, 2, 2, 1, 0}},
      {"D", "minor", {-1, -1, 0, 2, 3, 1}}, {"E", "minor", {0, 2, 2, 0, 0, 0}}, {"C", "7", {-1, 3, 2, 3, 1, 0}},
      {"D", "7", {-1, -1, 0, 2, 1, 2}},    {"E", "7", {0, 2, 0, 1, 0, 0}},      {"G", "7", {3, 2, 0, 0, 0, 1}},
      {"A", "7", {-1, 0, 2, 0, 2, 0}},     {"B", "7", {-1, 2, 1, 2, 0, 2}},     {"A", "min7", {-1, 0, 2, 0, 1, 0}},
      {"D", "min7", {-1, -1, 0, 2, 1, 1}}, {"E", "min7", {0, 2, 0, 0, 0, 0}},   {"C", "maj7", {-1, 3, 2, 0, 0, 0}},
      {"D", "maj7", {-1, -1, 0, 2, 2, 2}}, {"E", "maj7", {0, 2, 1, 1, 0, 0}},
      {"G", "maj7", {3, 2, 0, 0, 0, 2}},   {"A", "maj7", {-1, 0, 2, 1, 2, 0}},
  };
  for (const auto& chord : open) {
    const auto best = generate(chord.root, chord.quality, "guitar_standard", 3);
    std::string shown;
    for (const auto& v : best) shown += " [" + fretText(absoluteFrets(v)) + "]";
    EXPECT_TRUE(holds(best, chord.frets)) << chord.root << chord.quality << ": " << fretText(chord.frets)
                                          << " not among" << shown;
  }
  // Em opens with its full shape, not with the three open treble strings.
  EXPECT_EQ(absoluteFrets(generate("E", "minor", "guitar_standard", 1).at(0)), (Ints{0, 2, 2, 0, 0, 0}));
  // F: the barre from the open E shape and the small four-string F are both offered.
  const auto f = generate("F", "major", "guitar_standard", 50);
  EXPECT_TRUE(holds(f, {1, 3, 3, 2, 1, 1}));
  EXPECT_TRUE(holds(f, {-1, -1, 3, 2, 1, 1}));
  // F#: shapes with F# in the bass, not only with A#.
  const auto fSharp = generate("F#", "major", "guitar_standard", 50);
  EXPECT_TRUE(holds(fSharp, {2, 4, 4, 3, 2, 2}));
  EXPECT_EQ(soundingBass(fSharp.at(0)), 6);
  // A seventh chord sounds its seventh: C7 is never a plain C chord.
  for (const auto& v : generate("C", "7", "guitar_standard", 50)) {
    const auto pcs = absoluteFrets(v);
    bool seventh = false;
    for (std::size_t i = 0; i < pcs.size(); ++i) {
      if (pcs[i] >= 0) seventh = seventh || chordpro::pitchClassMod(findTuning("guitar_standard").openNotes[i] + pcs[i]) == 10;
    }
    EXPECT_TRUE(seventh) << fretText(pcs);
  }
}

TEST(FrettedVoicingsTest, HeldFretsGetAFingerEach) {
  // G: the third fret on the lowest and the highest string, open strings between: two fingers,
  // no barre drawn over the open strings.
  const auto g = generate("G", "major", "guitar_standard", 200);
  const auto it = std::find_if(g.begin(), g.end(), [](const ChordVoicing& v) { return absoluteFrets(v) == Ints{3, 2, 0, 0, 0, 3}; });
  ASSERT_NE(it, g.end());
  EXPECT_EQ(it->fingers, (Ints{2, 1, 0, 0, 0, 3}));
  EXPECT_FALSE(it->barreStrings);
  EXPECT_TRUE(isBarrePlayable(*it));
  // F: the barre at the first fret holds three strings with one finger.
  const auto f = generate("F", "major", "guitar_standard", 200);
  const auto barre = std::find_if(f.begin(), f.end(), [](const ChordVoicing& v) { return absoluteFrets(v) == Ints{1, 3, 3, 2, 1, 1}; });
  ASSERT_NE(barre, f.end());
  EXPECT_EQ(barre->barreStrings, (Ints{0, 4, 5}));
  // Nothing needs five fingers.
  for (const auto& v : g) {
    std::set<std::pair<int, int>> held;
    for (std::size_t i = 0; i < v.frets.size(); ++i) {
      if (v.frets[i] > 0) held.insert({v.frets[i], v.fingers[i]});
    }
    EXPECT_LE(held.size(), 4u) << v.toString();
  }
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
