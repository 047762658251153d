// The rules of the shared layouts, as pure functions of the sizes of their children, so that they
// are tested as data; the GTK containers of widgets/ui apply them.
#include "widgets/layout_rules.h"

#include <algorithm>
#include <cmath>

namespace qzv::widgets {

namespace {
// Computes the rectangle of each child and the total size from the children's widths and their
// height at a given width; no state is kept between calls. Widths are settled first, because a
// height depends on the final width, then the tallest child gives the height in which the others
// are centred. Where a function takes a direction, positions are worked out from the start edge
// and mirrored for right-to-left.
constexpr double kEps = 0.01;

// Infinity, NaN and sizes from kUnboundedSize upwards all count as "no limit".
bool bounded(double w) { return std::isfinite(w) && w < kUnboundedSize; }

// `x` is the distance from the start edge: with a container of 300, x 10 and a child of 50,
// right-to-left gives 240.
double startX(TextDirection dir, double containerWidth, double x, double childWidth) {
  return dir == TextDirection::rtl ? containerWidth - x - childWidth : x;
}
}  // namespace

double wrapRowMinWidth(const std::vector<WrapRowItem>& items) {
  double w = 0;
  for (const auto& item : items) {
    if (item.shown) w = std::max(w, item.child.minWidth);
  }
  return w;
}

double wrapRowNaturalWidth(const std::vector<WrapRowItem>& items, double gap) {
  double w = 0;
  int shown = 0;
  for (const auto& item : items) {
    if (!item.shown) continue;
    w += item.child.naturalWidth;
    ++shown;
  }
  // Gaps lie between shown items only; the max keeps an empty row at 0 instead of minus one gap.
  return w + gap * std::max(0, shown - 1);
}

WrapRowResult wrapRowLayout(const std::vector<WrapRowItem>& items, double maxWidth, double gap, double lineGap,
                            TextDirection direction) {
  WrapRowResult r;
  // Hidden items keep an empty rectangle, so results have the same indexes as `items`.
  r.items.assign(items.size(), Rect{});
  // Never narrower than the widest minimum, so each shown item fits on a line of its own; without
  // a limit the natural width is used.
  const double w = bounded(maxWidth) ? std::max(maxWidth, wrapRowMinWidth(items)) : wrapRowNaturalWidth(items, gap);
  std::vector<double> widths(items.size(), 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A filling item enters line breaking at its minimum width and grows only once its line is
    // known. Other items take their natural width, cut to the row but not below their minimum.
    widths[i] = items[i].fill ? std::min(items[i].child.minWidth, w)
                              : std::max(items[i].child.minWidth, std::min(items[i].child.naturalWidth, w));
  }
  // Lines of item indexes: the start items, then the end items (their line aligned to the end).
  struct Line {
    std::vector<std::size_t> items;
    double used = 0;
    bool atEnd = false;
  };
  std::vector<Line> lines;
  auto extent = [&](const std::vector<std::size_t>& group) {
    double sum = 0;
    for (std::size_t i : group) sum += widths[i];
    // The count is converted before subtracting, as an unsigned 0 - 1 would wrap to a huge number.
    return sum + gap * std::max<double>(0, static_cast<double>(group.size()) - 1);
  };
  auto append = [&](std::size_t i, bool atEnd) {
    // Starts a line when there is none, when the item would overflow, or when the side changes.
    // With w 100 and gap 10, items of 40 and 50 share a line and 40 and 51 do not; kEps keeps
    // rounding in the sums from splitting an exact fit.
    if (lines.empty() || (!lines.back().items.empty() && lines.back().used + gap + widths[i] > w + kEps) ||
        lines.back().atEnd != atEnd) {
      lines.push_back(Line{{}, 0, atEnd});
    }
    Line& line = lines.back();
    line.used += (line.items.empty() ? 0 : gap) + widths[i];
    line.items.push_back(i);
  };
  // End items are held back until the start items are placed, because they join the last line only
  // as a whole group.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].shown) continue;
    if (items[i].atEnd) {
      ends.push_back(i);
    } else {
      append(i, false);
    }
  }
  if (!ends.empty()) {
    const double together = extent(ends);
    if (!lines.empty() && lines.back().used + gap + together <= w + kEps) {
      // Beside the start items: the line's end part holds them.
      Line& line = lines.back();
      line.items.insert(line.items.end(), ends.begin(), ends.end());
      line.used += gap + together;
      line.atEnd = true;
    } else {
      // The last start line has `atEnd` false, so the first of these opens a new line.
      for (std::size_t i : ends) append(i, true);
    }
  }
  double y = 0;
  double widest = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    Line& line = lines[n];
    // A filling item takes the width its line leaves.
    for (std::size_t i : line.items) {
      if (!items[i].fill) continue;
      // Only the first filling item of a line grows, taking all the room left. With w 300 and 180
      // used, 50 of it by the item's minimum, it becomes 170 wide. This comes before the heights
      // are asked, since they depend on it.
      widths[i] += std::max(0.0, w - line.used);
      line.used = w;
      break;
    }
    double height = 0;
    for (std::size_t i : line.items) height = std::max(height, items[i].child.height(widths[i]));
    // Start items from the start edge, end items against the end edge.
    std::vector<std::size_t> starts, endsHere;
    for (std::size_t i : line.items) {
      (items[i].atEnd ? endsHere : starts).push_back(i);
    }
    double x = 0;
    for (std::size_t i : starts) {
      const double h = items[i].child.height(widths[i]);
      r.items[i] = Rect{startX(direction, w, x, widths[i]), y + (height - h) / 2, widths[i], h};
      x += widths[i] + gap;
    }
    // `x` is one gap past the last item, which is taken off again.
    widest = std::max(widest, starts.empty() ? 0.0 : x - gap);
    if (!endsHere.empty()) {
      // Starting at w minus the group's extent makes its last item touch the end edge, so such a
      // line counts as full width.
      x = w - extent(endsHere);
      for (std::size_t i : endsHere) {
        const double h = items[i].child.height(widths[i]);
        r.items[i] = Rect{startX(direction, w, x, widths[i]), y + (height - h) / 2, widths[i], h};
        x += widths[i] + gap;
      }
      widest = w;
    }
    y += height + (n + 1 < lines.size() ? lineGap : 0);
  }
  r.lines = static_cast<int>(lines.size());
  r.size = {lines.empty() ? 0 : widest, y};
  return r;
}

TrailingWrapResult trailingWrapLayout(const LayoutChild& main, const LayoutChild& trailing, double maxWidth,
                                      double minMainWidth, double gap, double wrappedGap, TextDirection direction) {
  TrailingWrapResult r;
  const double w = maxWidth;
  const double tw = std::min(trailing.naturalWidth, w);
  const double th = trailing.height(tw);
  const double tx = direction == TextDirection::rtl ? 0 : w - tw;
  const double space = w - gap - tw;
  // With w 400, a gap of 8 and a trailing width of 100, main gets 292: enough for a minimum of
  // 280, while a minimum of 300 moves the trailing child below.
  if (space >= minMainWidth) {
    const double mh = main.height(space);
    const double h = std::max(mh, th);
    r.main = Rect{direction == TextDirection::rtl ? tw + gap : 0, (h - mh) / 2, space, mh};
    r.trailing = Rect{tx, (h - th) / 2, tw, th};
    r.size = {w, h};
    return r;
  }
  r.wrapped = true;
  const double mh = main.height(w);
  // Once wrapped, main has the full width to itself; the trailing child keeps its width and stays
  // at the end edge.
  r.main = Rect{0, 0, w, mh};
  r.trailing = Rect{tx, mh + wrappedGap, tw, th};
  r.size = {w, mh + wrappedGap + th};
  return r;
}

ToolbarFillResult toolbarFillLayout(const std::vector<ToolbarChild>& children, double targetWidth,
                                    double preferredGrowableWidth, double maxHeight) {
  constexpr double kMinFill = 96;
  ToolbarFillResult r;
  std::vector<double> widths(children.size(), 0), heights(children.size(), 0);
  double used = 0, tallest = 0;
  std::optional<std::size_t> growable, fill;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].fill) {
      // The filling child is left out of `used` and `tallest` until the others are known; if
      // several are marked, the last one counts.
      fill = i;
      continue;
    }
    widths[i] = children[i].child.naturalWidth;
    heights[i] = std::min(maxHeight, children[i].child.height(widths[i]));
    used += widths[i];
    tallest = std::max(tallest, heights[i]);
    if (children[i].growable) growable = i;
  }
  const bool finite = bounded(targetWidth);
  if (growable && fill && finite) {
    const double extra = preferredGrowableWidth - widths[*growable];
    // The growable child widens only if the filling one keeps kMinFill. With target 500, used 300
    // and 80 extra, 120 remain and it grows; with target 470 only 90 would remain, so it keeps its
    // natural width.
    if (extra > 0 && targetWidth - used - extra >= kMinFill) {
      widths[*growable] = preferredGrowableWidth;
      heights[*growable] = std::min(maxHeight, children[*growable].child.height(preferredGrowableWidth));
      tallest = std::max(tallest, heights[*growable]);
      used += extra;
    }
  }
  double fillWidth = 0;
  if (fill) {
    // Never below kMinFill, so the total can exceed a narrow target; without a limit there is no
    // rest to share and the minimum is used.
    fillWidth = finite ? std::max(kMinFill, targetWidth - used) : kMinFill;
    widths[*fill] = fillWidth;
    heights[*fill] = std::min(maxHeight, children[*fill].child.height(fillWidth));
    tallest = std::max(tallest, heights[*fill]);
  }
  double x = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    r.children.push_back(Rect{x, (tallest - heights[i]) / 2, widths[i], heights[i]});
    x += widths[i];
  }
  r.size = {used + fillWidth, tallest};
  return r;
}

Size scaledBoxSize(Size child, double factor) { return {child.width * factor, child.height * factor}; }

// The product is clamped, not the factors: 2 times a UI scale of 1.5 gives 2.5.
double scaledControlScale(double factor, double uiScale) { return std::clamp(factor * uiScale, 0.35, 2.5); }

double minHeightContentHeight(double available, double minimum) {
  // Without a limit there is no height to fill, so the minimum alone decides.
  if (!bounded(available)) return minimum;
  return std::max(available, minimum);
}

double keyboardAwareChildMaxHeight(double available, double bottomInset, double topPadding) {
  // The margin is taken off at top and bottom; an inset larger than the available height gives 0,
  // not a negative size.
  return std::max(0.0, available - bottomInset - topPadding - 2 * kKeyboardAwareMargin);
}

IconLabelResult iconLabelLayout(bool showIcon, const LayoutChild& icon, const LayoutChild& text, double width,
                                TextDirection direction) {
  IconLabelResult r;
  // Without an icon the text starts at 0 with no gap, and the icon's rectangle keeps its default.
  if (!showIcon) {
    const double w = std::min(width, text.naturalWidth);
    r.text = {0, 0, w, text.height(w)};
    r.size = {w, r.text.height};
    return r;
  }
  const double lead = kIconLabelIconWidth + kIconLabelGap;
  // The text gets what the icon and gap leave, at most its natural width; if they leave nothing it
  // gets 0, and the total is still the lead.
  const double textWidth = std::max(0.0, std::min(width - lead, text.naturalWidth));
  const double textHeight = text.height(textWidth);
  const double iconHeight = icon.height(kIconLabelIconWidth);
  const double height = std::max(textHeight, iconHeight);
  const double total = lead + textWidth;
  Rect iconRect{0, (height - iconHeight) / 2, kIconLabelIconWidth, iconHeight};
  Rect textRect{lead, (height - textHeight) / 2, textWidth, textHeight};
  if (direction == TextDirection::rtl) {
    // Mirrored within `total`, the width actually used, not within the width offered.
    iconRect.x = total - kIconLabelIconWidth;
    textRect.x = 0;
  }
  r.icon = iconRect;
  r.text = textRect;
  r.size = {total, height};
  return r;
}

TitleWithTrailingResult titleWithTrailingLayout(const LayoutChild& title, const LayoutChild& trailing, double width,
                                                bool sideBySide, std::optional<double> minHeight,
                                                TextDirection direction) {
  TitleWithTrailingResult r;
  const bool rtl = direction == TextDirection::rtl;
  const double trailingWidth = std::min(width, trailing.naturalWidth);
  // A given minimum height replaces the trailing child's own height in both arrangements.
  const double trailingHeight = minHeight ? *minHeight : trailing.height(trailingWidth);
  if (sideBySide) {
    // The trailing child is served first and the title takes the rest, down to 0.
    const double titleWidth = std::max(0.0, width - trailingWidth);
    const double titleHeight = title.height(titleWidth);
    const double height = std::max({titleHeight, trailingHeight, minHeight.value_or(0.0)});
    r.title = {rtl ? trailingWidth : 0, (height - titleHeight) / 2, titleWidth, titleHeight};
    r.trailing = {rtl ? 0 : titleWidth, (height - trailingHeight) / 2, trailingWidth, trailingHeight};
    r.size = {width, height};
  } else {
    const double titleHeight = title.height(width);
    r.title = {0, 0, width, titleHeight};
    // Below the title, against the end edge; here the two heights add up.
    r.trailing = {rtl ? 0 : width - trailingWidth, titleHeight, trailingWidth, trailingHeight};
    r.size = {width, titleHeight + trailingHeight};
  }
  return r;
}

}  // namespace qzv::widgets
