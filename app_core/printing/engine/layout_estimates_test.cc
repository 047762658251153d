// Tests of the height estimates against worked numbers.
#include "printing/engine/layout_estimates.h"

#include <gtest/gtest.h>

#include "printing/engine/page_flow.h"

namespace qzv::printing {
namespace {

using settings::ChordDiagramPosition;
using settings::PrintSettings;

// Checks the height and spacing estimates against numbers worked out by hand. The tests start from
// plain settings, change a value or two, call an estimate and compare it with the sum of its
// parts, so an expected value written as a product shows which factor moved when it fails. The
// helper below gives five styles one font size and a line height of 1, which leaves the two
// spacings and the size as the only inputs to follow; the title test sets its own sizes.
chordpro::DisplaySettings displayWith(double lineSpacing, double chordSpacing, double size = 12) {
  chordpro::DisplaySettings d;
  d.lineSpacing = lineSpacing;
  d.chordSpacing = chordSpacing;
  for (auto* style : {&d.verseStyle, &d.chorusStyle, &d.commentStyle, &d.tabStyle, &d.chordSymbolStyle}) {
    style->fontSize = size;
    style->lineHeight = 1.0;
  }
  return d;
}

// Chord spacing 0.5 is the neutral point where gap and overlap are both zero. At spacing 0 the
// overlap is 2.1 for a chord size of 9, under its limit of 4.05, but for a chord size of 2 the
// limit of 0.9 takes over.
TEST(LayoutEstimates, ChordRowRelationsAndLeading) {
  EXPECT_DOUBLE_EQ(chordLyricGap(0.5, 12), 0);
  EXPECT_DOUBLE_EQ(chordRowOverlap(9, 0.5, 12), 0);
  EXPECT_NEAR(chordLyricGap(1.0, 12), 2.1, 1e-9);
  EXPECT_NEAR(chordRowOverlap(9, 0.0, 12), 2.1, 1e-9);
  EXPECT_NEAR(chordRowOverlap(2, 0.0, 12), 0.9, 1e-9);  // at most 45 % of the chord size
  EXPECT_DOUBLE_EQ(extraLeading(displayWith(1.0, 0.5).verseStyle, displayWith(1.0, 0.5), 1), 0);
  // (1.4 × 1.0 − 1.1) × 12 = 3.6; with line spacing 1.0 the bracket is negative and is held at 0.
  EXPECT_NEAR(extraLeading(displayWith(1.4, 0.5).verseStyle, displayWith(1.4, 0.5), 1), 3.6, 1e-9);
  EXPECT_DOUBLE_EQ(fitInlineDiagramSize(300, 1), 1);
  // A width of 20 counts as 40, so the limit is 37.6 points and the size drops to about 0.775.
  EXPECT_NEAR(fitInlineDiagramSize(20, 1) * 48.5, 0.94 * 40, 1e-9);
}

// At 10 points, 100 points of width hold 20 characters, so 200 characters make 10 lines; 72 points
// hold 14.4, so 72 characters make 5. Pairs of cases differ in the source-driven flag to show
// which fixed extras (4 for a comment, 12 for a label) drop out.
TEST(LayoutEstimates, BlockHeightsFollowTheirRules) {
  const auto d = displayWith(1.0, 0.5, 10);
  PrintSettings print;
  struct Case {
    const char* name;
    LayoutBlock block;
    bool sourceDriven;
    double width, height;
  };
  const Case cases[] = {
      {"comment of 200 characters in 100 points", CommentBlock{std::string(200, 'x'), false, false, std::nullopt}, false, 100,
       10 * 11.2 + 4},
      {"a narrow column counts as 72 points", CommentBlock{std::string(72, 'x'), false, false, std::nullopt}, true, 10,
       5 * 11.2},
      {"empty comment is its base", CommentBlock{"", false, false, std::nullopt}, false, 100, 4},
      {"label with its fixed spaces", SectionLabelBlock{"CHORUS", SType::chorus, std::nullopt}, false, 300,
       (12 + 10 * 1.28) * 1.04},
      {"label, source-driven", SectionLabelBlock{"CHORUS", SType::chorus, std::nullopt}, true, 300, 10 * 1.28 * 1.04},
      {"spacer, source-driven: one line of its style", SpacerBlock{SType::verse, std::nullopt}, true, 300, 10},
      {"spacer, fixed", SpacerBlock{SType::verse, std::nullopt}, false, 300, 8},
      {"grid row", GridRowBlock{{std::string("C")}, {}}, false, 300, 16},
      {"breaks take nothing", ColumnBreakBlock{}, false, 300, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(estimateBlockHeight(c.block, print, d, c.sourceDriven, 1, c.width), c.height, 1e-9) << c.name;
  }
}

TEST(LayoutEstimates, LyricLinesWrapIntoRowsAndHiddenChordsCountNothing) {
  const auto d = displayWith(1.0, 0.5, 12);
  PrintSettings print;
  // One chorded segment: chord row C − O = 9, lyric 1 line of 12, plus 2; × 1.025 + 1.5.
  const LyricLineBlock line{{{std::string("G"), "Hello", 0, false}}, SType::verse, std::nullopt, {}};
  EXPECT_NEAR(estimateBlockHeight(line, print, d, true, 1, 300), (9 + 12 + 2) * 1.025 + 1.5, 1e-9);
  // Switched off only after the first check, which needs the chord row. The next line has no lyric
  // text, so without chords nothing is left to take height, even with a diagram attached.
  print.showChords = false;
  const LyricLineBlock chordsOnly{{{std::string("G"), "", 0, false}}, SType::verse, std::nullopt,
                                  {InlineDiagramAttachment{}}};
  EXPECT_EQ(estimateBlockHeight(chordsOnly, print, d, true, 1, 300), 0);
  // Inset: a 300-point column with a 200-point inset keeps 48 points.
  auto inset = d;
  inset.chorusInset = 200;
  EXPECT_EQ(blockContentWidth(LyricLineBlock{{}, SType::chorus, std::nullopt, {}}, 300, 1, inset), 48);
}

// The empty header comes first, to show that the closing 16 points are added only when there is
// something to print. Title, capo and composer then give 24.4 + 11.8 + 11.8 + 16 = 64.
TEST(LayoutEstimates, TitleBlockAndPageBands) {
  chordpro::DisplaySettings d;
  d.titleStyle.fontSize = 20;
  d.metadataStyle.fontSize = 10;
  d.keyCapoStyle.fontSize = 10;
  PrintSettings print;
  chordpro::SongHeaderMeta meta;
  EXPECT_EQ(estimateTitleBlockHeight(meta, print, d, 1), 0);
  meta.title = "T";
  meta.capo = "2";
  meta.composer = "C";
  EXPECT_NEAR(estimateTitleBlockHeight(meta, print, d, 1), 20 * 1.22 + 11.8 + 11.8 + 16, 1e-9);

  print.showHeaderFooter = true;
  EXPECT_EQ(topReserve(print, ChordDiagramPosition::off, 1, 0), 0);  // no header text
  EXPECT_DOUBLE_EQ(bottomReserve(print, ChordDiagramPosition::off, 1, 0), 24.2);
  print.headerText = "{title}";
  // The header band of 24.2 and the diagram area of 50 with 6 points of space add up.
  EXPECT_DOUBLE_EQ(topReserve(print, ChordDiagramPosition::topOfPage, 1, 50), 24.2 + 56);
  EXPECT_EQ(diagramAreaHeight(ChordDiagramPosition::topOfLine, 3, 300, 1, 1), 0);
  // 300 points hold 4 cells of 58.5 + 10; 6 diagrams take 2 rows.
  EXPECT_NEAR(diagramAreaHeight(ChordDiagramPosition::topOfSong, 6, 300, 1, 1), 2 * 48 + 6 + 4 + 6, 1e-9);
}

}  // namespace
}  // namespace qzv::printing
