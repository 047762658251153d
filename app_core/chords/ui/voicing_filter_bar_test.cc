// Display tests of the voicing filter bar: toggles invert one flag each, the fret range reports
// whole frets, and the add button stands only when there is an add action.
#include "chords/ui/voicing_filter_bar.h"

#include "chords/ui/compact_dropdown.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/accessibility_audit.h"

namespace qzv::chords {
namespace {

class VoicingFilterBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

TEST_F(VoicingFilterBarTest, TogglesRangeAndAddButton) {
  ChordShapeFilter shown;
  int adds = 0;
  // A real window (the range pop-up needs one), which outlives the bar.
  Gtk::Window frame;
  VoicingFilterBar bar(shown, [&](ChordShapeFilter f) { shown = f; }, [&] { ++adds; });
  frame.add(bar);
  frame.show_all();
  widgets::testing::settle();
  widgets::testing::expectEveryControlNamed(bar);
  bar.chip(1).clicked();
  EXPECT_TRUE(shown.noBarre);
  bar.setFilter(shown);
  bar.chip(1).clicked();
  EXPECT_EQ(shown, ChordShapeFilter{});
  // The chip names the whole neck until a range is set; its pop-up moves in whole frets.
  EXPECT_EQ(bar.range().label().get_text(), "Any position");
  bar.range().panel().lowest().set_value(2.6);
  EXPECT_EQ(shown.minFret, 3);
  EXPECT_EQ(shown.maxFret, 24);
  bar.setFilter(shown);
  EXPECT_EQ(bar.range().label().get_text(), "Frets 3–24");
  bar.range().setRange(2.4, 7.6);
  EXPECT_EQ(bar.range().label().get_text(), "Frets 2–8");
  EXPECT_EQ(bar.range().panel().label().get_text(), "Frets 2–8");
  ASSERT_NE(bar.addButton(), nullptr);
  bar.addButton()->clicked();
  EXPECT_EQ(adds, 1);

  VoicingFilterBar plain(ChordShapeFilter{}, [](ChordShapeFilter) {});
  EXPECT_EQ(plain.addButton(), nullptr);
}

TEST(CompactDropdownRules, WidthIsFixedOrTheLabelsWithinItsBoundsOrTheMinimum) {
  struct Case {
    double label;
    std::optional<double> fixed;
    bool automatic;
    double min;
    double width;
  };
  const Case cases[] = {
      {40, 150.0, true, 60, 150},   // a fixed width wins
      {40, std::nullopt, true, 60, 70},
      {10, std::nullopt, true, 60, 60},  // never below the minimum
      {300, std::nullopt, true, 60, 96},  // never beyond 96, whatever the label
      {300, std::nullopt, false, 60, 60},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(compactDropdownWidth(c.label, c.fixed, c.automatic, c.min), c.width) << c.label;
  }
}

TEST_F(VoicingFilterBarTest, CompactDropdownShowsTheCurrentLabelAndReportsAChosenOption) {
  std::vector<std::string> reported;
  CompactDropdownOptions options;
  options.values = {"guitar", "ukulele", "piano"};
  options.label = [](const std::string& v) { return "Label " + v; };
  options.menuLabel = [](const std::string& v) { return "Menu " + v; };
  options.onChange = [&](const std::string& v) { reported.push_back(v); };
  options.tooltip = "Instrument";
  options.automaticWidth = true;
  Gtk::Window frame;
  CompactDropdown dropdown(options, "ukulele");
  frame.add(dropdown);
  frame.show_all();
  widgets::testing::settle();
  EXPECT_EQ(dropdown.shownLabel(), "Label ukulele");
  EXPECT_LE(dropdown.boxWidth(), 96);
  dropdown.clicked();
  widgets::testing::settle();
  EXPECT_TRUE(dropdown.menuOpen());
  ASSERT_EQ(dropdown.menuItems().size(), 3u);
  EXPECT_EQ(widgets::accessibleName(*dropdown.menuItems()[2]), "Menu piano");
  widgets::testing::expectEveryControlNamed(frame);
  dropdown.menuItems()[2]->clicked();
  EXPECT_TRUE(widgets::testing::waitFor([&] { return !dropdown.menuOpen(); }));
  EXPECT_EQ(reported, std::vector<std::string>{"piano"});
  EXPECT_EQ(dropdown.value(), "ukulele");  // the owner shows the new value when it takes it
  dropdown.setValue("piano");
  EXPECT_EQ(dropdown.shownLabel(), "Label piano");
}

}  // namespace
}  // namespace qzv::chords
