// Display tests of the chords tab: the library screen's grid of diagrams for the selected chord,
// its history toolbar and layout, and the sidebar panel's options.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "audio/sound_font.h"
#include "audio/ui/sound_font_progress_view.h"
#include "chords/chord_shape_filter.h"
#include "chords/chords_dao.h"
#include "chords/ui/chord_library_screen.h"
#include "chords/ui/chords_tab.h"
#include "chords/ui/chords_tab_diagram_panel.h"
#include "chords/ui/chords_tab_panel.h"
#include "chords/ui/diagram_views.h"
#include "chords/ui/voicing_tile.h"
#include "core/container.h"
#include "library/current_song.h"
#include "database/test_library.h"
#include "settings/chord_selection.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/progress_ring.h"
#include "widgets/ui/screen_pixels.h"
#include "tests/support/widget_tree.h"

namespace qzv::chords {
namespace {

using widgets::testing::settle;
using widgets::testing::waitFor;

class ChordsTabTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TempLibraryTest::SetUp();
    core::Container::global().override<database::LibraryDatabase>(db_);
    core::runUntilComplete(ChordsDao(*db_).ensureChordRecord("major", "C"));
  }
  void TearDown() override {
    window.reset();
    settle();
    if (db_) TempLibraryTest::TearDown();
  }
  void show(Gtk::Widget& content, int width, int height) {
    window = std::make_unique<Gtk::Window>();
    window->set_size_request(width, height);
    window->add(content);
    window->show_all();
    settle();
  }
  static settings::ChordSelectionNotifier& selection() {
    return core::Container::global().get<settings::ChordSelectionNotifier>();
  }

  std::unique_ptr<Gtk::Window> window;
};

TEST_F(ChordsTabTest, GridShowsTheShapesOfTheSelectedChordAndFollowsTheFilter) {
  auto* grid = Gtk::make_managed<ChordsTabDiagramPanel>(core::Container::global());
  auto* screen = Gtk::make_managed<ChordLibraryScreen>(core::Container::global(), ChordLibraryParts{nullptr, grid, nullptr, nullptr});
  show(*screen, 900, 700);
  ASSERT_TRUE(waitFor([&] { return !grid->tiles().empty(); }));
  // The diagrams fit the images made ahead of the tab (`prepareChordsTabImages`) and use them: no
  // more than twice as wide or high.
  const auto [imageWidth, imageHeight] = chordsTabImageSize(core::Container::global()).value();
  for (VoicingTile* tile : grid->tiles()) {
    EXPECT_EQ(tile->inputs().chordName, "C");
    EXPECT_FALSE(tile->inputs().voicing.isUserCreated);
    // Generated shapes: play, favourite and copy at most; never edit or delete.
    EXPECT_LE(tile->actionButtons().size(), 2u);
    auto* diagram = qzv::testing::findWidget<FretboardDiagramView>(*tile);
    ASSERT_NE(diagram, nullptr);
    EXPECT_LE(diagram->get_allocated_width(), imageWidth);
    EXPECT_GT(2 * diagram->get_allocated_width(), imageWidth);
    EXPECT_LE(diagram->get_allocated_height(), imageHeight);
    EXPECT_GT(2 * diagram->get_allocated_height(), imageHeight);
  }
  widgets::testing::expectEveryControlNamed(*screen);

  // Own shapes only: none yet, so the empty line shows.
  auto& filter = core::Container::global().get<FingeringFilterNotifier>();
  filter.set(filter.state().copyWith({.ownShapesOnly = true}));
  settle();
  EXPECT_TRUE(grid->tiles().empty());
  EXPECT_TRUE(grid->message().get_visible());
  EXPECT_TRUE(screen->resetButton().get_visible());
  screen->resetButton().clicked();
  ASSERT_TRUE(waitFor([&] { return !grid->tiles().empty(); }));
  EXPECT_FALSE(screen->resetButton().get_visible());
  EXPECT_EQ(core::Container::global().get<settings::PreferencesNotifier>().state().chordCount, 200);
}

// While the sound font is downloaded the play button gives way to a ring with the percentage, drawn
// where the button stood; when the download ends the button is back.
TEST_F(ChordsTabTest, APlayButtonShowsTheSoundFontDownloadWhileItRuns) {
  auto& download = audio::soundFontService().downloadProgress();
  ChordVoicing voicing;
  voicing.frets = {-1, 3, 2, 0, 1, 0};
  voicing.baseFret = 1;
  voicing.tuningId = "guitar_standard";
  VoicingTileInputs inputs;
  inputs.voicing = voicing;
  inputs.chordName = "C";
  auto* tile = Gtk::make_managed<VoicingTile>(core::Container::global(), inputs);
  show(*tile, 200, 220);
  // The button shows while the preview sound is available (not always so under test).
  const bool available = core::Container::global().get<audio::ChordPreviewPlayer>().state().available;
  ASSERT_NE(tile->playButton(), nullptr);
  EXPECT_EQ(tile->playButton()->get_visible(), available);
  EXPECT_EQ(tile->downloadProgressView()->content(), nullptr);

  download.set(0.25);
  settle();
  auto* ring = dynamic_cast<widgets::ProgressRing*>(tile->downloadProgressView()->content());
  ASSERT_NE(ring, nullptr);
  EXPECT_FALSE(tile->playButton()->get_visible());
  EXPECT_TRUE(ring->get_mapped());
  EXPECT_EQ(ring->get_tooltip_text(), "Downloading audio pack… 25%");
  EXPECT_DOUBLE_EQ(ring->progress(), 0.25);
  widgets::testing::expectEveryControlNamed(*tile);
  ASSERT_TRUE(waitFor([&] { return ring->get_allocated_width() >= 20; }));
  settle();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*window);
  widgets::testing::saveScreen(shot, "voicing-tile-sound-font-download");
  const auto rect = widgets::testing::rectInWindow(*ring);
  EXPECT_GT(shot.pixelsApartFrom(rect, shot.dominantColour(rect)), 10);  // the arc is drawn

  download.set(0.0);  // a new download: the ring turns
  settle();
  ring = dynamic_cast<widgets::ProgressRing*>(tile->downloadProgressView()->content());
  ASSERT_NE(ring, nullptr);
  EXPECT_FALSE(ring->determinate());
  EXPECT_EQ(ring->get_tooltip_text(), "Downloading audio pack… 0%");

  download.set(std::nullopt);
  settle();
  EXPECT_EQ(tile->downloadProgressView()->content(), nullptr);
  EXPECT_EQ(tile->playButton()->get_visible(), available);
}

TEST_F(ChordsTabTest, HistoryToolbarAndNewShapeButton) {
  auto* screen = Gtk::make_managed<ChordLibraryScreen>(core::Container::global(), ChordLibraryParts{});
  show(*screen, 900, 600);
  EXPECT_FALSE(screen->backButton().get_sensitive());
  EXPECT_FALSE(screen->forwardButton().get_sensitive());
  EXPECT_FALSE(screen->backButton().get_has_tooltip());  // no history: no tooltip either
  selection().set(selection().state().copyWith({.root = std::string("A"), .quality = std::string("minor")}));
  selection().set(selection().state().copyWith({.root = std::string("G"), .quality = std::string("major")}));
  settle();
  screen->backButton().clicked();
  settle();
  EXPECT_EQ(selection().state().root, "A");
  EXPECT_TRUE(screen->forwardButton().get_sensitive());
  EXPECT_TRUE(screen->forwardButton().get_has_tooltip());
  EXPECT_TRUE(screen->newShapeButton().get_visible());
  core::runUntilComplete(selection().setInstrument(ChordInstrument::piano));
  settle();
  EXPECT_FALSE(screen->newShapeButton().get_visible());
  EXPECT_TRUE(screen->backButton().get_visible());
  widgets::testing::expectEveryControlNamed(*screen);
}

TEST_F(ChordsTabTest, NarrowAndWideLayouts) {
  auto* side = Gtk::make_managed<Gtk::Label>("side");
  auto* screen = Gtk::make_managed<ChordLibraryScreen>(core::Container::global(), ChordLibraryParts{nullptr, nullptr, side, nullptr});
  show(*screen, 1000, 600);
  screen->layoutFor(1000);
  EXPECT_EQ(screen->layout(), (ChordLibraryLayout{true, 300}));
  screen->layoutFor(579);
  EXPECT_FALSE(screen->layout().wide);
  screen->layoutFor(2000);
  EXPECT_EQ(screen->layout().sidePanelWidth, 360);
}

TEST_F(ChordsTabTest, PanelHidesFrettedRowsForThePianoAndWritesItsOptions) {
  selection().set(selection().state().copyWith({.root = "A", .quality = "min7"}));
  auto* panel = Gtk::make_managed<ChordsTabPanel>(core::Container::global());
  show(*panel, 300, 900);
  widgets::testing::expectEveryControlNamed(*panel);
  // The instrument's menu sits beside its label in the sidebar's width.
  auto* instrumentRow = dynamic_cast<widgets::LabelledControlRow*>(panel->instrumentMenu().get_parent());
  ASSERT_NE(instrumentRow, nullptr);
  EXPECT_TRUE(instrumentRow->sideBySide());
  // The chord's notes as chips, following the selection.
  EXPECT_EQ(panel->noteChips().shownNames(), (std::vector<std::string>{"A", "C", "E", "G"}));
  selection().set(selection().state().copyWith({.root = "D", .quality = "major"}));
  settle();
  EXPECT_EQ(panel->noteChips().shownNames(), (std::vector<std::string>{"D", "F#", "A"}));
  // The quality's button shows its short label, its menu the full name; a choice selects it.
  auto& quality = panel->picker().quality();
  EXPECT_EQ(quality.shownLabel(), "maj");
  quality.openMenu();
  settle();
  const auto& items = quality.menuItems();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(widgets::accessibleName(*items.front()), "Major");
  quality.choose("min7");
  EXPECT_EQ(selection().state().quality, "min7");
  EXPECT_EQ(quality.shownLabel(), "m7");
  settle();
  EXPECT_TRUE(panel->frettedRowsShown());
  EXPECT_DOUBLE_EQ(panel->sizeSlider().get_adjustment()->get_upper(), 1.3);

  // Moving the capo fixes it and shows the link back to the song's capo.
  panel->capoSlider().set_value(3);
  settle();
  const auto& prefs = core::Container::global().get<settings::PreferencesNotifier>().state();
  EXPECT_EQ(prefs.chordCapo, 3);
  EXPECT_FALSE(prefs.chordCapoFollowsSong);
  EXPECT_TRUE(panel->followSongButton().get_visible());
  // Following the song again, the capo is the song's on screen (0 without one).
  auto& current = core::Container::global().get<library::CurrentSong>();
  database::Song song;
  song.id = "capo-song";
  song.capo = 5;
  current.set(song);
  panel->followSongButton().clicked();
  ASSERT_TRUE(waitFor([] {
    return core::Container::global().get<settings::PreferencesNotifier>().state().chordCapoFollowsSong;
  }));
  settle();
  EXPECT_EQ(panel->capoSlider().get_value(), 5);
  EXPECT_EQ(shownChordDiagramCapo(core::Container::global()), 5);
  current.set(std::nullopt);
  settle();
  EXPECT_EQ(panel->capoSlider().get_value(), 0);

  panel->noBarreSwitch().set_active(true);
  settle();
  EXPECT_TRUE(core::Container::global().get<FingeringFilterNotifier>().state().noBarre);

  panel->instrumentMenu().set_active_id("banjo");
  EXPECT_TRUE(waitFor([&] { return selection().state().tuningId == "banjo_open_g"; }));
  panel->instrumentMenu().set_active_id("piano");
  EXPECT_TRUE(waitFor([&] { return selection().state().instrument == ChordInstrument::piano; }));
  EXPECT_FALSE(panel->frettedRowsShown());
  EXPECT_DOUBLE_EQ(panel->sizeSlider().get_adjustment()->get_upper(), 2.6);
}

}  // namespace
}  // namespace qzv::chords
