// Page layout of the song sheet in theater paging, as data.
#include "editor/paging.h"

#include <gtest/gtest.h>

#include <limits>

namespace qzv::editor {
namespace {

using V = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A plain block of lines from `top` to `bottom`.
PageBlock line(double top, double bottom) { return {top, bottom, false, false}; }
PageBlock label(double top, double bottom) { return {top, bottom, false, true}; }
PageBlock newPage(double top, double bottom) { return {top, bottom, true, false}; }

TEST(Paging, BreaksPagesAtOverflowsForcedBreaksAndKeepsLabelsWithTheirLine) {
  struct Case {
    const char* what;
    std::vector<PageBlock> blocks;
    double h;
    V starts;
  };
  const std::vector<Case> cases = {
      {"shorter than a page", {line(24, 100), line(100, 200)}, 668, {0.0}},
      {"no page height", {line(24, 100)}, 0, {0.0}},
      {"overflow", {line(24, 300), line(300, 600), line(600, 900)}, 500, {0.0, 300, 600}},
      {"forced break at the page start does not break again",
       {line(24, 100), newPage(100, 110), line(110, 200)},
       500,
       {0.0, 100}},
      {"a first-block page break starts page 1 at its own top", {newPage(24, 30), line(30, 100)}, 500, {0.0, 24}},
      {"a label moves with the overflowing line", {line(24, 300), label(300, 320), line(320, 560)}, 500, {0.0, 300}},
      {"a run of labels moves as a whole",
       {line(24, 300), label(300, 320), label(320, 340), line(340, 560)},
       500,
       {0.0, 300}},
      {"a label moves once; a line taller than a page then starts its own page",
       {line(24, 300), label(300, 320), line(320, 900)},
       500,
       {0.0, 300, 320}},
      {"a block taller than a page starts one page, the next block the next",
       {line(24, 100), line(100, 1300), line(1300, 1400)},
       500,
       {0.0, 100, 1300}},
  };
  for (const auto& c : cases) EXPECT_EQ(breakIntoPages(c.blocks, c.h), c.starts) << c.what;
}

TEST(Paging, HalfPageStartsSkipPagesBeforeAForcedBreakAndPagesThatEndAboveTheirMiddle) {
  const double h = 400;
  const std::vector<PageBlock> blocks = {line(24, 150),  label(150, 170), line(170, 260),  line(260, 380),
                                         line(380, 420), newPage(800, 810), line(810, 1000), line(1000, 1100)};
  const V full = breakIntoPages(blocks, h);
  EXPECT_EQ(full, (V{0.0, 380, 800}));
  // Page 0's half start is the label over the line that crosses its middle; page 1 is followed by
  // a forced break.
  const V starts = insertHalfPageStarts(full, blocks, h);
  EXPECT_EQ(starts, (V{0.0, 150, 380, 800}));
  const auto bl = halfPageBottomsAndLimits(full, starts, blocks, h);
  EXPECT_EQ(bl.bottoms, (V{380, 420, 420, 1100}));
  EXPECT_EQ(bl.limits, (V{380, 800, 800, kInf}));
  EXPECT_EQ(insertHalfPageStarts(V{0.0}, blocks, h), V{0.0});
  // A page whose blocks all end above its middle.
  const std::vector<PageBlock> high = {line(24, 100), line(100, 600)};
  EXPECT_EQ(insertHalfPageStarts(breakIntoPages(high, h), high, h), (V{0.0, 100}));
}

TEST(Paging, BottomsWindowsAndTheSpaceBelowTheLastPage) {
  const std::vector<PageBlock> blocks = {line(24, 300), line(300, 600), line(600, 650)};
  const V starts = breakIntoPages(blocks, 500);
  EXPECT_EQ(contentBottomsOfPages(starts, blocks), (V{300, 650}));
  EXPECT_EQ(contentBottomsOfPages(starts, {}), (V{0, 0}));
  EXPECT_DOUBLE_EQ(pageStartOffset(starts, 0), 0);
  EXPECT_DOUBLE_EQ(pageStartOffset(starts, 1), 284);
  EXPECT_DOUBLE_EQ(pageStartOffset(starts, 9), 284);
  // A 700 px viewport whose last page starts 300 px above the natural content end.
  EXPECT_DOUBLE_EQ(lastPageSpaceFor(V{0, 1000}, 1300, 700), 384);
  EXPECT_DOUBLE_EQ(lastPageSpaceFor(V{0}, 1300, 700), 0);

  // A short song: one start, no space, a window down to the content bottom plus 16.
  const PageLayout one = computePageLayout(std::vector<PageBlock>{line(24, 200)}, 700, 224, false);
  EXPECT_EQ(one.starts, V{0.0});
  EXPECT_EQ(one.lastPageSpace, 0);
  EXPECT_DOUBLE_EQ(pageWindowFor(one, 0).height, 216);
  EXPECT_DOUBLE_EQ(pageWindowFor(one, 0).top, 0);

  const PageLayout two = computePageLayout(blocks, 532, 674, false);
  EXPECT_EQ(two.starts, (V{0.0, 300}));
  // Page 0 ends where page 1 begins; page 1's window starts 16 px down.
  EXPECT_DOUBLE_EQ(pageWindowFor(two, 0).height, 300);
  EXPECT_DOUBLE_EQ(pageWindowFor(two, 1).height, 650 + 16 - 284);
  EXPECT_DOUBLE_EQ(pageWindowFor(two, 1).top, 16);
  EXPECT_DOUBLE_EQ(pageTurnWindowHeight(std::nullopt, 1, two.bottoms, two.starts, 500, 284), 382);
  EXPECT_DOUBLE_EQ(pageTurnWindowHeight(std::nullopt, 1, two.bottoms, two.starts, 200, 284), 200);
  EXPECT_DOUBLE_EQ(pageTurnWindowHeight(std::nullopt, 1, two.bottoms, two.starts, 0, 284), 0);
}

TEST(Paging, LayoutsCompareWithinHalfAPixel) {
  const V starts{0, 300}, bottoms{300, 650};
  EXPECT_TRUE(samePageLayout(V{300.4, 650}, bottoms, starts, V{0, 299.6}, 10, 10.4));
  EXPECT_FALSE(samePageLayout(V{300.5, 650}, bottoms, starts, starts, 10, 10));
  EXPECT_FALSE(samePageLayout(bottoms, bottoms, starts, starts, 10, 10.5));
  EXPECT_FALSE(samePageLayout(bottoms, std::nullopt, starts, starts, 0, 0));
  EXPECT_FALSE(samePageLayout(V{300}, bottoms, starts, V{0}, 0, 0));
  EXPECT_TRUE(sameLimits(std::nullopt, std::nullopt));
  EXPECT_FALSE(sameLimits(V{kInf}, std::nullopt));
  EXPECT_TRUE(sameLimits(V{380, kInf}, V{380.2, kInf}));
  EXPECT_FALSE(sameLimits(V{380, kInf}, V{380, 900}));
}

TEST(Paging, AResizeKeepsThePageThatHeldTheFormerTopBlock) {
  // Four blocks; the old layout showed page 1 from the third block. After a resize the blocks
  // moved down and the third block lies on the new page 2.
  const V oldTops{24, 300, 600, 900}, oldStarts{0, 600};
  const V newTops{24, 400, 800, 1200}, newStarts{0, 400, 800, 1200};
  EXPECT_EQ(pageOfOldTopBlock(newStarts, newTops, 1, oldStarts, oldTops), 2);
  EXPECT_EQ(pageOfOldTopBlock(newStarts, newTops, 0, oldStarts, oldTops), 0);
  EXPECT_EQ(pageOfOldTopBlock(V{0}, newTops, 1, oldStarts, oldTops), 0);
  EXPECT_EQ(pageOfOldTopBlock(newStarts, newTops, 9, oldStarts, V{}), 0);
}

TEST(Paging, BlocksAreCollectedInContentPixelsByTop) {
  struct Marker {
    double top, bottom;
    bool isNewPage, isSectionLabel;
  };
  const std::vector<Marker> markers = {{50, 60, true, false}, {0, 20, false, true}};
  EXPECT_EQ(collectPageBlocks(markers, 24),
            (std::vector<PageBlock>{{24, 44, false, true}, {74, 84, true, false}}));
}

}  // namespace
}  // namespace qzv::editor
