// Tests of bar lines and repeat signs in chord grids and rhythm lines.
#include "chordpro/grid.h"

#include <gtest/gtest.h>

#include "core/regex.h"

namespace qzv::chordpro {
namespace {

using B = GridBarType;
using Cells = std::vector<std::optional<std::string>>;

// Covers the split of whole lines: leading and trailing text, the two kinds of empty cell, and
// signs that share characters.
TEST(GridTest, SplitsBarLines) {
  EXPECT_EQ(splitBarLine("no bars here"), std::nullopt);
  EXPECT_EQ(splitBarLine("|"), (BarLineSplit{{}, {B::single}, "", ""}));
  EXPECT_EQ(splitBarLine("|: C  | G :|"), (BarLineSplit{Cells{"C", "G"}, {B::repeatStart, B::single, B::repeatStop}, "", ""}));
  EXPECT_EQ(splitBarLine("Intro || Am | . |   | F |. x2"),
            (BarLineSplit{Cells{"Am", std::nullopt, "", "F"}, {B::doubleBar, B::single, B::single, B::single, B::endBar},
                          "Intro", "x2"}));
  // ":|:" is one bar between two cells, not a stop followed by a start.
  EXPECT_EQ(splitBarLine("| C :|: G |")->bars, (std::vector<B>{B::single, B::repeatBoth, B::single}));
  // A "." means "none" only between two bars; behind the last one it is plain trailing text.
  EXPECT_EQ(splitBarLine("| C | ."), (BarLineSplit{Cells{"C"}, {B::single, B::single}, "", "."}));
  EXPECT_EQ(splitBarLine("a:b | c"), (BarLineSplit{{}, {B::single}, "a:b", "c"}));
  // Signs are taken from the left, so three strokes are a double bar and then a single one.
  EXPECT_EQ(splitBarLine("|||")->bars, (std::vector<B>{B::doubleBar, B::single}));
}

TEST(GridTest, BarTypesAndPattern) {
  EXPECT_EQ(barTypeOf(":|:"), B::repeatBoth);
  EXPECT_EQ(barTypeOf("|."), B::endBar);
  EXPECT_EQ(barTypeOf("?"), B::single);
  // The three matches are "|:", ":|:" and "||".
  EXPECT_EQ(barTokenPattern().allMatches("|: a :|: b ||").size(), 3u);
}

}  // namespace
}  // namespace qzv::chordpro
