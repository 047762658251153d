// The chord occurrences that per-occurrence fingering keys refer to.
#include "editor/chord_occurrences.h"

#include <gtest/gtest.h>

#include "chordpro/parser.h"

namespace qzv::editor {
namespace {

// Three bracketed chords and two grid chords make five, as [N.C.] is not listed. G occurs twice in
// brackets, so the grid's G is number 2; Am occurs once, so the grid's is number 1.
TEST(ChordOccurrences, GridChordsFollowTheBracketedOnesOfTheirName) {
  const auto song = chordpro::parseChordPro("[G]One [Am]two [G]three [N.C.]four\n{start_of_grid}\n| G . | Am |\n{end_of_grid}\n");
  const auto list = listChordOccurrences(song);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], (ChordOccurrence{"G", song.sections[0].lines[0].segments[0].id, 0}));
  EXPECT_EQ(list[2].chord, "G");
  EXPECT_EQ(list[2].occurrence, 1);
  EXPECT_EQ(list[3], (ChordOccurrence{"G", -1, 2}));
  EXPECT_EQ(list[4], (ChordOccurrence{"Am", -2, 1}));
  EXPECT_EQ(gridChordTokens("| C . G | | Am7  |"), (std::vector<std::string>{"C", "G", "Am7"}));
  EXPECT_TRUE(gridChordTokens("no bars").empty());
}

// " C " is trimmed and counts as the second C. "[]" and "[|]" hold no chord name and take no
// serial, so D follows with −3.
TEST(ChordOccurrences, AnUnparsedTextGivesItsBracketedChords) {
  const auto list = listChordOccurrencesInText("[C] x [ C ] [] [|] [D]");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], (ChordOccurrence{"C", -2, 1}));
  EXPECT_EQ(list[2], (ChordOccurrence{"D", -3, 0}));
}

}  // namespace
}  // namespace qzv::editor
