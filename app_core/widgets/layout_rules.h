// The rules of the shared layouts, as pure functions of the sizes of their children, so that they
// are tested as data; the GTK containers of widgets/ui apply them.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "widgets/text_measure.h"

namespace qzv::widgets {

// An unbounded height or width limit.
inline constexpr double kUnboundedSize = 1e300;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// A child as a layout asks it: its natural (maximum intrinsic) width, its minimum width, and its
// height at a given width.
struct LayoutChild {
  double naturalWidth = 0;
  double minWidth = 0;
  std::function<double(double width)> heightForWidth;
  double height(double width) const { return heightForWidth ? heightForWidth(width) : 0; }
};

// A row of items that wraps onto further lines when the width runs out: the start items in their
// order from the start edge, then the end items, which keep together at the end edge of the last
// line (they begin a line of their own when they do not fit beside the start items, and wrap in
// turn when the row is narrower than they are together). Every item takes its natural width,
// limited to the row (never below its minimum); a filling item counts with its minimum and then
// takes what its line leaves. Each line is as high as its highest item, and the items are centred
// in it. Hidden items take no room and no gap.
struct WrapRowItem {
  LayoutChild child;
  bool atEnd = false;
  bool shown = true;
  // Takes the width its line leaves (down to its minimum, which decides whether it fits there).
  bool fill = false;
};
struct WrapRowResult {
  Size size;
  std::vector<Rect> items;  // in the order given; an empty rectangle for a hidden item
  int lines = 0;
};
WrapRowResult wrapRowLayout(const std::vector<WrapRowItem>& items, double maxWidth, double gap, double lineGap,
                            TextDirection direction = TextDirection::ltr);
// The least width of the row (its widest item's minimum) and its width on one line.
double wrapRowMinWidth(const std::vector<WrapRowItem>& items);
double wrapRowNaturalWidth(const std::vector<WrapRowItem>& items, double gap);

// A main item with a trailing item that wraps below it when the main item would get less than
// its minimum width.
struct TrailingWrapResult {
  Size size;
  Rect main, trailing;
  bool wrapped = false;
};
TrailingWrapResult trailingWrapLayout(const LayoutChild& main, const LayoutChild& trailing, double maxWidth,
                                      double minMainWidth, double gap = 8, double wrappedGap = 0,
                                      TextDirection direction = TextDirection::ltr);

// A toolbar row in which one child fills the remaining width and one may grow to a preferred width.
struct ToolbarChild {
  LayoutChild child;
  bool fill = false;
  bool growable = false;
};
struct ToolbarFillResult {
  Size size;
  std::vector<Rect> children;
};
ToolbarFillResult toolbarFillLayout(const std::vector<ToolbarChild>& children, double targetWidth,
                                    double preferredGrowableWidth, double maxHeight = kUnboundedSize);

// A box that takes its child's size times the factor.
Size scaledBoxSize(Size child, double factor);
// The scale of a `ScaledControl`: factor × UI scale, limited to 0.35..2.5.
double scaledControlScale(double factor, double uiScale);

// `MinHeightScrollArea`: the content height, max(available, minimum), the minimum when unbounded.
double minHeightContentHeight(double available, double minimum);

// `KeyboardAwarePanel`: the most height its child may take, max(0, available − bottom inset − top
// padding − 16); the child sits 8 from the top.
double keyboardAwareChildMaxHeight(double available, double bottomInset, double topPadding);
inline constexpr double kKeyboardAwareMargin = 8;

// `IconLabel`: an icon (16 wide), a gap of 8 and the text in the rest of the width, centred
// vertically and only as wide as the content; without the icon, the text alone at the full width.
inline constexpr double kIconLabelIconWidth = 16, kIconLabelGap = 8;
struct IconLabelResult {
  Size size;
  std::optional<Rect> icon;
  Rect text;
};
IconLabelResult iconLabelLayout(bool showIcon, const LayoutChild& icon, const LayoutChild& text, double width,
                                TextDirection direction = TextDirection::ltr);

// `TitleWithTrailing`: side by side, the title fills the width the trailing control leaves and both
// are centred in a row at least `minHeight` high; otherwise the title takes the full width and the
// trailing control sits below it at the end edge. The trailing control is `minHeight` high when one
// is given. `title` answers its height for the line limit of the mode.
struct TitleWithTrailingResult {
  Size size;
  Rect title, trailing;
};
TitleWithTrailingResult titleWithTrailingLayout(const LayoutChild& title, const LayoutChild& trailing, double width,
                                                bool sideBySide, std::optional<double> minHeight,
                                                TextDirection direction = TextDirection::ltr);

}  // namespace qzv::widgets
