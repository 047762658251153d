// Tests of the settings panel's and pages' rules that need no display.
#include "settings/settings_page_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include "settings/preference_limits.h"

namespace qzv::settings {
namespace {

TEST(SettingsPageRulesTest, TabsAreClampedToTheFour) {
  EXPECT_EQ(clampSettingsTab(-3), SettingsTab::general);
  EXPECT_EQ(clampSettingsTab(2), SettingsTab::features);
  EXPECT_EQ(clampSettingsTab(9), SettingsTab::about);
}

TEST(SettingsPageRulesTest, RowsStackBelowTheLabelColumnAndMinimumControl) {
  // The default minimum grows with the UI scale; a given one does not.
  EXPECT_DOUBLE_EQ(settingsRowMinControlWidth(60, 1.5), 90);
  EXPECT_DOUBLE_EQ(settingsRowMinControlWidth(60, 0.85), 60);
  EXPECT_DOUBLE_EQ(settingsRowMinControlWidth(140, 1.5), 140);
  EXPECT_TRUE(settingsRowSideBySide(270, 90));
  EXPECT_FALSE(settingsRowSideBySide(269, 90));
  EXPECT_TRUE(settingsRowSideBySide(320, 140));
  EXPECT_FALSE(settingsRowSideBySide(319, 140));
}

TEST(SettingsPageRulesTest, UiScaleSnapsToTheNearestChoice) {
  const std::pair<double, double> cases[] = {{1.075, 1.0}, {1.4, 1.3},  {1.6, 1.5},  {NAN, 1.0},
                                             {0.7, 0.85},  {1.15, 1.15}, {INFINITY, 1.0}};
  for (auto [stored, snapped] : cases) EXPECT_DOUBLE_EQ(snapUiScale(stored), snapped) << stored;
  EXPECT_DOUBLE_EQ(clampUiScale(0.1), 0.8);
  EXPECT_DOUBLE_EQ(clampUiScale(-INFINITY), 1.0);
  EXPECT_DOUBLE_EQ(clampUiScale(1.45), 1.45);
}

TEST(SettingsPageRulesTest, OneSectionIsOpenAtATime) {
  EXPECT_EQ(accordionOpenSection(kNoOpenSection, 1, true), 1);
  EXPECT_EQ(accordionOpenSection(1, 2, true), 2);   // the editor section closes
  EXPECT_EQ(accordionOpenSection(2, 2, false), kNoOpenSection);
  EXPECT_EQ(accordionOpenSection(2, 1, false), 2);  // a late collapse of a closed one
  EXPECT_EQ(autosaveDelayIndex(5), 2u);
  EXPECT_EQ(autosaveDelayIndex(3), std::nullopt);
}

}  // namespace
}  // namespace qzv::settings
