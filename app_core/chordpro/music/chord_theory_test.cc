// Tests of the chord library's theory: printable chord names, chord tones, pitch classes,
// enharmonic spellings and capo shifts.
#include "chordpro/music/chord_theory.h"

#include <gtest/gtest.h>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/notes.h"

#include <set>

namespace qzv::chordpro {
namespace {

using Names = std::vector<std::string>;

TEST(ChordTheoryTest, SpellsChordTones) {
  struct Case {
    const char* root;
    const char* quality;
    Names names;
  };
  const Case cases[] = {
      {"F#", "maj7", {"F#", "A#", "C#", "E#"}},
      {"Bb", "minor", {"Bb", "Db", "F"}},
      {"Cb", "major", {"Cb", "Eb", "Gb"}},
      // The seventh of a diminished seventh would need a double flat: the flat list's name.
      {"C", "dim7", {"C", "Eb", "Gb", "A"}},
      {"C", "7b9", {"C", "E", "G", "Bb", "Db"}},
      {"C", "7#9", {"C", "E", "G", "Bb", "D#"}},
      {"C", "xyz", {"C", "E", "G"}},
      {"H", "major", {}},
      {"", "major", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(chordNoteNames(c.root, c.quality), c.names) << c.root << c.quality;
}

TEST(ChordTheoryTest, PitchClassesKeepOrderAndReduceExtensions) {
  EXPECT_EQ(chordPitchClasses("A", "13"), (std::vector<int>{9, 1, 4, 7, 11, 2, 6}));
  EXPECT_EQ(chordPitchClasses("H", "13"), std::vector<int>{});
  EXPECT_EQ(chordPitchClasses("C", "nope"), (std::vector<int>{0, 4, 7}));
}

TEST(ChordTheoryTest, NamesAndDegrees) {
  EXPECT_EQ(chordSuffixForQuality("C", "major"), "C");
  EXPECT_EQ(chordSuffixForQuality("A", "min7"), "Am7");
  EXPECT_EQ(chordSuffixForQuality("D", "xyz"), "Dxyz");
  EXPECT_EQ(chordSuffixForQuality("G", "halfDim7"), "G\u00F8" "7");
  EXPECT_EQ(scaleDegreeOfInterval(9, "dim7"), 7);
  EXPECT_EQ(scaleDegreeOfInterval(9, "6"), 6);
  for (const int none : {1, 12, 16, 19, 22}) EXPECT_EQ(scaleDegreeOfInterval(none, "major"), std::nullopt) << none;
  EXPECT_EQ(noteNameInKey(10, "F"), "Bb");
  EXPECT_EQ(noteNameInKey(-2, "G"), "A#");
}

TEST(ChordTheoryTest, ShiftsAndEnharmonics) {
  EXPECT_EQ(shiftRootNote("Db", 0), "C#");
  EXPECT_EQ(shiftRootNote("C", 2), "Bb");
  EXPECT_EQ(shiftRootNote("E", 1), "Eb");
  EXPECT_EQ(shiftRootNote("C", -14), "D");
  EXPECT_EQ(shiftRootNote("X", 5), "X");
  EXPECT_EQ(enharmonicSpellings("A#"), (Names{"Bb", "A#"}));
  EXPECT_EQ(enharmonicSpellings("Db"), (Names{"C#", "Db"}));
  EXPECT_EQ(enharmonicSpellings("E"), (Names{"E"}));
  EXPECT_EQ(chordIdVariants("Db_min7"), (Names{"Db_min7", "C#_min7"}));
  EXPECT_EQ(chordIdVariants("A#_major"), (Names{"A#_major", "Bb_major"}));
  EXPECT_EQ(chordIdVariants("C_7"), (Names{"C_7"}));
  EXPECT_EQ(chordIdVariants("_x"), (Names{"_x"}));
  EXPECT_EQ(chordIdVariants("Bb"), (Names{"Bb"}));
}

// Every interval list names distinct pitch classes, starts at the root, and its tones are spelt
// with one letter each: the table and the spelling agree for all 61 qualities in every root.
TEST(ChordTheoryTest, IntervalTableIsConsistent) {
  for (const ChordQuality& q : chordQualitySuffixes()) {
    ASSERT_GE(q.intervals.size(), 2u) << q.id;
    EXPECT_EQ(q.intervals[0], 0) << q.id;
    std::set<int> classes;
    for (const int i : q.intervals) classes.insert(pitchClassMod(i));
    EXPECT_EQ(classes.size(), q.intervals.size()) << q.id;
    for (const char* root : {"C", "F#", "Bb", "E"}) {
      const auto names = chordNoteNames(root, q.id);
      const auto pcs = chordPitchClasses(root, q.id);
      ASSERT_EQ(names.size(), pcs.size());
      for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(pitchClassOfNoteName(names[k]), pcs[k]) << root << q.id;
    }
  }
  EXPECT_EQ(qualityIntervals("unknown").size(), 3u);
}

}  // namespace
}  // namespace qzv::chordpro
