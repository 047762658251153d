// Small rules of shared controls, without a display: where the anchored style popover goes, the
// metrics a keyboard-fit dialog is built with, how the set-list action bar shows its actions and
// how an empty-state placeholder is sized.
#pragma once

#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/enum_list.h"
#include "widgets/layout_rules.h"

namespace qzv::widgets {

// The anchored style popover (240 wide) beside the clicked control.
struct PopoverOptions {
  bool lineHeightRow = true;
  bool allSections = false;
};
double popoverEstimatedHeight(const PopoverOptions& options);
Rect anchoredPopoverRect(Rect anchor, Size overlay, const PopoverOptions& options);
// The style the popover's editor starts from in all-sections mode: over the song's fifteen element
// styles and its custom sections' styles, each of font family, size, bold, italic, colour and line
// height is the value they all share, else the verse style's; no unknown keys are carried.
chordpro::SongTextStyle combinedSectionStyle(const chordpro::DisplaySettings& settings);

// What a dialog with input fields is told about its height.
struct DialogFitMetrics {
  bool compact = false;  // less than 300 available
  bool isShort = false;  // offered less than 480
  double availableHeight = 0;
  bool operator==(const DialogFitMetrics&) const = default;
};
DialogFitMetrics dialogFitMetrics(double offeredHeight, double bottomInset);
// Whether a viewport that went from `previous` to `now` high has shrunk enough to reveal the field.
bool viewportShrank(std::optional<double> previous, double now);

// The style editors' compact icon button at its control scale s: an icon of clamp(18 s, 12, 22)
// with clamp(4 s, 2, 6) of padding on every side.
struct CompactIconMetrics {
  int icon = 0;
  int padding = 0;
  bool operator==(const CompactIconMetrics&) const = default;
};
CompactIconMetrics scaledCompactIconMetrics(double controlScale);

#define QZV_SETLIST_ACTION_BAR_MODE(X) X(labelled, "labelled") X(icons, "icons") X(overflowMenu, "overflowMenu")
enum class SetlistActionBarMode { QZV_SETLIST_ACTION_BAR_MODE(QZV_ENUM_MEMBER) };
// `labelWidths` are the labels measured on one line in the large label style.
SetlistActionBarMode setlistActionBarMode(double width, const std::vector<double>& labelWidths);

struct PlaceholderMetrics {
  bool compact = false;
  bool medium = false;
  double iconSize = 48;
  double gap = 12;
  double titleSize = 16;
  int messageLines = 5;
  double textWidth = 280;
  double padH = 16, padV = 24;
};
PlaceholderMetrics emptyStateMetrics(double width);
// The text box width of placeholders: min(w − 32, 280) limited to 48..280.
double placeholderTextWidth(double width);

// The two-tap rule of the on/off value field: "1" when unset, none when set.
inline std::optional<std::string> toggleValueFieldTap(const std::optional<std::string>& value) {
  return value ? std::nullopt : std::optional<std::string>("1");
}

// The square toggles on panel edges: the editor toggle and the expand toggle are highlighted while
// on, the side-panel arrow while its state is false; the arrow points left for (not mirrored,
// false) and (mirrored, true), else right.
enum class PanelToggleKind { editor, expand, arrow };
bool panelToggleHighlighted(PanelToggleKind kind, bool state);
bool panelArrowPointsLeft(bool mirrored, bool state);

}  // namespace qzv::widgets

namespace qzv::core {
QZV_ENUM_NAMES(widgets::SetlistActionBarMode, "SetlistActionBarMode", QZV_SETLIST_ACTION_BAR_MODE)
}  // namespace qzv::core
#undef QZV_SETLIST_ACTION_BAR_MODE
