// Small rules of shared controls, without a display.
#include "widgets/control_rules.h"

#include <algorithm>
#include <cmath>

namespace qzv::widgets {

// Computes placement, sizing and style choices for shared controls from plain numbers and
// settings, so results depend on the arguments alone and no state is kept between calls. The
// popover's rectangle builds on its estimated height, 300 or 340 plus an optional 36, rather than
// a measured one. The placeholder metrics take their text width from the same helper that other
// callers can use directly.
double popoverEstimatedHeight(const PopoverOptions& options) {
  return (options.lineHeightRow ? 340 : 300) + (options.allSections ? 36 : 0);
}

Rect anchoredPopoverRect(Rect anchor, Size overlay, const PopoverOptions& options) {
  constexpr double kWidth = 240;
  const double height = popoverEstimatedHeight(options);
  double top = anchor.y >= height + 4 ? anchor.y - height - 4 : anchor.y + anchor.height + 4;
  // The lower bound is applied last, so an overlay too small for the popover still gets 8. With
  // height 300, an anchor at 304 gives 0 above it, which becomes 8.
  top = std::max(8.0, std::min(top, overlay.height - height - 8));
  double left = anchor.x + anchor.width - kWidth;
  left = std::max(8.0, std::min(left, overlay.width - kWidth - 8));
  return Rect{left, top, kWidth, height};
}

DialogFitMetrics dialogFitMetrics(double offeredHeight, double bottomInset) {
  DialogFitMetrics m;
  m.availableHeight = std::max(offeredHeight - bottomInset, 0.0);
  m.compact = m.availableHeight < 300;
  m.isShort = offeredHeight < 480;
  return m;
}

// A first measurement has no previous height and reports no shrink; losses up to half a unit are
// ignored.
bool viewportShrank(std::optional<double> previous, double now) { return previous && now < *previous - 0.5; }

SetlistActionBarMode setlistActionBarMode(double width, const std::vector<double>& labelWidths) {
  const auto n = static_cast<double>(labelWidths.size());
  // Without this return an empty list would give a negative gap total.
  if (labelWidths.empty()) return SetlistActionBarMode::labelled;
  const double gaps = (n - 1) * 4;
  // Three actions need 3 * 36 + 2 * 4 = 116 even as icons; below that they go into the menu.
  if (width < n * 36 + gaps) return SetlistActionBarMode::overflowMenu;
  double needed = 0;
  for (double w : labelWidths) needed += w + 48;
  return width < needed + gaps ? SetlistActionBarMode::icons : SetlistActionBarMode::labelled;
}

double placeholderTextWidth(double width) { return std::clamp(std::min(width - 32, 280.0), 48.0, 280.0); }

PlaceholderMetrics emptyStateMetrics(double width) {
  PlaceholderMetrics m;
  m.compact = width < 72;
  m.medium = !m.compact && width < 140;
  m.textWidth = placeholderTextWidth(width);
  if (m.compact) {
    m.iconSize = 32;
    m.padH = 8;
    m.padV = 12;
  } else if (m.medium) {
    m.iconSize = 36;
    m.gap = 8;
    m.titleSize = 14;
    m.messageLines = 3;
  }
  return m;
}

chordpro::SongTextStyle combinedSectionStyle(const chordpro::DisplaySettings& d) {
  std::vector<const chordpro::SongTextStyle*> all{
      &d.titleStyle,   &d.metadataStyle, &d.keyCapoStyle,    &d.chordSymbolStyle, &d.sectionLabelStyle,
      &d.verseStyle,   &d.chorusStyle,   &d.preChorusStyle,  &d.bridgeStyle,      &d.introStyle,
      &d.outroStyle,   &d.lyricsStyle,   &d.tabStyle,        &d.commentStyle,     &d.customBlockStyle};
  for (const auto& [_, style] : d.customBlockStyles) all.push_back(&style);
  // Takes a pointer to a style member and compares that member across all styles. The list holds
  // at least the fifteen fixed entries, so front() is valid.
  auto shared = [&](auto field) {
    const auto& first = all.front()->*field;
    for (const auto* s : all) {
      if (!(s->*field == first)) return d.verseStyle.*field;
    }
    return first;
  };
  chordpro::SongTextStyle out;
  out.fontFamily = shared(&chordpro::SongTextStyle::fontFamily);
  out.fontSize = shared(&chordpro::SongTextStyle::fontSize);
  out.bold = shared(&chordpro::SongTextStyle::bold);
  out.italic = shared(&chordpro::SongTextStyle::italic);
  out.color = shared(&chordpro::SongTextStyle::color);
  out.lineHeight = shared(&chordpro::SongTextStyle::lineHeight);
  return out;
}

CompactIconMetrics scaledCompactIconMetrics(double controlScale) {
  // Clamping would let NaN through to the rounding, so a scale that is not finite counts as 1.
  const double s = std::isfinite(controlScale) ? controlScale : 1.0;
  return {static_cast<int>(std::lround(std::clamp(18 * s, 12.0, 22.0))),
          static_cast<int>(std::lround(std::clamp(4 * s, 2.0, 6.0)))};
}

bool panelToggleHighlighted(PanelToggleKind kind, bool state) { return kind == PanelToggleKind::arrow ? !state : state; }

bool panelArrowPointsLeft(bool mirrored, bool state) { return mirrored == state; }

}  // namespace qzv::widgets
