// Display tests of the chord screens' small controls: what each reports for a tap, and the limits
// they keep.
#include "chords/ui/chord_picker_controls.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::chords {
namespace {

// Runs the chord controls in an offscreen GTK window and checks the values their callbacks receive
// and the state they show afterwards. The tests press buttons through the widgets' own methods,
// collect the reported values in a vector and compare it whole, so a missing, extra or misordered
// report fails. Without a display SetUp skips the test before a widget is made.
class ChordPickerControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    frame_ = std::make_unique<Gtk::OffscreenWindow>();
  }
  // The offscreen window holds a single child, so a test that wants to show a second widget has to
  // take the first one out before.
  void show(Gtk::Widget& widget) {
    frame_->add(widget);
    frame_->show_all();
    widgets::testing::settle();
  }
  // Made once GTK is set up.
  std::unique_ptr<Gtk::OffscreenWindow> frame_;
};

TEST_F(ChordPickerControlsTest, OptionChipsReportOnlyAnotherOptionAndChoiceTilesNameTheirChord) {
  std::vector<std::string> reported;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  OptionChipRow row({{"pop", "Pop"}, {"jazz", "Jazz"}}, "pop", [&](const std::string& v) { reported.push_back(v); });
  box->pack_start(row);
  ChordChoiceTile tile("A", "min7", "vi", chordpro::ChordNotation::western, false, nullptr);
  box->pack_start(tile);
  show(*box);
  widgets::testing::expectEveryControlNamed(*box);
  row.chips()[0]->clicked();  // the current option: nothing
  row.chips()[1]->clicked();
  EXPECT_EQ(reported, std::vector<std::string>{"jazz"});
  EXPECT_TRUE(row.chips()[0]->selected());  // the owner moves the selection
  row.setCurrent("jazz");
  EXPECT_FALSE(row.chips()[0]->selected());
  EXPECT_TRUE(row.chips()[1]->selected());
  EXPECT_EQ(tile.shownName(), "Am7");
  EXPECT_EQ(chordChoiceName("C", "major"), "C");
  // The row and the tile live on the stack while the managed box stays in the window, so both are
  // taken out before they go out of scope.
  box->remove(row);
  box->remove(tile);
}

TEST_F(ChordPickerControlsTest, TheProgressionRowKeepsItsLengthWithinOneToEightBars) {
  for (const auto& [count, shorter, longer] : {std::tuple{1, false, true}, std::tuple{8, true, false}, std::tuple{4, true, true}}) {
    std::vector<int> counts;
    ProgressionChordRowInputs in;
    in.label = "G7";
    in.count = count;
    in.countText = std::to_string(count);
    in.onCount = [&](int n) { counts.push_back(n); };
    ProgressionChordRow row(std::move(in));
    EXPECT_EQ(row.shorterButton().get_sensitive(), shorter) << count;
    EXPECT_EQ(row.longerButton().get_sensitive(), longer) << count;
    // The row keeps the count it was built with, so both reports start from it: with 4, shorter
    // gives 3 and longer then gives 5, not 4. At 1 just longer is pressed and gives 2, at 8 just
    // shorter, giving 7.
    if (shorter) row.shorterButton().clicked();
    if (longer) row.longerButton().clicked();
    std::vector<int> expected;
    if (shorter) expected.push_back(count - 1);
    if (longer) expected.push_back(count + 1);
    EXPECT_EQ(counts, expected) << count;
  }
}

TEST_F(ChordPickerControlsTest, ADiagramCardWithoutAVoicingShowsItsPlaceholderAndCheckRowsReportTheNewValue) {
  ChordDiagramView empty(std::nullopt, "Cmaj7", "guitar_standard", AnswerState::wrong, std::nullopt, nullptr);
  EXPECT_FALSE(empty.showsDiagram());
  EXPECT_EQ(empty.state(), AnswerState::wrong);
  ChordVoicing voicing;
  voicing.frets = {-1, 3, 2, 0, 1, 0};
  voicing.baseFret = 1;
  ChordDiagramView drawn(voicing, "C", "guitar_standard", AnswerState::notRevealed, std::string("C"), nullptr);
  EXPECT_TRUE(drawn.showsDiagram());

  std::vector<bool> reported;
  CheckRow check("Chorus", std::nullopt, [&](bool v) { reported.push_back(v); });
  show(check);
  widgets::testing::expectEveryControlNamed(check);
  check.tap();  // none counts as false: a tap asks for true
  check.box().set_active(true);
  EXPECT_FALSE(check.box().get_active());  // the box shows what its owner stores
  check.setValue(true);
  check.tap();
  // The first true is the tap on the unset row, the second the ticked box, and false the tap after
  // setValue(true). setValue itself adds no entry.
  EXPECT_EQ(reported, (std::vector<bool>{true, true, false}));
  frame_->remove();
}

}  // namespace
}  // namespace qzv::chords
