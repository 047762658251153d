// Tests of the rules of the shared layouts, as pure functions of the sizes of their children, so
// that they are tested as data; the GTK containers of widgets/ui apply them.
#include <gtest/gtest.h>

#include "widgets/layout_rules.h"

namespace qzv::widgets {
namespace {

LayoutChild fixed(double w, double h, double minW = -1) {
  return LayoutChild{w, minW < 0 ? w : minW, [h](double) { return h; }};
}

// Widths of 40 with gaps of 6: the row wraps where the next item no longer fits; the end items
// keep together at the end edge, beside the start items while they fit, else on lines of their own.
TEST(WrapRowLayout, StartItemsWrapAndEndItemsKeepTogetherAtTheEnd) {
  struct Case {
    double width;
    int lines;
    std::vector<Rect> rects;  // three start items, then two end items
  };
  const std::vector<WrapRowItem> items = {{fixed(40, 20)}, {fixed(40, 20)}, {fixed(40, 30)},
                                          {fixed(40, 20), true}, {fixed(40, 20), true}};
  const Case cases[] = {
      // One line: 5 × 40 + 4 × 6 = 224.
      {224, 1, {{0, 5, 40, 20}, {46, 5, 40, 20}, {92, 0, 40, 30}, {138, 5, 40, 20}, {184, 5, 40, 20}}},
      // The start items fit (132), the end items (86) no longer beside them: a line at the end edge.
      {200, 2, {{0, 5, 40, 20}, {46, 5, 40, 20}, {92, 0, 40, 30}, {114, 34, 40, 20}, {160, 34, 40, 20}}},
      // 90 wide: two per line, the end items on their own line.
      {90, 3, {{0, 0, 40, 20}, {46, 0, 40, 20}, {0, 24, 40, 30}, {4, 58, 40, 20}, {50, 58, 40, 20}}},
      // 40 wide: one per line.
      {40, 5, {{0, 0, 40, 20}, {0, 24, 40, 20}, {0, 48, 40, 30}, {0, 82, 40, 20}, {0, 106, 40, 20}}},
  };
  for (const Case& c : cases) {
    const auto r = wrapRowLayout(items, c.width, 6, 4);
    EXPECT_EQ(r.lines, c.lines) << c.width;
    EXPECT_EQ(r.items, c.rects) << c.width;
  }
  EXPECT_EQ(wrapRowNaturalWidth(items, 6), 224);
  EXPECT_EQ(wrapRowLayout(items, kUnboundedSize, 6, 4).lines, 1);
}

// A filling item (a wrapping label beside its switch) counts with its minimum and takes what its
// line leaves; the switch wraps below only when even the minimum does not fit beside it.
TEST(WrapRowLayout, AFillingItemTakesWhatItsLineLeaves) {
  const std::vector<WrapRowItem> items = {{fixed(300, 20, 60), false, true, true}, {fixed(48, 24), true}};
  struct Case {
    double width;
    Rect label, toggle;
  };
  const Case cases[] = {
      {240, {0, 2, 186, 20}, {192, 0, 48, 24}},
      {114, {0, 2, 60, 20}, {66, 0, 48, 24}},
      {100, {0, 0, 100, 20}, {52, 24, 48, 24}},
  };
  for (const Case& c : cases) {
    const auto r = wrapRowLayout(items, c.width, 6, 4);
    EXPECT_EQ(r.items[0], c.label) << c.width;
    EXPECT_EQ(r.items[1], c.toggle) << c.width;
  }
}

TEST(WrapRowLayout, HiddenItemsTakeNoRoomAndWideItemsShrinkToTheRow) {
  const std::vector<WrapRowItem> items = {{fixed(300, 20, 50)}, {fixed(40, 20), false, false}, {fixed(40, 20), true}};
  EXPECT_EQ(wrapRowMinWidth(items), 50);
  const auto r = wrapRowLayout(items, 100, 6, 4);
  EXPECT_EQ(r.items[0], (Rect{0, 0, 100, 20}));
  EXPECT_EQ(r.items[1], Rect{});
  EXPECT_EQ(r.items[2], (Rect{60, 24, 40, 20}));
  // Right to left: mirrored.
  const auto rtl = wrapRowLayout(items, 200, 6, 4, TextDirection::rtl);
  EXPECT_EQ(rtl.items[2], (Rect{0, 24, 40, 20}));
  // Never narrower than the widest minimum.
  EXPECT_EQ(wrapRowLayout(items, 10, 6, 4).items[0].width, 50);
}

TEST(TrailingWrapLayout, SideBySideAtExactlyTheMinimumThenWraps) {
  auto r = trailingWrapLayout(fixed(400, 20), fixed(50, 30), 200, 142);
  EXPECT_FALSE(r.wrapped);
  EXPECT_EQ(r.main, (Rect{0, 5, 142, 20}));
  EXPECT_EQ(r.trailing, (Rect{150, 0, 50, 30}));
  r = trailingWrapLayout(fixed(400, 20), fixed(50, 30), 200, 143, 8, 6);
  EXPECT_TRUE(r.wrapped);
  EXPECT_EQ(r.trailing, (Rect{150, 26, 50, 30}));
  EXPECT_EQ(r.size, (Size{200, 56}));
  r = trailingWrapLayout(fixed(400, 20), fixed(50, 30), 200, 100, 8, 0, TextDirection::rtl);
  EXPECT_EQ(r.trailing.x, 0);
  EXPECT_EQ(r.main.x, 58);
}

TEST(ToolbarFillLayout, UnboundedFillIs96AndGrowableKeepsItsWidth) {
  std::vector<ToolbarChild> kids{{fixed(40, 20), false, false}, {fixed(60, 24), false, true}, {fixed(10, 18), true, false}};
  auto r = toolbarFillLayout(kids, kUnboundedSize, 200);
  EXPECT_EQ(r.children[1].width, 60);
  EXPECT_EQ(r.children[2].width, 96);
  EXPECT_EQ(r.size, (Size{196, 24}));
  EXPECT_EQ(r.children[2].y, 3);
  r = toolbarFillLayout(kids, 500, 200);
  EXPECT_EQ(r.children[1].width, 200);
  EXPECT_EQ(r.children[2].width, 260);
  // Growing would leave less than 96 for the fill child: it keeps its width.
  r = toolbarFillLayout(kids, 300, 200);
  EXPECT_EQ(r.children[1].width, 60);
  EXPECT_EQ(r.children[2].width, 200);
}

TEST(ScaledLayouts, BoxAndControlScales) {
  EXPECT_EQ(scaledBoxSize({30, 10}, 2), (Size{60, 20}));
  EXPECT_EQ(scaledControlScale(3, 1), 2.5);
  EXPECT_EQ(scaledControlScale(0.2, 1), 0.35);
  EXPECT_EQ(scaledControlScale(1.2, 1.5), 1.7999999999999998);
}

TEST(MinHeightScrollArea, ContentHeight) {
  EXPECT_EQ(minHeightContentHeight(300, 500), 500);
  EXPECT_EQ(minHeightContentHeight(700, 500), 700);
  EXPECT_EQ(minHeightContentHeight(kUnboundedSize, 500), 500);
}

TEST(KeyboardAwarePanel, ChildHeightLeavesInsetsAndMargins) {
  EXPECT_EQ(keyboardAwareChildMaxHeight(300, 0, 0), 284);
  EXPECT_EQ(keyboardAwareChildMaxHeight(300, 200, 40), 44);
  EXPECT_EQ(keyboardAwareChildMaxHeight(300, 290, 0), 0);  // never below 0
}

TEST(IconLabelLayout, IconLeadsOrTheTextTakesTheWidth) {
  const auto shown = iconLabelLayout(true, fixed(16, 16), fixed(100, 20), 300);
  EXPECT_EQ(shown.size, (Size{124, 20}));  // only as wide as the content
  EXPECT_EQ(shown.icon, (Rect{0, 2, 16, 16}));
  EXPECT_EQ(shown.text, (Rect{24, 0, 100, 20}));
  const auto narrow = iconLabelLayout(true, fixed(16, 16), fixed(100, 20), 80);
  EXPECT_EQ(narrow.text.width, 56);
  const auto rtl = iconLabelLayout(true, fixed(16, 16), fixed(100, 20), 300, TextDirection::rtl);
  EXPECT_EQ(rtl.icon->x, 108);
  EXPECT_EQ(rtl.text.x, 0);
  const auto dropped = iconLabelLayout(false, fixed(16, 16), fixed(100, 20), 80);
  EXPECT_FALSE(dropped.icon);
  EXPECT_EQ(dropped.text, (Rect{0, 0, 80, 20}));
}

TEST(TitleWithTrailingLayout, SideBySideOrStackedAtTheEnd) {
  const auto row = titleWithTrailingLayout(fixed(300, 20), fixed(50, 24), 200, true, 40.0);
  EXPECT_EQ(row.size, (Size{200, 40}));
  EXPECT_EQ(row.title, (Rect{0, 10, 150, 20}));
  EXPECT_EQ(row.trailing, (Rect{150, 0, 50, 40}));  // the trailing box is exactly the minimum height
  const auto stacked = titleWithTrailingLayout(fixed(300, 30), fixed(50, 24), 200, false, std::nullopt);
  EXPECT_EQ(stacked.title, (Rect{0, 0, 200, 30}));
  EXPECT_EQ(stacked.trailing, (Rect{150, 30, 50, 24}));
  EXPECT_EQ(stacked.size, (Size{200, 54}));
  const auto rtl = titleWithTrailingLayout(fixed(300, 30), fixed(50, 24), 200, false, std::nullopt, TextDirection::rtl);
  EXPECT_EQ(rtl.trailing.x, 0);
}

}  // namespace
}  // namespace qzv::widgets
