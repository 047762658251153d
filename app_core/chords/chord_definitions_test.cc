// Tests of chord definition text: one guitar shape per line, read and written.
#include "chords/chord_definitions.h"

#include <gtest/gtest.h>

namespace qzv::chords {
namespace {

using Ints = std::vector<int>;

TEST(ChordDefinitionsTest, ReadsTheSample) {
  const auto defs = parseChordDefinitions(chordDefinitionSample());
  ASSERT_EQ(defs.size(), 3u);
  // Fingers are read with 0 as the value for "x", frets with -1, so the five "x" fingers come out
  // as zeros.
  EXPECT_EQ(defs[0], (ParsedChordDefinition{"Am7", "A", "min7", {-1, 0, 2, 2, 0, 0}, {0, 0, 0, 0, 0}, 1, false}));
  EXPECT_EQ(defs[2].frets, (Ints{3, 2, 0, 0, 0, 3}));
  // Seven fingers stand beside six frets: the two lists are split separately and never matched in
  // length.
  EXPECT_EQ(defs[2].fingers, (Ints{0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(defs[2].quality, "7");
  EXPECT_TRUE(defs[2].flag);
}

TEST(ChordDefinitionsTest, LinesThatAreSkippedOrRepeated) {
  // The first two lines fail the pattern, which needs lower-case "define" followed by white space.
  // On the fourth only the first match counts, so D is never read.
  const auto defs = parseChordDefinitions(
      "{define: C |0:1#0#1}\n"
      "{Define C |0:1#0#1}\n"
      "# {define C |0:1#0#1}\n"
      "text before {define C  |x: ?:3 #1#02} {define D |1#1#1}\r\n"
      "{define C |x:0:3#1#2}\n"
      "{define C |x:0:3#1#3}\n");
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].name, "C");
  EXPECT_EQ(defs[0].frets, (Ints{-1, 0, 3}));  // "?" is open, not muted
  // "02" reads as 2, so the next line builds the same key, "C|-1:0:3|2", and is dropped; base 3
  // makes a new one.
  EXPECT_EQ(defs[0].baseFret, 2);
  EXPECT_EQ(defs[1].baseFret, 3);
  EXPECT_TRUE(parseChordDefinitions("# only\n#comments\n\n").empty());
}

TEST(ChordDefinitionsTest, SplitsNamesOntoLibraryQualities) {
  // "Bb" is tried before "B", otherwise Bbmaj7 would split into B and "bmaj7". A suffix without an
  // alias, such as "7#9", passes through unchanged.
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {"Am7", {"A", "min7"}},   {"C#m", {"C#", "minor"}}, {"G7", {"G", "7"}},      {"Bbmaj7", {"Bb", "maj7"}},
      {"E7#9", {"E", "7#9"}},   {"Hm", {"H", "minor"}},   {"H7", {"H", "7"}},      {"Z", {"Z", "major"}},
      {"Bm7b5", {"B", "halfDim7"}}, {"D6", {"D", "6"}},   {"A5", {"A", "5"}},      {"F13", {"F", "13"}},
      {"C9", {"C", "9"}},       {"G11", {"G", "11"}},     {"", {"", "major"}},     {"F##", {"F##", "major"}},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(splitChordName(name), expected) << name;
}

}  // namespace
}  // namespace qzv::chords
