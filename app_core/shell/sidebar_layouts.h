// The arithmetic of the home screen's layouts, without a display: which main tabs show, the tab
// buttons' metrics, the two adjustable splits of the sidebar (songs list over song settings, band
// list over the member pane), the floating-toolbars layout with its collapsing header, the anchored
// popover, the getting-started slot and when the sidebar floats over the centre column. The GTK
// containers of shell/ui apply these rules; the tests read them as tables.
#pragma once

#include "core/enum_list.h"

#include <functional>
#include <optional>
#include <vector>

#include <sigc++/signal.h>

#include "settings/navigation_state.h"
#include "widgets/layout_rules.h"

namespace qzv::shell {

using widgets::Rect;
using widgets::Size;

// --- Main tabs ------------------------------------------------------------------------------

// Songs, chords and set lists always; bands while a real (not anonymous) account is signed in;
// devices while one of the four device features is on.
std::vector<settings::TabType> visibleMainTabs(bool realAccountSignedIn, bool anyDeviceFeatureOn);

// The section that a stored "active_main_tab" value selects: the exact names of chords, set lists,
// bands and devices; anything else (other letter case included) or none gives songs.
settings::TabType tabFromStoredName(const std::optional<std::string>& stored);

// The section to show when the selected one's tab is not among the visible tabs (a restored
// "bands" on a signed-out device, bands after a sign-out): songs; else the selection unchanged.
settings::TabType shownTab(settings::TabType selected, const std::vector<settings::TabType>& visible);

// Whether the bands tab shows the personal form (person icon and label): unless a real account is
// signed in and the bands feature is on.
bool bandsTabPersonal(bool realAccountSignedIn, bool bandsFeatureOn);

// A main tab button's content for the width available to it: the icon is 18 × scale but never
// wider than the width minus 1; the side padding min(6 × scale, (w − icon) / 2), never below 0.
struct TabButtonMetrics {
  double iconSize = 0;
  double padding = 0;
  bool operator==(const TabButtonMetrics&) const = default;
};
TabButtonMetrics tabButtonMetrics(double maxWidth, double scale);

// The getting-started checklist above the songs pane: shown (at most H / 2 high) when it is not in
// the main area and H / 2 is at least 84 × scale. The pane below keeps `paneKeeps` of the height
// (its header and a few songs): the checklist takes at most the rest, and is not shown when that
// is less than 84 × scale.
std::optional<double> checklistSlotHeight(double height, double scale, bool checklistInMainArea, double paneKeeps = 0);
// The songs that stay in view under the checklist, whatever the checklist's height.
inline constexpr int kSongsKeptUnderChecklist = 3;
// The share of its height the getting-started checklist shows at the least above the songs; with
// less room it steps aside.
inline constexpr double kChecklistShownWhole = 0.9;

// --- Songs split ------------------------------------------------------------------------------

#define QZV_SIDEBAR_SPLIT_MAX(X) X(balanced, "balanced") X(settings, "settings") X(list, "list")
enum class SidebarSplitMax { QZV_SIDEBAR_SPLIT_MAX(QZV_ENUM_MEMBER) };
// The pane's cycle: balanced → settings → list → balanced.
SidebarSplitMax nextSplitMode(SidebarSplitMax mode);

struct SongsSplitResult {
  double listHeight = 0;
  double settingsHeight = 0;  // 32 while collapsed
  bool settingsCollapsed = false;
  bool dividerShown = true;
  bool operator==(const SongsSplitResult&) const = default;
};
SongsSplitResult songsSplitLayout(double height, double fraction, SidebarSplitMax mode, bool listTextFocus,
                                  double scale);
// The fraction after dragging the divider by dy in a split `height` high: within 0.08..0.92.
double songsSplitFractionAfterDrag(double fraction, double dy, double height);

inline constexpr double kSongsSplitMinFraction = 0.08;
inline constexpr double kSongsSplitMaxFraction = 0.92;

// --- Bands split ------------------------------------------------------------------------------

struct BandsSplitResult {
  double listHeight = 0;
  double memberPaneHeight = 0;
  bool operator==(const BandsSplitResult&) const = default;
};
BandsSplitResult bandsSplitLayout(double height, double bandFraction);
double bandsSplitFractionAfterDrag(double bandFraction, double dy, double height);
// The band fraction after the member pane's toggle made it `expanded`.
double bandsSplitFractionAfterToggle(bool expanded, double height, double scale);

inline constexpr double kBandsSplitInitialFraction = 0.66;

// --- Floating toolbars ------------------------------------------------------------------------

// The collapsing header shared by the floating-toolbars layout, its header and its body: how far
// the header may slide out (extent), how far it is out now (offset), the registered search row and
// the visible part of the header. One per sidebar.
class FloatingToolbarsController {
 public:
  double offset() const { return offset_; }
  double extent() const { return extent_; }
  double searchRowHeight() const { return searchRowHeight_; }
  double searchRowGap() const { return searchRowGap_; }
  const Rect& visibleBox() const { return visibleBox_; }

  // extent = x; the offset is clamped to it. Tells no one.
  void setExtent(double x);
  // Lets the header take part of a vertical scroll or drag delta (positive reveals, negative
  // hides) and returns the rest; listeners hear of a change of the offset.
  double consume(double delta);
  void registerSearchRow(const void* owner, double height, double gap);
  // Only the row that registered may unregister.
  void unregisterSearchRow(const void* owner);
  void publishVisibleBox(const Rect& box);

  sigc::signal<void()>& signalOffsetChanged() { return offsetChanged_; }
  sigc::signal<void()>& signalVisibleBoxChanged() { return boxChanged_; }

 private:
  double offset_ = 0;
  double extent_ = 0;
  double searchRowHeight_ = 0;
  double searchRowGap_ = 0;
  const void* searchRowOwner_ = nullptr;
  Rect visibleBox_;
  sigc::signal<void()> offsetChanged_;
  sigc::signal<void()> boxChanged_;
};

struct FloatingToolbarsParams {
  double minBodyHeight = 0;       // m
  double searchRowThreshold = 0;  // t
  bool collapsible = false;       // c
};
struct FloatingToolbarsResult {
  Rect top, header, body;
  Rect visibleHeader;
  bool cramped = false;
  bool collapsed = false;
};
// Lays out a top bar `topHeight` high and a header `headerHeight` high over a body for the size,
// setting the controller's extent and publishing the visible header box.
FloatingToolbarsResult floatingToolbarsLayout(FloatingToolbarsController& controller,
                                              const FloatingToolbarsParams& params, double width, double height,
                                              double topHeight, double headerHeight);

// --- Anchored popover -------------------------------------------------------------------------

struct AnchoredPopoverParams {
  double anchorX = 0, anchorY = 0;
  double width = 0;
  double topInset = 0, bottomInset = 0;
};
// The child's largest height on a screen `screenHeight` high.
double anchoredPopoverMaxHeight(const AnchoredPopoverParams& p, double screenHeight);
// Where a child `childHeight` high goes (its height already limited).
Rect anchoredPopoverLayout(const AnchoredPopoverParams& p, Size screen, double childHeight);

// --- Centre column ---------------------------------------------------------------------------

// What the centre column shows over its pages: the library toggle outside theater mode; in theater
// mode the zoom and margin controls of a shown song that is not a sheet song while it neither
// plays nor counts in, and the page bar of a shown song unless the pages scroll by themselves.
struct CenterOverlayState {
  bool theaterMode = false;
  bool songShown = false;
  bool sheetSong = false;
  bool transportRunning = false;  // playing or counting in
  bool autoscrollAdvance = false;
};
struct CenterOverlays {
  bool libraryToggle = false;
  bool zoomControls = false;
  bool pageBar = false;
  bool stageRow = false;  // the row below the song that holds the zoom controls and the page bar
  bool operator==(const CenterOverlays&) const = default;
};
CenterOverlays centerOverlays(const CenterOverlayState& s);

// --- Sidebar placement ------------------------------------------------------------------------

// Whether the sidebar floats over the centre column: a small (shortest side under 600) portrait
// window with less than 240 left beside the sidebar.
bool sidebarFloatsOverContent(double windowWidth, double windowHeight, double sidebarWidth);

// The sidebar width after a drag step from `base`: within 130..390.
double sidebarWidthAfterDrag(double base, double delta);

}  // namespace qzv::shell

namespace qzv::core {
QZV_ENUM_NAMES(shell::SidebarSplitMax, "SidebarSplitMax", QZV_SIDEBAR_SPLIT_MAX)
}  // namespace qzv::core
#undef QZV_SIDEBAR_SPLIT_MAX
