// Tests of the home screen's layout arithmetic, as tables.
#include "shell/sidebar_layouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qzv::shell {
namespace {

using settings::TabType;

TEST(MainTabsTest, VisibleTabsFollowTheAccountAndTheDeviceFeatures) {
  using V = std::vector<TabType>;
  EXPECT_EQ(visibleMainTabs(false, false), (V{TabType::songs, TabType::chords, TabType::setlists}));
  EXPECT_EQ(visibleMainTabs(true, false), (V{TabType::songs, TabType::chords, TabType::setlists, TabType::bands}));
  EXPECT_EQ(visibleMainTabs(false, true), (V{TabType::songs, TabType::chords, TabType::setlists, TabType::devices}));
  EXPECT_EQ(visibleMainTabs(true, true).back(), TabType::devices);
}

TEST(MainTabsTest, StoredNamesSelectTheirTabAndAnythingElseSongs) {
  const struct {
    std::optional<std::string> stored;
    TabType tab;
  } cases[] = {{std::nullopt, TabType::songs}, {"chords", TabType::chords},     {"setlists", TabType::setlists},
               {"bands", TabType::bands},      {"devices", TabType::devices},   {"Bands", TabType::songs},
               {"", TabType::songs},           {"library", TabType::songs}};
  for (const auto& c : cases) EXPECT_EQ(tabFromStoredName(c.stored), c.tab) << c.stored.value_or("(none)");
}

TEST(MainTabsTest, ASelectedTabThatIsNotShownFallsBackToSongs) {
  const auto signedOut = visibleMainTabs(false, false);
  EXPECT_EQ(shownTab(TabType::bands, signedOut), TabType::songs);
  EXPECT_EQ(shownTab(TabType::devices, signedOut), TabType::songs);
  EXPECT_EQ(shownTab(TabType::setlists, signedOut), TabType::setlists);
  EXPECT_EQ(shownTab(TabType::bands, visibleMainTabs(true, false)), TabType::bands);
  EXPECT_TRUE(bandsTabPersonal(true, false));
  EXPECT_FALSE(bandsTabPersonal(true, true));
}

TEST(MainTabsTest, TabButtonIconAndPaddingFitTheWidth) {
  EXPECT_EQ(tabButtonMetrics(22, 0.5), (TabButtonMetrics{9, 3}));
  EXPECT_EQ(tabButtonMetrics(10, 1), (TabButtonMetrics{9, 0}));
  EXPECT_EQ(tabButtonMetrics(100, 1), (TabButtonMetrics{18, 6}));
  EXPECT_EQ(tabButtonMetrics(0, 1), (TabButtonMetrics{0, 0}));
}

TEST(MainTabsTest, ChecklistSlotNeedsHalfTheHeightAboveItsThreshold) {
  EXPECT_EQ(checklistSlotHeight(160, 1, false), std::nullopt);
  EXPECT_EQ(checklistSlotHeight(200, 1, false), 100);
  EXPECT_EQ(checklistSlotHeight(200, 1, true), std::nullopt);
  EXPECT_EQ(checklistSlotHeight(std::numeric_limits<double>::infinity(), 1, false), std::nullopt);
  // The pane keeps its header and a few songs: the checklist takes at most the rest, and none when
  // the rest is under 84.
  EXPECT_EQ(checklistSlotHeight(300, 1, false, 208), 92);
  EXPECT_EQ(checklistSlotHeight(600, 1, false, 208), 300);
  EXPECT_EQ(checklistSlotHeight(280, 1, false, 208), std::nullopt);
  EXPECT_EQ(checklistSlotHeight(360, 2, false, 208), std::nullopt);  // 152 < 168
}

TEST(SongsSplitTest, HeightsByModeAndFocus) {
  const struct {
    double h, fraction;
    SidebarSplitMax mode;
    bool focus;
    SongsSplitResult want;
  } cases[] = {
      {200, 0.6, SidebarSplitMax::balanced, false, {119, 80, false, true}},
      {150, 0.6, SidebarSplitMax::balanced, false, {69, 80, false, true}},
      {100, 0.6, SidebarSplitMax::balanced, false, {27, 72, false, true}},
      {200, 0.6, SidebarSplitMax::list, false, {167, 32, false, true}},
      {40, 0.6, SidebarSplitMax::list, false, {7, 32, false, true}},
      {200, 0.6, SidebarSplitMax::settings, false, {0, 200, false, false}},
      // The list keeps at least 84 while its search field has the focus, all of it when that
      // would leave the settings pane less than 32.
      {200, 0.3, SidebarSplitMax::balanced, true, {84, 115, false, true}},
      {100, 0.6, SidebarSplitMax::balanced, true, {99, 32, true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(songsSplitLayout(c.h, c.fraction, c.mode, c.focus, 1), c.want)
        << c.h << " " << core::enumName(c.mode) << " focus " << c.focus;
  }
}

TEST(SongsSplitTest, DraggingStaysWithinItsLimitsAndTheCycleTurns) {
  EXPECT_DOUBLE_EQ(songsSplitFractionAfterDrag(0.6, 20, 200), 0.7);
  EXPECT_DOUBLE_EQ(songsSplitFractionAfterDrag(0.6, -500, 200), 0.08);
  EXPECT_DOUBLE_EQ(songsSplitFractionAfterDrag(0.6, 500, 200), 0.92);
  EXPECT_DOUBLE_EQ(songsSplitFractionAfterDrag(0.6, 10, 0), 0.6);
  EXPECT_EQ(nextSplitMode(SidebarSplitMax::balanced), SidebarSplitMax::settings);
  EXPECT_EQ(nextSplitMode(SidebarSplitMax::settings), SidebarSplitMax::list);
  EXPECT_EQ(nextSplitMode(SidebarSplitMax::list), SidebarSplitMax::balanced);
}

TEST(BandsSplitTest, ListAndMemberPane) {
  EXPECT_NEAR(bandsSplitLayout(400, 0.66).listHeight, 248.16, 1e-9);
  EXPECT_NEAR(bandsSplitLayout(400, 0.66).memberPaneHeight, 127.84, 1e-9);
  EXPECT_EQ(bandsSplitLayout(100, 0.66), (BandsSplitResult{36, 40}));
  EXPECT_EQ(bandsSplitLayout(10, 0.66), (BandsSplitResult{36, 0}));
  // Expanding the member pane of a 400-high split at scale 1 leaves the band list 44 high.
  const double expanded = bandsSplitFractionAfterToggle(true, 400, 1);
  EXPECT_DOUBLE_EQ(expanded, 44.0 / 376);
  EXPECT_DOUBLE_EQ(bandsSplitLayout(400, expanded).listHeight, 44);
  EXPECT_DOUBLE_EQ(bandsSplitFractionAfterToggle(true, 20, 1), 0.6);
  EXPECT_DOUBLE_EQ(bandsSplitFractionAfterToggle(false, 400, 1), 0.6);
  EXPECT_DOUBLE_EQ(bandsSplitFractionAfterDrag(0.66, -1000, 400), 0.12);
  EXPECT_DOUBLE_EQ(bandsSplitFractionAfterDrag(0.66, 1000, 400), 0.9);
}

TEST(FloatingToolbarsTest, NormalCrampedAndCollapsedPlacements) {
  FloatingToolbarsController c;
  // Room enough: the header is fixed.
  auto r = floatingToolbarsLayout(c, {84, 84, false}, 260, 300, 44, 120);
  EXPECT_FALSE(r.cramped);
  EXPECT_EQ(c.extent(), 0);
  EXPECT_EQ(r.body, (Rect{0, 164, 260, 136}));
  // Cramped: the header may slide out by its height.
  c.setExtent(120);
  c.consume(-50);
  r = floatingToolbarsLayout(c, {84, 84, false}, 260, 200, 44, 120);
  EXPECT_TRUE(r.cramped);
  EXPECT_EQ(c.extent(), 120);
  EXPECT_EQ(r.header.y, -6);
  EXPECT_EQ(r.body, (Rect{0, 114, 260, 86}));
  EXPECT_EQ(c.visibleBox(), (Rect{0, 50, 260, 120}));
  // Collapsed to the search row: the top bar goes above the visible area.
  FloatingToolbarsController d;
  d.registerSearchRow(&d, 32, 4);
  r = floatingToolbarsLayout(d, {84, 84, true}, 260, 150, 44, 120);
  EXPECT_TRUE(r.collapsed);
  EXPECT_EQ(r.top.y, -44);
  EXPECT_EQ(r.header.y, -4);
  EXPECT_EQ(r.body, (Rect{0, 32, 260, 118}));
  EXPECT_EQ(d.visibleBox(), (Rect{0, 4, 260, 36}));
}

TEST(FloatingToolbarsTest, TheHeaderTakesScrollsBeforeTheList) {
  FloatingToolbarsController c;
  int told = 0;
  c.signalOffsetChanged().connect([&] { ++told; });
  EXPECT_EQ(c.consume(-30), -30);  // not collapsible
  c.setExtent(40);
  EXPECT_EQ(c.consume(-25), 0);
  EXPECT_EQ(c.consume(-25), -10);
  EXPECT_EQ(c.offset(), 40);
  EXPECT_EQ(c.consume(50), 10);
  EXPECT_EQ(c.offset(), 0);
  EXPECT_EQ(told, 3);
  c.consume(-40);
  c.setExtent(10);
  EXPECT_EQ(c.offset(), 10);
  c.setExtent(20);
  EXPECT_EQ(c.consume(-30), -20);  // from 10 hidden, 10 more
}

TEST(FloatingToolbarsTest, OnlyTheRowThatRegisteredUnregisters) {
  FloatingToolbarsController c;
  int a = 0, b = 0;
  c.registerSearchRow(&a, 32, 4);
  c.unregisterSearchRow(&b);
  EXPECT_EQ(c.searchRowHeight(), 32);
  c.unregisterSearchRow(&a);
  EXPECT_EQ(c.searchRowHeight(), 0);
  EXPECT_EQ(c.searchRowGap(), 0);
}

TEST(AnchoredPopoverTest, MovesUpToStayOnScreen) {
  AnchoredPopoverParams p{.anchorX = 30, .anchorY = 650, .width = 240};
  EXPECT_EQ(anchoredPopoverLayout(p, {1000, 700}, 200), (Rect{30, 492, 240, 200}));
  const double tall = std::min(800.0, anchoredPopoverMaxHeight(p, 700));
  EXPECT_EQ(tall, 684);
  EXPECT_EQ(anchoredPopoverLayout(p, {1000, 700}, tall).y, 8);
  p.anchorY = 100;
  EXPECT_EQ(anchoredPopoverLayout(p, {1000, 700}, 200).y, 100);
}

TEST(CenterColumnTest, OverlaysFollowTheaterModeTheSongAndTheTransport) {
  using S = CenterOverlayState;
  using O = CenterOverlays;
  EXPECT_EQ(centerOverlays(S{}), (O{true, false, false}));
  EXPECT_EQ(centerOverlays(S{.theaterMode = true}), (O{false, false, false}));  // no song shown
  EXPECT_EQ(centerOverlays(S{.theaterMode = true, .songShown = true}), (O{false, true, true, true}));
  EXPECT_EQ(centerOverlays(S{.theaterMode = true, .songShown = true, .transportRunning = true}), (O{false, false, true, true}));
  EXPECT_EQ(centerOverlays(S{.theaterMode = true, .songShown = true, .sheetSong = true}), (O{false, false, true, true}));
  EXPECT_EQ(centerOverlays(S{.theaterMode = true, .songShown = true, .autoscrollAdvance = true}), (O{false, true, false, true}));
}

TEST(SidebarPlacementTest, FloatsOnlyInSmallPortraitWindows) {
  EXPECT_FALSE(sidebarFloatsOverContent(500, 900, 260));  // exactly 240 left
  EXPECT_TRUE(sidebarFloatsOverContent(500, 900, 261));
  EXPECT_TRUE(sidebarFloatsOverContent(400, 800, 260));
  EXPECT_FALSE(sidebarFloatsOverContent(900, 500, 390));   // landscape
  EXPECT_FALSE(sidebarFloatsOverContent(700, 1000, 390));  // shortest side 700
  EXPECT_FALSE(sidebarFloatsOverContent(std::nan(""), 800, 260));
}

TEST(SidebarPlacementTest, DraggedWidthStaysWithinItsLimits) {
  EXPECT_EQ(sidebarWidthAfterDrag(260, -500), 130);
  EXPECT_EQ(sidebarWidthAfterDrag(260, 500), 390);
  EXPECT_EQ(sidebarWidthAfterDrag(260, 12.5), 272.5);
}

}  // namespace
}  // namespace qzv::shell
