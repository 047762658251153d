// The format sidebar on a display beside the song screen: its controls change the selected song's
// display settings (stored in the row, the sheet laid out again at once), its sections open and
// pin through the preferences, and every control is named.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include "chordpro/records/display_settings.h"
#include "chordpro/music/key_detection.h"
#include "chords/instrument_presets.h"
#include "chords/ui/sidebar_chord_grid.h"
#include "chords/ui/diagram_color_editor_dialog.h"
#include "core/app_state.h"
#include "cloud/keys/testing/memory_items.h"
#include "core/container.h"
#include "core/task.h"
#include "core/paths.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "song_view/ui/song_screen.h"
#include "library/current_song.h"
#include "library/song_actions.h"
#include "library/song_selection.h"
#include "settings/preferences_notifier.h"
#include "song_view/ui/format_sidebar/format_sidebar.h"
#include "song_view/screen/song_display_settings.h"
#include "styles/display_layout_actions.h"
#include "styles/display_layouts.h"
#include "styles/ui/display_layout_choice.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"
#include "widgets/ui/overlay_layer.h"
#include "composition.h"
#include "tests/support/widget_tree.h"

namespace qzv::song_view {
namespace {

using qzv::testing::findWidget;

// Drives a real sidebar and song screen over a library file in a temporary home, and checks a
// control's effect in the songs row, in the container's shared state and in the widgets. Most
// tests call open, then select, change a control and poll with settleUntil, because the row is
// written later than the control changes. storedSettings reads the row back and
// decodeSongDisplaySettings turns its text into fields. Everything shares the global container and
// db_, so SetUp fills the container before a widget is built, and TearDown drops the window before
// it closes the database.
class FormatSidebarDisplayTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here.
    // db_ then stays null, which TearDown takes as the sign that there is nothing to close.
    if (IsSkipped()) return;
    const std::filesystem::path file = core::installTempHome().root() / "library.db";
    core::paths().applicationSupportDirectory();  // the preferences' folder
    // The path is captured by value because the opener may run after SetUp has returned.
    db_ = std::make_shared<database::LibraryDatabase>(
        [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db_);
    app::registerSeams(core::Container::global(), file.parent_path());
    // The account's keys in a map: the session's keyring would prompt on the shared display.
    cloud::e2ee::testing::keepKeysInMemory(core::Container::global());
    // Song a uses G, D and C in that order, and song b carries a chord directive inside its text;
    // later tests count on both. Neither insert names display_settings, so a test can take the
    // first stored value as proof that its own change was written.
    core::runUntilComplete(db_->run([](database::Connection& c) {
      c.exec(
          "INSERT INTO songs (id, title, artist, chordpro_text) VALUES "
          "('a', 'Morning Song', 'Band', '{title: Morning Song}\n[G]Sun is [D]up\n[C]Warm and [G]bright'),"
          "('b', 'Chord Song', 'Band', '{title: Chord Song}\n{chord: Am base-fret 1 frets x 0 2 2 1 0}\n[Am]Low');");
    }));
  }
  void TearDown() override {
    if (!db_) return;
    // The widgets go while the database is still open, and settle runs the main loop work they
    // leave behind. The sidebar_ and screen_ pointers are dead from here on, as the window owned
    // both through its box.
    window_.reset();
    settle();
    core::runUntilComplete(db_->close());
  }
  void open() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1100, 800);
    auto* box = Gtk::make_managed<Gtk::Box>();
    // The callback only counts, so a test can tell that the split button asked for the next
    // arrangement without a real one taking place.
    sidebar_ = Gtk::make_managed<FormatSidebar>(core::Container::global(), [this] { ++cycles_; });
    // The width is fixed because other checks depend on it: at 300 the header is not narrow and a
    // short font label stands beside its field. The -1 leaves the height to the widget.
    sidebar_->set_size_request(300, -1);
    screen_ = Gtk::make_managed<SongScreen>(core::Container::global());
    box->pack_start(*sidebar_, false, false);
    box->pack_start(*screen_, true, true);
    window_->add(*box);
    window_->show_all();
    settle();
  }
  // Returns once the current song carries the id, since until then the state may be empty or still
  // hold the song selected before. The id must be in the songs table, or the wait has nothing to
  // end on.
  void select(const std::string& id) {
    core::Container::global().get<library::SongSelection>().selectSong(id);
    settleUntil([&] {
      const auto& s = core::Container::global().get<library::CurrentSong>().state();
      return s && s->id == id;
    });
  }
  // Gives nullopt both for a missing row and for a NULL column, so callers check for a value or
  // wait for one before they decode it.
  std::optional<std::string> storedSettings(const std::string& id) {
    return core::runUntilComplete(db_->run([id](database::Connection& c) -> std::optional<std::string> {
      auto v = c.queryValue("SELECT display_settings FROM songs WHERE id = ?", {database::SqlValue(id)});
      if (!v || v->isNull()) return std::nullopt;
      return v->text();
    }));
  }
  std::shared_ptr<database::LibraryDatabase> db_;
  std::unique_ptr<Gtk::Window> window_;
  FormatSidebar* sidebar_ = nullptr;
  SongScreen* screen_ = nullptr;
  int cycles_ = 0;
};

TEST_F(FormatSidebarDisplayTest, TheSizeSliderStoresTheScaleAndTheSheetFollowsAtOnce) {
  open();
  select("a");
  settleUntil([&] { return screen_->sheetView().area().content() != nullptr; });
  // Taken at the default scale, after the content has arrived; without the wait above there would
  // be no height to compare with.
  const double before = screen_->sheetView().area().currentLayout().height;
  ASSERT_GT(before, 0);

  sidebar_->appearanceSlider(AppearanceKey::scale).slider().commitTyped("200");
  // The pending record is on screen before the row is written.
  EXPECT_EQ(core::Container::global().get<SongDisplaySettings>().state()->scale, 2.0);
  settleUntil([&] { return storedSettings("a").has_value(); });
  const auto stored = storedSettings("a");
  ASSERT_TRUE(stored);
  EXPECT_EQ(chordpro::decodeSongDisplaySettings(*stored)->scale, 2.0);
  // Doubling the scale must add more than half the height again, not exactly double it: a sheet
  // 400 high has to pass 600.
  settleUntil([&] { return screen_->sheetView().area().currentLayout().height > before * 1.5; });
  EXPECT_GT(screen_->sheetView().area().currentLayout().height, before * 1.5);
  EXPECT_NE(sidebar_->appearanceSlider(AppearanceKey::scale).tooltip().find("200%"), std::string::npos);

  // A switch row changes its one key.
  sidebar_->visibilityRow(VisibilityKey::showChords).click();
  // The slider step has already filled the row, so the stored text can be decoded on each poll
  // without a check for an empty value.
  settleUntil([&] { return !chordpro::decodeSongDisplaySettings(*storedSettings("a"))->showChords; });
  const auto after = chordpro::decodeSongDisplaySettings(*storedSettings("a"));
  EXPECT_FALSE(after->showChords);
  // The scale set earlier must survive, which shows that the switch changes its key within the
  // stored record and does not start from a fresh one.
  EXPECT_EQ(after->scale, 2.0);

  widgets::testing::expectEveryControlNamed(*window_);
}

TEST_F(FormatSidebarDisplayTest, SectionsOpenPinAndCloseThroughThePreferencesAndInlineSizeFollowsTheText) {
  open();
  select("a");
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  auto* fonts = sidebar_->section("appearance");
  auto* indent = sidebar_->section("indent");
  ASSERT_TRUE(fonts && indent);
  // Clicks walk a section through its states: the first opens it, the second pins it, the third
  // unpins it. The open section is a single name in the preferences while the pinned ones form a
  // list, so a section can stay expanded for either reason.
  fonts->click();
  settle();
  EXPECT_TRUE(fonts->expanded());
  EXPECT_EQ(prefs.state().formatOpenSection, std::optional<std::string>("appearance"));
  fonts->click();  // pinned
  settle();
  // Opening indent takes over the single open name, so from here appearance stays expanded by its
  // pin alone.
  indent->click();
  settle();
  EXPECT_TRUE(fonts->expanded() && fonts->pinned());
  EXPECT_TRUE(indent->expanded());
  EXPECT_EQ(prefs.state().formatLockedSections, std::vector<std::string>{"appearance"});
  fonts->click();  // unpinned: closes, since indent is the open one
  settle();
  EXPECT_FALSE(fonts->expanded());

  // Song a has no chord directive in its text and song b has one, which is what the row's
  // visibility depends on.
  EXPECT_FALSE(sidebar_->inlineChordSizeRow().get_visible());
  select("b");
  EXPECT_TRUE(sidebar_->inlineChordSizeRow().get_visible());

  sidebar_->splitButton().clicked();
  EXPECT_EQ(cycles_, 1);
  EXPECT_FALSE(sidebar_->headerNarrow());  // 300 wide
  EXPECT_TRUE(sidebar_->bodyShown());
  // Page index 2 goes with the stack child named instrument, and the index is also what the
  // preferences keep.
  sidebar_->tabs().set_current_page(2);
  settle();
  EXPECT_EQ(prefs.state().activeFormatTabIndex, 2);
  // The page slides in over 300 ms.
  EXPECT_EQ(sidebar_->pages().get_visible_child_name(), "instrument");
  EXPECT_EQ(sidebar_->pages().get_transition_duration(), 300u);

  // A tab asked for elsewhere (the metronome button) opens the closed library sidebar on it.
  auto& sidebarOpen = core::Container::global().get<core::SidebarOpen>();
  // Closed first, so that the true state checked at the end can only come from the tab request.
  sidebarOpen.set(false);
  // The request goes through the container and not through the sidebar, as it would from a widget
  // that has no pointer to it.
  core::Container::global().get<core::FormatTabRequest>().request(1);
  settleUntil([&] { return sidebar_->tabs().get_current_page() == 1; });
  EXPECT_EQ(sidebar_->tabs().get_current_page(), 1);
  EXPECT_EQ(prefs.state().activeFormatTabIndex, 1);
  EXPECT_TRUE(sidebarOpen.state());
}

TEST_F(FormatSidebarDisplayTest, TheLayoutsPanelNamesTheMatchedLayoutAndAppliesLayoutsToTheSong) {
  open();
  select("a");
  auto& actions = core::Container::global().get<styles::DisplayLayoutActions>();
  auto& panel = sidebar_->layoutsPanel();
  EXPECT_FALSE(panel.picker().get_sensitive());  // no layouts yet

  chordpro::DisplaySettings big;
  big.scale = 1.8;
  core::runUntilComplete(actions.saveDisplaySettingsAsLayout("Big", big, false));
  // The panel learns of the new layout by itself; the test never hands it over, so the list has to
  // be polled before its first entry is used.
  settleUntil([&] { return panel.layouts().size() == 1; });
  ASSERT_EQ(panel.layouts().size(), 1u);
  EXPECT_TRUE(panel.picker().get_sensitive());

  // Picking the layout lays it over the song: the sheet's scale follows and the picker names it.
  panel.chooseLayout(panel.layouts()[0]);
  settleUntil([&] { return storedSettings("a").has_value(); });
  EXPECT_EQ(chordpro::decodeSongDisplaySettings(*storedSettings("a"))->scale, 1.8);
  // The picker's text follows the song's settings, so it may lag behind the row that was just
  // read.
  settleUntil([&] { return panel.pickerText() == "Big"; });
  EXPECT_EQ(panel.pickerText(), "Big");

  // A theater layout: the switch shows on while the song names a listed layout.
  panel.chooseTheaterLayout(panel.layouts()[0]);
  // The switch follows the pending settings at once; the stored row follows its write.
  settleUntil([&] {
    // The switch is tested first, and the row can be decoded because applying Big has already
    // filled it.
    return panel.theaterSwitch().get_active() &&
           chordpro::decodeSongDisplaySettings(*storedSettings("a"))->theaterLayoutId.has_value();
  });
  EXPECT_EQ(chordpro::decodeSongDisplaySettings(*storedSettings("a"))->theaterLayoutId, panel.layouts()[0].id);
  panel.theaterSwitch().set_active(false);  // turning it off clears the link
  settleUntil([&] { return !chordpro::decodeSongDisplaySettings(*storedSettings("a"))->theaterLayoutId; });
  EXPECT_FALSE(chordpro::decodeSongDisplaySettings(*storedSettings("a"))->theaterLayoutId.has_value());
  widgets::testing::expectEveryControlNamed(*window_);
}

TEST_F(FormatSidebarDisplayTest, TheDiagramOptionsButtonEditsTheDiagramLookOfTheSong) {
  Gtk::Stack pages;
  widgets::Navigator navigator(pages);
  // Makes this navigator the one that dialogs are pushed to, so the test can find the editor
  // through top(). It is a local object, so the root must be set back to null before it goes out
  // of scope.
  widgets::Navigator::setRoot(&navigator);
  open();
  select("a");
  sidebar_->diagramOptionsButton().clicked();
  settleUntil([&] { return navigator.top() != nullptr; });
  ASSERT_TRUE(navigator.top());
  auto* editor = findWidget<chords::ChordDiagramColorEditor>(navigator.top()->widget());
  ASSERT_TRUE(editor);
  editor->frameSwitch().set_active(false);
  editor->saveButton().clicked();
  // Saving has two effects, the row written and the editor taken off the navigator, and they may
  // come in either order, so both are waited for.
  settleUntil([&] { return storedSettings("a").has_value() && navigator.top() == nullptr; });
  ASSERT_TRUE(storedSettings("a"));
  EXPECT_FALSE(chordpro::decodeSongDisplaySettings(*storedSettings("a"))->chordDiagramShowFrame);
  EXPECT_EQ(navigator.top(), nullptr);
  widgets::Navigator::setRoot(nullptr);
}

TEST_F(FormatSidebarDisplayTest, TheMaintenanceRowAppliesTheChosenLayoutToEverySong) {
  // The program's own rule (the composition's registration) applies the layout.
  Gtk::Window window;
  // The layer lies around the page stack to give the notice a place to appear, and snackBarShown
  // is read from it.
  auto* layer = Gtk::make_managed<widgets::OverlayLayer>();
  auto* pages = Gtk::make_managed<Gtk::Stack>();
  layer->add(*pages);
  window.add(*layer);
  widgets::Navigator navigator(*pages);
  widgets::Navigator::setRoot(&navigator);
  // The row needs only the container, so this test opens no sidebar and selects no song; the
  // layout must reach songs that are not on screen.
  auto* row = Gtk::make_managed<styles::ApplyLayoutToAllRow>(core::Container::global());
  pages->add(*row, "page");
  window.show_all();
  settle();

  // No saved layout: a short notice, no dialog.
  row->button().clicked();
  settle();
  EXPECT_EQ(navigator.top(), nullptr);
  EXPECT_TRUE(layer->snackBarShown());

  chordpro::DisplaySettings big;
  big.scale = 1.7;
  auto& actions = core::Container::global().get<styles::DisplayLayoutActions>();
  core::runUntilComplete(actions.saveDisplaySettingsAsLayout("Big", big, false));
  // Small holds the default settings and Big a scale of 1.7, so the stored scale tells which of
  // the two was applied. Big is expected to be preselected, and the dialog is confirmed without a
  // choice.
  core::runUntilComplete(actions.saveDisplaySettingsAsLayout("Small", chordpro::DisplaySettings{}, false));
  settle();
  row->button().clicked();
  settleUntil([&] { return navigator.top() != nullptr; });
  ASSERT_TRUE(navigator.top());
  auto* dialog = findWidget<styles::DisplayLayoutChoiceDialog>(navigator.top()->widget());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->selected().name, "Big");
  dialog->confirmButton().clicked();
  // Both rows have to be filled before the loop decodes them, as one may be written before the
  // other.
  settleUntil([&] { return storedSettings("a").has_value() && storedSettings("b").has_value(); });
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(storedSettings(id)) << id;
    EXPECT_EQ(chordpro::decodeSongDisplaySettings(*storedSettings(id))->scale, 1.7) << id;
  }
  // The button must be usable again once the layout has been applied.
  EXPECT_TRUE(row->button().get_sensitive());
  widgets::testing::expectEveryControlNamed(window);
  widgets::Navigator::setRoot(nullptr);
}

TEST_F(FormatSidebarDisplayTest, TheRenameDialogStartsWithTheNameAndKeepsClearOfAnOnScreenKeyboard) {
  Gtk::Label context;
  RenameLayoutDialog dialog(context, "Stage");
  dialog.set_default_size(360, 420);  // the frame offers the dialog's own height
  // show returns at once, where run would block in a loop of its own and the checks below would
  // never be reached.
  dialog.show();
  settle();
  EXPECT_EQ(dialog.field().get_text(), "Stage");
  EXPECT_EQ(dialog.get_content_area()->get_margin_start(), 0);
  EXPECT_EQ(dialog.get_content_area()->get_border_width(), 16u);
  // Less than 300 left above the keyboard: no margin above and below, 40 at each side.
  dialog.setBottomInset(dialog.get_allocated_height() - 100);
  // The inset is the allocated height less 100, so 100 stay free whatever height the window was
  // given; at 420 the inset would be 320.
  EXPECT_EQ(dialog.get_content_area()->get_margin_start(), 40);
  EXPECT_EQ(dialog.get_content_area()->get_border_width(), 0u);
  // Laying the dialog out for the keyboard must not reset the name in the field.
  EXPECT_EQ(dialog.field().get_text(), "Stage");
  widgets::testing::expectEveryControlNamed(dialog);
}

TEST_F(FormatSidebarDisplayTest, SectionColoursSetAndClearTheBarColourOfTheirSection) {
  open();
  select("a");
  auto& colors = sidebar_->sectionColors();
  // Hands over the colour dialog's answer without opening it. The value is ARGB, here opaque with
  // red 33, green 66 and blue 99 in hex. An alpha of zero stands for no colour and nullopt for a
  // cancelled dialog, so the two must not be mixed up.
  colors.applyPicked("chorus", 0xFF336699u);
  settleUntil([&] { return storedSettings("a").has_value(); });
  EXPECT_EQ(chordpro::decodeSongDisplaySettings(*storedSettings("a"))->chorusStyle.barColor,
            std::optional<chordpro::ArgbColor>(0xFF336699u));
  // The dot follows the song's settings and may come after the row is written.
  settleUntil([&] { return colors.row("chorus")->dotShown(); });
  EXPECT_EQ(colors.row("chorus")->swatch().color(), 0xFF336699u);
  colors.applyPicked("chorus", 0x00000000u);  // the no-colour answer clears it
  // The row stays filled and only the bar colour in it goes, so the stored text can still be
  // decoded here.
  settleUntil([&] { return !chordpro::decodeSongDisplaySettings(*storedSettings("a"))->chorusStyle.barColor; });
  EXPECT_FALSE(colors.row("chorus")->dotShown());
  colors.applyPicked("chorus", std::nullopt);  // cancelled: nothing changes
  EXPECT_FALSE(chordpro::decodeSongDisplaySettings(*storedSettings("a"))->chorusStyle.barColor.has_value());
}

TEST_F(FormatSidebarDisplayTest, TheFontsPanelIsBuiltWhenItsSectionFirstOpensAndStaysBuilt) {
  open();
  select("a");
  auto* section = sidebar_->section("fonts");
  ASSERT_NE(section, nullptr);
  ASSERT_FALSE(section->expanded());
  // Searches the widget tree instead of calling fontsPanel(), since that accessor also hands out a
  // panel while the section has never been opened and could not show that none exists yet.
  EXPECT_EQ(findWidget<FontsPanel>(*sidebar_), nullptr);
  section->click();
  settle();
  ASSERT_TRUE(section->expanded());
  auto* panel = findWidget<FontsPanel>(*sidebar_);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel, &sidebar_->fontsPanel());
  EXPECT_TRUE(panel->get_visible());
  EXPECT_NE(panel->sizeField("chorus"), nullptr);
  widgets::testing::expectEveryControlNamed(*window_);
  sidebar_->section("appearance")->click();  // another section opens, this one closes
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  settleUntil([&] { return prefs.state().formatOpenSection == std::optional<std::string>("appearance"); });
  EXPECT_FALSE(section->expanded());
  // The same pointer as before: closing the section keeps the panel in the tree, so opening it
  // again needs no second build.
  EXPECT_EQ(findWidget<FontsPanel>(*sidebar_), panel);
}

TEST_F(FormatSidebarDisplayTest, TheFontsPanelStoresSizesPerElementAndPerCustomBlock) {
  // The text is changed before the sidebar opens, so the song is loaded with its custom block from
  // the start.
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.exec("UPDATE songs SET chordpro_text = '{title: Morning Song}\n{start_of_solo: Solo}\n[G]Up\n{end_of_solo}' "
           "WHERE id = 'a'");
  }));
  open();
  select("a");
  // The section is never opened in this test; the accessor gives the panel all the same.
  auto& fonts = sidebar_->fontsPanel();
  // The key is the prefix custom: and the block's label, not its directive name: start_of_solo
  // with the label Solo gives custom:Solo. The field appears only once the song's blocks are
  // known.
  settleUntil([&] { return fonts.sizeField("custom:Solo") != nullptr; });
  // The selected song's tags and notes sit in their sections.
  ASSERT_NE(sidebar_->section("tags"), nullptr);
  ASSERT_NE(sidebar_->section("notes"), nullptr);
  EXPECT_TRUE(sidebar_->section("tags")->get_visible());
  EXPECT_TRUE(sidebar_->section("notes")->get_visible());
  ASSERT_NE(fonts.sizeField("chorus"), nullptr);
  EXPECT_EQ(fonts.sizeField("all"), nullptr);
  // At 300 wide a short label stands beside its preview and size field, which shows its unit.
  EXPECT_FALSE(fonts.labelAbove("chorus"));
  EXPECT_NE(fonts.sizeField("chorus")->get_text().raw().find(" pt"), std::string::npos);
  EXPECT_EQ(fonts.lineHeightField("verse"), nullptr);  // the inline line-height fields are off by default
  fonts.sizeField("chorus")->set_value(20);
  // Nothing is stored before this first change, so the value is checked for before it is decoded.
  settleUntil([&] { return storedSettings("a") && chordpro::decodeSongDisplaySettings(*storedSettings("a"))->chorusStyle.fontSize == 20; });
  EXPECT_EQ(chordpro::decodeSongDisplaySettings(*storedSettings("a"))->chorusStyle.fontSize, 20);
  // A custom block without a style of its own gets one entry; the shared custom block style stays.
  fonts.sizeField("custom:Solo")->set_value(24);
  // The chorus size has already filled the row, so the wait is for the list of block styles and
  // not for the row itself.
  settleUntil([&] { return !chordpro::decodeSongDisplaySettings(*storedSettings("a"))->customBlockStyles.empty(); });
  const auto stored = chordpro::decodeSongDisplaySettings(*storedSettings("a"));
  ASSERT_EQ(stored->customBlockStyles.size(), 1u);
  EXPECT_EQ(stored->customBlockStyles[0].first, "Solo");
  EXPECT_EQ(stored->customBlockStyles[0].second.fontSize, 24);
  // A size typed for one block must not leak into the style that all custom blocks share.
  EXPECT_NE(stored->customBlockStyle.fontSize, 24);
  // A family that is neither a font choice nor registered is marked on its preview.
  chordpro::SongTextStyle missing;
  missing.fontFamily = "No Such Family";
  // Passes a whole style with only the family set; the title's preview, which was not touched,
  // must stay unmarked.
  fonts.changeStyle("verse", missing);
  settleUntil([&] { return fonts.previewButton("verse")->familyMissing(); });
  EXPECT_FALSE(fonts.previewButton("title")->familyMissing());
  widgets::testing::expectEveryControlNamed(*window_);
}

TEST_F(FormatSidebarDisplayTest, ASheetSongShowsItsTagsAndNotesUnderItsOwnHeader) {
  core::runUntilComplete(db_->run([](database::Connection& c) {
    // The content kind is what makes this a sheet song; it has a title but no lyrics or chords.
    c.exec("INSERT INTO songs (id, title, artist, chordpro_text, song_content_kind) VALUES "
           "('s', 'Sheet Song', 'Band', '{title: Sheet Song}', 'sheet')");
  }));
  open();
  select("s");
  settleUntil([&] { return sidebar_->sheetHeaderShown(); });
  EXPECT_TRUE(sidebar_->sheetHeaderShown());
  EXPECT_FALSE(sidebar_->tabs().get_show_tabs());
  EXPECT_TRUE(sidebar_->section("tags")->get_visible());
  // The sections for the look of lyrics are hidden, while tags, which belong to any song, stay
  // within reach.
  EXPECT_FALSE(sidebar_->section("appearance")->get_visible());
  EXPECT_FALSE(sidebar_->section("fonts")->get_visible());
  widgets::testing::expectEveryControlNamed(*window_);
  // Going back to a text song checks that the tabs and sections return, so the sheet header is no
  // one-way switch.
  select("a");
  settleUntil([&] { return !sidebar_->sheetHeaderShown(); });
  EXPECT_TRUE(sidebar_->tabs().get_show_tabs());
  EXPECT_TRUE(sidebar_->section("appearance")->get_visible());
}

TEST_F(FormatSidebarDisplayTest, TheInstrumentTabStoresTheInstrumentAndItsTuning) {
  open();
  select("a");
  auto& panel = sidebar_->chordDiagramsPane();
  // Nothing is stored for the song yet, so this is the default instrument.
  EXPECT_EQ(panel.instrumentMenu().value(), "guitar");
  panel.instrumentMenu().choose("ukulele");
  settleUntil([&] { return storedSettings("a") && chordpro::decodeSongDisplaySettings(*storedSettings("a"))->instrument == "ukulele"; });
  auto stored = chordpro::decodeSongDisplaySettings(*storedSettings("a"));
  EXPECT_EQ(stored->instrument, "ukulele");
  EXPECT_EQ(stored->tuningId, chords::defaultTuningFor(chords::ChordInstrument::ukulele).id);  // guitar's tuning is no ukulele's
  // The menu has to take up the tuning that came with the new instrument, though nobody chose one
  // in it.
  settleUntil([&] { return panel.tuningMenu().value() == stored->tuningId; });
  EXPECT_TRUE(panel.tuningMenu().get_visible());
  panel.instrumentMenu().choose("piano");
  settleUntil([&] { return chordpro::decodeSongDisplaySettings(*storedSettings("a"))->instrument == "piano"; });
  settleUntil([&] { return !panel.tuningMenu().get_visible(); });
  EXPECT_FALSE(panel.tuningMenu().get_visible());  // a piano has no tuning

  // The song's key: typed and committed, written to the row; cleared by an empty field.
  const auto storedKey = [&] {
    // The key has a column of its own in the songs row and is not part of display_settings, so
    // storedSettings cannot show it.
    return core::runUntilComplete(db_->run([](database::Connection& c) -> std::optional<std::string> {
      auto v = c.queryValue("SELECT song_key FROM songs WHERE id = 'a'");
      if (!v || v->isNull()) return std::nullopt;
      return v->text();
    }));
  };
  // set_text alone stores nothing; commitKey does, and it trims the blanks, so both the row and
  // the field end up with Em.
  panel.keyField().set_text(" Em ");
  panel.commitKey();
  settleUntil([&] { return storedKey() == std::optional<std::string>("Em"); });
  EXPECT_EQ(storedKey(), std::optional<std::string>("Em"));
  settleUntil([&] { return panel.keyField().get_text() == "Em"; });
  panel.keyField().set_text("");
  panel.commitKey();
  // An empty field must store NULL: an empty string in the column would come back as a value and
  // this wait would not end.
  settleUntil([&] { return !storedKey().has_value(); });
  EXPECT_FALSE(storedKey().has_value());
  widgets::testing::expectEveryControlNamed(*window_);
}

TEST_F(FormatSidebarDisplayTest, TheChordDiagramsPaneShowsTheSongsDiagramsKeyAndCapo) {
  // Song c has words but no chords, for the last step of this test.
  core::runUntilComplete(db_->run([](database::Connection& c) {
    c.exec("INSERT INTO songs (id, title, artist, chordpro_text) VALUES ('c', 'Spoken', 'Band', '{title: Spoken}\nNo chords here');");
  }));
  open();
  auto& pane = sidebar_->chordDiagramsPane();
  EXPECT_FALSE(pane.keyField().get_sensitive());  // no song selected
  EXPECT_FALSE(pane.capoRow().get_visible());
  select("a");
  EXPECT_TRUE(pane.keyField().get_sensitive());
  // The placeholder is the key detected from the chords, with C when none is found. The expected
  // value runs the same detection on the text without its title line.
  EXPECT_EQ(pane.keyField().get_placeholder_text(),
            chordpro::detectSongKey("[G]Sun is [D]up\n[C]Warm and [G]bright").value_or("C"));
  // One diagram per chord in order of first use; each draws its first voicing.
  const auto drawn = [&] {
    const auto& d = pane.grid().diagrams();
    // The check for an empty grid is needed because all_of is true for an empty range, which would
    // end the wait before a diagram exists.
    return !d.empty() && std::all_of(d.begin(), d.end(), [](auto* x) {
      return x->shown() != chords::SidebarChordDiagram::Shown::loading;
    });
  };
  settleUntil(drawn);
  std::vector<std::string> labels;
  for (auto* d : pane.grid().diagrams()) {
    labels.push_back(d->inputs().label);
    EXPECT_EQ(d->shown(), chords::SidebarChordDiagram::Shown::diagram) << d->inputs().label;
  }
  // G is played twice in the song but gets one diagram, at the place of its first use.
  EXPECT_EQ(labels, (std::vector<std::string>{"G", "D", "C"}));
  EXPECT_FALSE(pane.noChordsText().get_visible());

  // Another brightness draws the diagrams again at once, in its colours.
  const int builds = pane.grid().builds();
  auto themes = widgets::themeService().themes();
  // Switches to the opposite of the present brightness, so the theme really changes whichever one
  // the display started with.
  const bool wasDark = widgets::themeService().current().brightness == settings::Brightness::dark;
  themes.mode = wasDark ? settings::ThemeMode::light : settings::ThemeMode::dark;
  widgets::themeService().setThemes(themes);
  settleUntil([&] { return pane.grid().builds() > builds; });
  // Exactly one build: a single theme change must not draw the grid twice.
  EXPECT_EQ(pane.grid().builds(), builds + 1);
  // The rebuilt grid has new diagrams that may still be loading, so the wait starts over.
  settleUntil(drawn);
  EXPECT_TRUE(pane.capoRow().get_visible());
  // No key and no transposition are set yet, so there is no sounding key to tell.
  EXPECT_FALSE(pane.soundingKey().get_visible());

  // The capo slider writes the song row.
  const auto column = [&](const char* sql) {
    return core::runUntilComplete(db_->run([sql](database::Connection& c) -> std::optional<std::string> {
      auto v = c.queryValue(sql);
      if (!v || v->isNull()) return std::nullopt;
      // Integers are returned as text, so a capo of 3 compares equal to "3" and one return type
      // serves number and text columns.
      return v->isInteger() ? std::to_string(v->integer()) : v->text();
    }));
  };
  pane.capoSlider().set_value(3);
  settleUntil([&] { return column("SELECT capo FROM songs WHERE id = 'a'") == std::optional<std::string>("3"); });
  EXPECT_EQ(column("SELECT capo FROM songs WHERE id = 'a'"), std::optional<std::string>("3"));
  settleUntil([&] { return pane.capoLabel().get_text() == "Capo: 3"; });
  EXPECT_EQ(pane.capoLabel().get_text(), "Capo: 3");

  // A key "G" shown two semitones up sounds as "A".
  auto& actions = core::Container::global().get<library::SongActionsController>();
  core::runUntilComplete(actions.setSongKey("a", std::string("G")));
  core::runUntilComplete(actions.setTransposeForSong("a", 2));
  settleUntil([&] { return pane.soundingKey().get_visible(); });
  // From G two semitones up lead over G sharp to A. The capo of 3 stored above does not enter into
  // it.
  EXPECT_EQ(pane.soundingKey().text(), "A");

  // The piano has no tuning and no capo.
  pane.instrumentMenu().choose("piano");
  settleUntil([&] { return !pane.capoRow().get_visible(); });
  EXPECT_FALSE(pane.tuningMenu().get_visible());
  EXPECT_FALSE(pane.capoRow().get_visible());
  widgets::testing::expectEveryControlNamed(*window_);

  // A song without chords says so.
  select("c");
  settleUntil([&] { return pane.noChordsText().get_visible(); });
  EXPECT_TRUE(pane.noChordsText().get_visible());
}

TEST_F(FormatSidebarDisplayTest, AButtonPairStacksWhenItsLabelsDoNotFitSideBySide) {
  // One width on each side of the point where the pair changes its arrangement: at 180 the buttons
  // are stacked, at 700 they stand side by side.
  for (const auto& [width, side] : {std::pair{180, false}, std::pair{700, true}}) {
    // Declared before the window, so they are destroyed after it; the pair is given references to
    // both and goes with the window.
    Gtk::Button first, second;
    Gtk::Window window;
    window.set_default_size(width, 120);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* pair = Gtk::make_managed<SidebarButtonPair>(
        first, std::vector<std::string>{"Save the current look as the default", "Save"}, second,
        std::vector<std::string>{"Apply the default look to this song"});
    bool tapped = false;
    auto* icon = Gtk::make_managed<SidebarIconButton>("list-add-symbolic", "Add", "Add a layout", [&] { tapped = true; });
    auto* info = Gtk::make_managed<SidebarInfoBox>("Verse 1", "The section shown now");
    column->pack_start(*pair, false, false);
    column->pack_start(*icon, false, false);
    column->pack_start(*info, false, false);
    window.add(*column);
    window.show_all();
    // The arrangement depends on the width the pair is allocated, which is known only after the
    // window has been laid out.
    settleUntil([&] { return pair->sideBySide() == side; });
    EXPECT_EQ(pair->sideBySide(), side) << width;
    icon->clicked();
    EXPECT_TRUE(tapped);
    EXPECT_EQ(info->value(), "Verse 1");
    widgets::testing::expectEveryControlNamed(window);
  }
}

}  // namespace
}  // namespace qzv::song_view
