// The arithmetic of the home screen's layouts, without a display.
#include "shell/sidebar_layouts.h"

#include <algorithm>
#include <cmath>

#include "settings/preference_limits.h"

namespace qzv::shell {

using settings::TabType;

// The first three tabs do not depend on the arguments; shownTab relies on songs being among them
// when it falls back.
std::vector<TabType> visibleMainTabs(bool realAccountSignedIn, bool anyDeviceFeatureOn) {
  std::vector<TabType> tabs{TabType::songs, TabType::chords, TabType::setlists};
  if (realAccountSignedIn) tabs.push_back(TabType::bands);
  if (anyDeviceFeatureOn) tabs.push_back(TabType::devices);
  return tabs;
}

TabType tabFromStoredName(const std::optional<std::string>& stored) {
  if (!stored) return TabType::songs;
  // Songs is left out because the fallback returns it anyway, as for an unknown name. The stored
  // text must equal the enumerator's name, so renaming one loses the saved choice.
  for (auto tab : {TabType::chords, TabType::setlists, TabType::bands, TabType::devices}) {
    if (*stored == core::enumName(tab)) return tab;
  }
  return TabType::songs;
}

TabType shownTab(TabType selected, const std::vector<TabType>& visible) {
  return std::find(visible.begin(), visible.end(), selected) != visible.end() ? selected : TabType::songs;
}

bool bandsTabPersonal(bool realAccountSignedIn, bool bandsFeatureOn) { return !(realAccountSignedIn && bandsFeatureOn); }

TabButtonMetrics tabButtonMetrics(double maxWidth, double scale) {
  // At scale 1 and maxWidth 25, w is 24: the icon takes 18 and the padding shrinks from 6 to 3 a
  // side. Below 18 the padding is 0 and the icon shrinks to w.
  const double w = std::max(maxWidth - 1, 0.0);
  const double icon = 18 * scale;
  const double padding = std::max(std::min(6 * scale, (w - icon) / 2), 0.0);
  return {std::min(icon, w), padding};
}

std::optional<double> checklistSlotHeight(double height, double scale, bool checklistInMainArea, double paneKeeps) {
  const double half = height / 2;
  // An unbounded height gives no slot. With height 400, scale 1 and paneKeeps 250 the slot is
  // min(200, 150) = 150; with paneKeeps 330 it would be 70, under 84, so there is none.
  if (checklistInMainArea || !std::isfinite(half) || half < 84 * scale) return std::nullopt;
  const double room = std::min(half, height - std::max(0.0, paneKeeps));
  if (room < 84 * scale) return std::nullopt;
  return room;
}

SidebarSplitMax nextSplitMode(SidebarSplitMax mode) {
  switch (mode) {
    case SidebarSplitMax::balanced: return SidebarSplitMax::settings;
    case SidebarSplitMax::settings: return SidebarSplitMax::list;
    case SidebarSplitMax::list: return SidebarSplitMax::balanced;
  }
  return SidebarSplitMax::balanced;
}

SongsSplitResult songsSplitLayout(double height, double fraction, SidebarSplitMax mode, bool listTextFocus,
                                  double scale) {
  const bool settingsMode = mode == SidebarSplitMax::settings;
  const double a = std::max(settingsMode ? height : height - 1, 0.0);
  double list = 0;
  switch (mode) {
    case SidebarSplitMax::list: list = std::max(a - 32, 0.0); break;
    case SidebarSplitMax::settings: list = 0; break;
    case SidebarSplitMax::balanced: {
      // `hi` is raised to `lo` because std::clamp needs ordered bounds. For a = 300 and fraction
      // 0.9 the list is cut from 270 to 220.
      const double lo = std::min(a, 44.0);
      const double hi = std::max(lo, a - 80);
      list = std::clamp(fraction * a, lo, hi);
      // Happens in low panes: a = 100 gives list 44 and rest 56, so the list gives way to 28 and
      // the rest becomes 72.
      if (a - list < 72) {
        const double lo2 = std::min(hi, 24.0);
        const double hi2 = std::max(hi, 24.0);
        list = std::clamp(std::min(list, std::clamp(a - 72, lo2, hi2)), lo2, hi2);
      }
      // While typing, the list gets at least 84 * scale, or the whole pane if that would leave
      // less than 32.
      if (listTextFocus) list = a - 32 < 84 * scale ? a : std::max(list, 84 * scale);
      break;
    }
  }
  const double rest = std::max(a - list, 0.0);
  // List mode leaves 32, just above the limit, so it does not count as collapsed. A collapsed rest
  // is reported as 32 even when less is left.
  const bool collapsed = !settingsMode && rest < 31.5;
  return {list, collapsed ? 32 : rest, collapsed, !settingsMode};
}

double songsSplitFractionAfterDrag(double fraction, double dy, double height) {
  // Written as a negation so that NaN also avoids the division.
  if (!(height > 0)) return std::clamp(fraction, kSongsSplitMinFraction, kSongsSplitMaxFraction);
  return std::clamp(fraction + dy / height, kSongsSplitMinFraction, kSongsSplitMaxFraction);
}

BandsSplitResult bandsSplitLayout(double height, double bandFraction) {
  const double a = std::max(height - 24, 0.0);
  // The upper bound stays at 36 or more, keeping the clamp valid; in a very low pane the list
  // keeps 36 and the rest is 0.
  const double list = std::clamp(bandFraction * a, 36.0, std::max(a - 84, 36.0));
  return {list, std::max(a - list, 0.0)};
}

double bandsSplitFractionAfterDrag(double bandFraction, double dy, double height) {
  if (!(height > 0)) return std::clamp(bandFraction, 0.12, 0.9);
  return std::clamp(bandFraction + dy / height, 0.12, 0.9);
}

double bandsSplitFractionAfterToggle(bool expanded, double height, double scale) {
  if (!expanded) return 0.6;
  // Inverts bandsSplitLayout: height 464 at scale 1 gives 44 / 440 = 0.1, which it turns back into
  // a list of 44.
  return height - 24 > 0 ? std::max(scale, 1.0) * 44 / (height - 24) : 0.6;
}

void FloatingToolbarsController::setExtent(double x) {
  extent_ = x;
  // Emits no signal, unlike consume(): the layout calls this and reads the offset right
  // afterwards.
  if (offset_ > x) offset_ = std::max(x, 0.0);
}

double FloatingToolbarsController::consume(double delta) {
  if (extent_ <= 0 || delta == 0) return delta;
  double taken = 0;
  double rest = delta;
  // A positive delta brings the bars back, a negative one hides them up to the extent. With extent
  // 100, offset 90 and delta -30, 10 is taken and -20 returned for the content to scroll.
  if (delta > 0) {
    taken = std::min(delta, offset_);
    offset_ -= taken;
    rest = delta - taken;
  } else {
    taken = std::min(-delta, extent_ - offset_);
    offset_ += taken;
    rest = delta + taken;
  }
  if (taken > 0) offsetChanged_.emit();
  return rest;
}

void FloatingToolbarsController::registerSearchRow(const void* owner, double height, double gap) {
  searchRowOwner_ = owner;
  searchRowHeight_ = height;
  searchRowGap_ = gap;
}

void FloatingToolbarsController::unregisterSearchRow(const void* owner) {
  // A late call from a former owner must not wipe the row that a newer owner has registered.
  if (owner != searchRowOwner_) return;
  searchRowOwner_ = nullptr;
  searchRowHeight_ = 0;
  searchRowGap_ = 0;
}

void FloatingToolbarsController::publishVisibleBox(const Rect& box) {
  // The layout publishes on each pass; an unchanged box must not signal again.
  if (box == visibleBox_) return;
  visibleBox_ = box;
  boxChanged_.emit();
}

FloatingToolbarsResult floatingToolbarsLayout(FloatingToolbarsController& c, const FloatingToolbarsParams& p,
                                              double width, double height, double topHeight, double headerHeight) {
  FloatingToolbarsResult r;
  const double t = topHeight;
  const double e = headerHeight;
  const double space = height - t;
  r.cramped = std::isfinite(height) && space - e < p.minBodyHeight;
  const double rh = c.searchRowHeight();
  const double g = c.searchRowGap();
  double bodyY = 0;
  if (p.collapsible && r.cramped && rh > 0 && e >= g + rh) {
    r.collapsed = true;
    c.setExtent(0);
    // With height 200, top 56, row 40 and gap 8, 104 remains: a threshold of 100 keeps the top
    // bar, with the row at 56 and the body at 96. A threshold of 120 moves the bar out and the row
    // to 0.
    const double v = space - rh >= p.searchRowThreshold ? t : 0;
    r.top = {0, v - t, width, t};
    r.header = {0, v - g, width, e};
    bodyY = v + rh;
    r.visibleHeader = {0, g, width, g + rh};
  } else {
    // Must come before offset() is read, since a smaller extent pulls the offset in.
    c.setExtent(r.cramped ? e : 0);
    const double o = c.offset();
    r.top = {0, 0, width, t};
    r.header = {0, t - o, width, e};
    bodyY = t + e - o;
    r.visibleHeader = {0, o, width, e};
  }
  bodyY = std::min(bodyY, height);
  r.body = {0, bodyY, width, std::max(height - bodyY, 0.0)};
  c.publishVisibleBox(r.visibleHeader);
  return r;
}

double anchoredPopoverMaxHeight(const AnchoredPopoverParams& p, double screenHeight) {
  // The 16 is the margin of 8 at both ends that anchoredPopoverLayout keeps.
  return std::max(screenHeight - p.topInset - p.bottomInset - 16, 0.0);
}

Rect anchoredPopoverLayout(const AnchoredPopoverParams& p, Size screen, double childHeight) {
  double y = p.anchorY;
  const double bottomLine = screen.height - p.bottomInset - 8;
  if (y + childHeight > bottomLine) y = bottomLine - childHeight;
  // Applied last, so a child that is too tall keeps its top edge in view and overflows below.
  y = std::max(y, p.topInset + 8);
  return {p.anchorX, y, p.width, childHeight};
}

CenterOverlays centerOverlays(const CenterOverlayState& s) {
  CenterOverlays o;
  o.libraryToggle = !s.theaterMode;
  o.zoomControls = s.theaterMode && s.songShown && !s.sheetSong && !s.transportRunning;
  o.pageBar = s.theaterMode && s.songShown && !s.autoscrollAdvance;
  o.stageRow = s.theaterMode && s.songShown;
  return o;
}

bool sidebarFloatsOverContent(double windowWidth, double windowHeight, double sidebarWidth) {
  const double shortest = std::min(std::abs(windowWidth), std::abs(windowHeight));
  if (std::isnan(shortest) || shortest >= 600) return false;
  // Square windows count as wide. At 400 by 800 a sidebar of 200 leaves 200, under 240, and
  // floats; one of 160 does not.
  if (!(windowHeight > windowWidth)) return false;
  return windowWidth - sidebarWidth < 240;
}

double sidebarWidthAfterDrag(double base, double delta) {
  return std::clamp(base + delta, settings::kSidebarWidthMin, settings::kSidebarWidthMax);
}

}  // namespace qzv::shell
