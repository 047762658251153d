// Tests of chord names: whether a text is a chord, and its root, canonical quality id and bass
// note.
#include "chordpro/music/chord_name.h"

#include <gtest/gtest.h>

#include <set>

namespace qzv::chordpro {
namespace {

// Pins the chord name parser from three sides: the suffix vocabulary, texts that must give an
// exact root, quality and bass, and texts that must be refused. The accepted and refused lists go
// through both normalizeChordQuality and isChordName, so the two cannot drift apart on them. A
// last loop sends many distinct names through isChordName and checks that its answers stay right.
TEST(ChordNameTest, VocabularyHas61UniqueSuffixes) {
  const auto q = chordQualitySuffixes();
  ASSERT_EQ(q.size(), 61u);
  std::set<std::string_view> suffixes;
  for (const auto& e : q) suffixes.insert(e.suffix);
  // The set drops repeats, so 61 entries prove that no two qualities share a suffix.
  EXPECT_EQ(suffixes.size(), 61u);
  EXPECT_EQ(suffixOfQuality("minMaj13"), "mM13");
  EXPECT_EQ(suffixOfQuality("min11b5"), "m11b5");
  EXPECT_EQ(suffixOfQuality("halfDim7"), "\u00F8" "7");
  EXPECT_EQ(suffixOfQuality("nope"), std::nullopt);
}

TEST(ChordNameTest, NamesToRootQualityAndBass) {
  struct Case {
    const char* text;
    const char* root;
    const char* quality;
    // Keeps three outcomes apart: "C/E" expects "E", "C/" an empty string, and "C/X" no bass at
    // all while the chord still reads as C major.
    std::optional<std::string> bass;
  };
  const Case cases[] = {
      {"Am7", "A", "min7", std::nullopt},
      {"C/E", "C", "major", "E"},
      {"C/", "C", "major", ""},
      {"C/X", "C", "major", std::nullopt},
      {"Cm/maj7", "C", "minMaj7", std::nullopt},
      {"CmMaj7", "C", "minMaj7", std::nullopt},
      {"Cmmaj7", "C", "minMaj7", std::nullopt},
      {"Cm\u03947", "C", "minMaj7", std::nullopt},
      {"C\u0394", "C", "maj7", std::nullopt},
      {"C\u2206", "C", "maj7", std::nullopt},
      {"CM7", "C", "maj7", std::nullopt},
      {"CMA7", "C", "maj7", std::nullopt},
      {"C\u03949", "C", "maj9", std::nullopt},
      {"C6/9", "C", "69", std::nullopt},
      {"C69", "C", "69", std::nullopt},
      {"Cm6/9", "C", "min69", std::nullopt},
      {"C\u00B07", "C", "dim7", std::nullopt},
      {"Co7", "C", "dim7", std::nullopt},
      {"C\u00F8", "C", "halfDim7", std::nullopt},
      {"C\u00F87", "C", "halfDim7", std::nullopt},
      {"C\u00D87", "C", "halfDim7", std::nullopt},
      {"Cm7b5", "C", "halfDim7", std::nullopt},
      {"Cm7-5", "C", "halfDim7", std::nullopt},
      {"C7-9", "C", "7b9", std::nullopt},
      {"C7+9", "C", "7#9", std::nullopt},
      {"C+5", "C", "aug", std::nullopt},
      {"C+", "C", "aug", std::nullopt},
      {"C#5", "C#", "5", std::nullopt},
      {"C(add9)", "C", "add9", std::nullopt},
      {"C7 (b9)", "C", "7b9", std::nullopt},
      {"(Am)", "A", "minor", std::nullopt},
      {"F\u266F\u00F87", "F#", "halfDim7", std::nullopt},
      {"Bb(add9)", "Bb", "add9", std::nullopt},
      {"Dbmaj7/Ab", "Db", "maj7", "Ab"},
      {"Gsus", "G", "sus4", std::nullopt},
      {"E7sus", "E", "7sus4", std::nullopt},
      {"Abm11", "Ab", "min11", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = normalizeChordQuality(c.text);
    // Ends the test on a failed parse, because the next line dereferences the optional.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, (ParsedChord{c.root, c.quality, c.bass})) << c.text;
    EXPECT_TRUE(isChordName(c.text)) << c.text;
  }
}

TEST(ChordNameTest, TextsThatAreNotChords) {
  // Near misses stand beside plain non-chords: "Cmin" and "Cmi7" are refused although "CmMaj7" and
  // "CMA7" are accepted above.
  for (const char* text : {"Cmin", "Cmi7", "Cb", "H7", "c", " C", "N.C.", "", "x", "%"}) {
    EXPECT_EQ(normalizeChordQuality(text), std::nullopt) << text;
    EXPECT_FALSE(isChordName(text)) << text;
  }
  EXPECT_TRUE(isChordName("C"));
  EXPECT_FALSE(isChordName("*C"));  // an annotation
}

TEST(ChordNameTest, CacheKeepsAnsweringPastItsCapacity) {
  for (int i = 0; i < 1200; ++i) {
    // The numbers listed are those that form a suffix after C, as in "C69"; 10, for one, must be
    // refused.
    EXPECT_EQ(isChordName("C" + std::to_string(i)), i == 2 || i == 4 || i == 5 || i == 6 || i == 7 || i == 9 || i == 11 || i == 13 || i == 69);
  }
  EXPECT_TRUE(isChordName("Am7"));
}

}  // namespace
}  // namespace qzv::chordpro
