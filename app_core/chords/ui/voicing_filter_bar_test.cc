// Display tests of the voicing filter bar: toggles invert one flag each, the fret range reports
// whole frets, and the add button stands only when there is an add action.
#include "chords/ui/voicing_filter_bar.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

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

}  // namespace
}  // namespace qzv::chords
