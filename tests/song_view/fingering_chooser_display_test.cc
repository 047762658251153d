// The fingering chooser on a display: its header, the tiles of the chord's voicings with the first
// favourite chosen by itself, apply and reset, the piano's shorter form, and a chord chip of the
// sheet that opens it over the navigator.
#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/main.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "chords/chords_dao.h"
#include "chords/ui/voicing_filter_bar.h"
#include "chords/ui/voicing_tile.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "settings/preferences_notifier.h"
#include "song_view/ui/fingering_chooser.h"
#include "song_view/ui/song_sheet_view.h"
#include "styles/fingering_keys.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"

namespace qzv::song_view {
namespace {

// Gives each test its own library database in a temporary home, registered in the global container
// that the tests hand to the choosers they build.
class FingeringChooserDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    widgets::testing::DisplayTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it is checked again
    // here. After a skip db_ stays null, and TearDown, which still runs, tests for that.
    if (IsSkipped()) return;
    auto& home = core::installTempHome();
    // The path is copied into the callback, so the opener does not depend on a local of SetUp when
    // it is called.
    db_ = std::make_shared<database::LibraryDatabase>(
        [file = home.root() / "library.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db_);
  }
  void TearDown() override {
    // Pending main loop work is let run while the database is still open. The close is then waited
    // for, and the base class is torn down last.
    settle();
    if (db_) core::runUntilComplete(db_->close());
    widgets::testing::DisplayTest::TearDown();
  }
  static chordpro::DisplaySettings settingsFor(const char* instrument, const char* tuning) {
    return chordpro::DisplaySettings::defaults()->copyWith({.instrument = instrument, .tuningId = tuning});
  }
  std::shared_ptr<database::LibraryDatabase> db_;
};

TEST_F(FingeringChooserDisplayTest, ListsTheVoicingsSelectsAFirstOneAppliesAndResets) {
  // Prefix of an assignment stored for this tuning with no transposition. Joined with "occ:G:1" it
  // is the full key, and the scoped lookup at 0 further down finds it again under the short
  // "occ:G:1".
  const std::string scope = "tu/guitar/guitar_standard/::";
  std::vector<chordpro::DisplaySettings> told;
  // Two levels tell three cases apart: the outer one empty means the chooser has not closed, the
  // inner one empty that it closed without settings, and both filled that it closed with settings
  // to keep. Like told, it is declared before the window, so it outlives the chooser whose
  // callbacks refer to it.
  std::optional<std::optional<chordpro::DisplaySettings>> closed;
  FingeringChooserRequest request;
  request.chord = "G";
  // The stored choice belongs to occurrence 1, while occurrence 0 is the one tapped. It must
  // therefore neither decide the selection nor be lost when the other occurrence is applied.
  request.settings = settingsFor("guitar", "guitar_standard")
                         .copyWith({.chordFingeringAssignments = std::vector<std::pair<std::string, std::string>>{
                                        {scope + "occ:G:1", "mine"}}});
  request.tappedOccurrence = 0;
  request.transposition = 2;
  request.onSettings = [&](const chordpro::DisplaySettings& s) { told.push_back(s); };
  Gtk::Window window;
  auto* chooser = Gtk::make_managed<FingeringChooserDialog>(
      core::Container::global(),
      request, [&](std::optional<chordpro::DisplaySettings> s) { closed = std::move(s); });
  window.add(*chooser);
  window.show_all();
  // The tiles arrive after the chooser is shown, so the checks on the selection wait for at least
  // one.
  settleUntil([&] { return !chooser->tiles().empty(); });

  EXPECT_EQ(chooser->header().badgeText(), "+2");
  EXPECT_EQ(chooser->header().instrumentLabel().get_text(), "· Guitar");
  ASSERT_TRUE(chooser->filterBar());
  ASSERT_TRUE(chooser->createButton());
  EXPECT_DOUBLE_EQ(chooser->sizeSlider().get_adjustment()->get_upper(), 1.3);
  widgets::testing::expectEveryControlNamed(window);

  // Nothing was chosen for occurrence 0 at +2: the first voicing is selected by itself.
  const auto tiles = chooser->tiles();
  ASSERT_TRUE(chooser->selection());
  EXPECT_EQ(*chooser->selection(), tiles.front()->inputs().voicing.id);
  EXPECT_TRUE(tiles.front()->inputs().selected);
  EXPECT_TRUE(chooser->applyButton().get_sensitive());

  // A tap selects another tile; apply writes the occurrence key at +2 and closes.
  ASSERT_GE(tiles.size(), 2u);
  const std::string second = tiles[1]->inputs().voicing.id;
  chooser->select(second);
  // The tile pointers were taken before the selection changed, so this relies on select updating
  // the existing tiles and not replacing them.
  EXPECT_TRUE(tiles[1]->inputs().selected);
  EXPECT_FALSE(tiles[0]->inputs().selected);
  chooser->applyButton().clicked();
  ASSERT_TRUE(closed && *closed);
  const auto applied = styles::scopedFingeringAssignments(**closed, 2);
  EXPECT_EQ(styles::fingeringForChordOccurrence(applied, "G", 0), second);
  // The choice for occurrence 1 without transposition is still there: apply added its key beside
  // the old ones.
  EXPECT_EQ(styles::scopedFingeringAssignments(**closed, 0).count("occ:G:1"), 1u);

  // Reset tells the opener at once, clears the selection (chosen again by itself) and stays open.
  closed.reset();
  // The closer passed in above only records its argument, so the chooser still exists after apply
  // and its reset button can be pressed.
  chooser->resetButton().clicked();
  // told has been collecting since the start, so a count of one also shows that apply gave its
  // settings to the closer alone and not to onSettings.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(chooser->selection() && *chooser->selection() == second);
}

TEST_F(FingeringChooserDisplayTest, PianoHasNoFilterBarNoCreateAndALargerSlider) {
  // Stored before either chooser is built. The value 2.0 lies between the two upper limits, above
  // the guitar's 1.3 and below the piano's 2.6, so the guitar chooser at the end has to lower it.
  core::runUntilComplete(core::Container::global().get<settings::PreferencesNotifier>().setChordGridScaleForInstrument(
      "guitar", 2.0));
  FingeringChooserRequest piano;
  piano.chord = "Cmaj7";
  piano.settings = settingsFor("piano", "piano");
  Gtk::Window window;
  auto* chooser = Gtk::make_managed<FingeringChooserDialog>(core::Container::global(), piano, [](auto) {});
  window.add(*chooser);
  window.show_all();
  // Waits for loading to end, not for a first tile, so the wait would also finish with an empty
  // list.
  settleUntil([&] { return !chooser->loading(); });
  EXPECT_FALSE(chooser->filterBar());
  EXPECT_FALSE(chooser->createButton());
  EXPECT_DOUBLE_EQ(chooser->sizeSlider().get_adjustment()->get_upper(), 2.6);
  for (auto* tile : chooser->tiles()) EXPECT_LE(tile->actionButtons().size(), 2u);  // play and favourite

  // A stored grid scale of 2.0 on a guitar song opens at 1.3.
  FingeringChooserRequest guitar;
  guitar.chord = "C";
  guitar.settings = settingsFor("guitar", "guitar_standard");
  // Never added to a window or settled, so the limited scale must already be in place once the
  // constructor returns.
  FingeringChooserDialog fretted(core::Container::global(), guitar, [](auto) {});
  EXPECT_DOUBLE_EQ(fretted.scale(), 1.3);
}

TEST_F(FingeringChooserDisplayTest, AChordChipOfTheSheetOpensTheChooser) {
  Gtk::Window window;
  Gtk::Stack pages;
  window.add(pages);
  widgets::Navigator navigator(pages);
  widgets::Navigator::setRoot(&navigator);
  SongSheetView view(core::Container::global());
  pages.add(view, "sheet");
  window.set_default_size(700, 500);
  window.show_all();
  settings::AppPreferences preferences;
  auto inputs = sheetInputsFor(view, preferences);
  inputs.settings = chordpro::DisplaySettings::defaults();
  std::vector<std::pair<std::string, int>> selected;
  editor::SheetEditHandles handles;
  // Records each chord with its occurrence, so the order and number of calls can be compared as
  // well.
  handles.selectChordSource = [&](const std::string& chord, int occurrence) { selected.emplace_back(chord, occurrence); };
  view.setEditHandles(handles);
  view.show(std::string("[G]Sun is [D]up\n"), inputs, false);
  settle();
  // Chips count from 0 over the whole sheet, so 1 is the D. The occurrence counts per chord, which
  // is why this first D is reported as 0.
  ASSERT_TRUE(view.area().activateChip(1));
  // The chord's source is selected in the editor before the chooser opens.
  EXPECT_EQ(selected, (std::vector<std::pair<std::string, int>>{{"D", 0}}));
  settle();
  ASSERT_TRUE(navigator.top());
  EXPECT_EQ(widgets::accessibleName(navigator.top()->widget()), "Choose a fingering");
  // The dialog stays within 580 × 620, however many voicings it lists; its smallest height fits
  // too, so the bound holds whenever the window is measured.
  if (auto* dialog = dynamic_cast<Gtk::Dialog*>(&navigator.top()->widget())) {
    FingeringChooserDialog* chooser = nullptr;
    for (auto* child : dialog->get_content_area()->get_children()) {
      if (auto* c = dynamic_cast<FingeringChooserDialog*>(child)) chooser = c;
    }
    ASSERT_TRUE(chooser);
    // Measured only once the voicings are in, since an empty list would say little about the
    // height.
    settleUntil([&] { return !chooser->loading(); });
    settle();
    int minimum = 0, natural = 0;
    // Only the minimum is compared. The natural height may be larger, as a scrolled list can be
    // given less than it asks for.
    dialog->get_preferred_height_for_width(kFingeringChooserMaxWidth, minimum, natural);
    EXPECT_LE(minimum, kFingeringChooserMaxHeight);
    int width = 0, height = 0;
    dialog->get_size(width, height);
    EXPECT_LE(width, kFingeringChooserMaxWidth);
    EXPECT_LE(height, kFingeringChooserMaxHeight);
  }
  navigator.pop();
  settle();
  // The root is a plain pointer to a local navigator, so it is cleared before that goes out of
  // scope, after the dialog has been popped and settled.
  widgets::Navigator::setRoot(nullptr);
}

}  // namespace
}  // namespace qzv::song_view
