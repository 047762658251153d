// The song list column on a display with 10,000 songs, through the accessibility tree: the rows in
// view, a tap through a row's action, the arrow and page keys, the search, the filters cleared to
// show a hidden selected song, and the empty states.
#include "library/ui/song_list_pane.h"

#include <cstdio>

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "widgets/ui/display_test_support.h"
#include "cloud/sync_schedule/edit_guards.h"
#include "library/song_selection.h"
#include "library/song_watchers.h"
#include "core/app_state.h"
#include "library/ui/compact_fields.h"
#include "library/ui/receive_only_notice.h"
#include "widgets/ui/toolbar_controls.h"
#include "library/ui/song_picker.h"
#include "library/ui/song_list_controls.h"
#include "library/ui/tag_chips.h"
#include "library/ui/tag_dialogs.h"
#include "settings/persisted_flag.h"
#include "widgets/drag_payloads.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/label_buttons.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/theme_service.h"
#include "library/testing/song_action_fakes.h"
#include "tests/support/widget_tree.h"

namespace qzv::library::ui {
namespace {

using database::Connection;

class SongListPaneTest : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    const std::filesystem::path file = core::installTempHome().root() / "library.db";
    file_ = file;
    db_ = std::make_shared<database::LibraryDatabase>(
        [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::Container::global().override<database::LibraryDatabase>(db_);
    fakes_ = std::make_unique<fakes::SongActionFakes>();
    list_ = fakes::SongListFakes::install(*db_);
    // Ten thousand songs: "Song 00000" .. "Song 09999", every tenth archived.
    core::runUntilComplete(db_->run([](Connection& c) {
      c.exec(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
          "INSERT INTO songs (id, title, artist, chordpro_text, archived_at) "
          "SELECT printf('s%05d', i), printf('Song %05d', i), 'Artist', 'la la', "
          "CASE WHEN i % 10 = 9 THEN 100 ELSE NULL END FROM n;");
    }));
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(360, 600);
    layer_ = std::make_unique<widgets::OverlayLayer>();
    pane_ = std::make_unique<SongListPane>(core::Container::global());
    header_ = std::make_unique<LibraryHeaderControls>(core::Container::global());
    column_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column_->pack_start(*header_, false, false);
    column_->pack_start(*pane_, true, true);
    layer_->add(*column_);
    window_->add(*layer_);
    window_->show_all();
    settleUntil([this] { return rows() > 0; }, 10000);
  }
  void TearDown() override {
    if (!db_) return;
    header_.reset();
    pane_.reset();
    column_.reset();
    layer_.reset();
    window_.reset();
    settle();
    core::Container::global().clear();
    core::runUntilComplete(db_->close());
  }
  AtkObject* list() { return gtk_widget_get_accessible(GTK_WIDGET(pane_->view().gobj())); }
  int rows() { return atk_object_get_n_accessible_children(list()); }
  // The accessible rows in view now: buttons, each followed by its stars in edit mode.
  AtkObject* child(int i) {
    rows();
    return atk_object_ref_accessible_child(list(), i);
  }
  std::string rowName(int i) {
    AtkObject* row = child(i);
    std::string name = row ? atk_object_get_name(row) : "";
    if (row) g_object_unref(row);
    return name;
  }
  bool rowState(int i, AtkStateType type) {
    AtkObject* row = child(i);
    AtkStateSet* set = atk_object_ref_state_set(row);
    const bool on = atk_state_set_contains_state(set, type);
    g_object_unref(set);
    g_object_unref(row);
    return on;
  }
  void click(int i) {
    AtkObject* row = child(i);
    ASSERT_EQ(atk_action_get_name(ATK_ACTION(row), 0), std::string("click"));
    atk_action_do_action(ATK_ACTION(row), 0);
    g_object_unref(row);
    settle();
  }
  void press(guint keyval) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(pane_->view().get_window()->gobj()));
    e->key.keyval = keyval;
    e->key.hardware_keycode = static_cast<guint16>(keyval & 0xff);
    gtk_widget_event(GTK_WIDGET(pane_->view().gobj()), e);
    e->type = GDK_KEY_RELEASE;
    gtk_widget_event(GTK_WIDGET(pane_->view().gobj()), e);
    gdk_event_free(e);
    settle();
  }
  std::optional<std::string> selected() { return core::Container::global().get<SongSelection>().selectedId(); }
  LibraryFilters& filters() { return core::Container::global().get<LibraryFilters>(); }

  // The first widget below `root` of that type with that accessible name.
  template <class W = Gtk::Widget>
  static W* named(Gtk::Widget& root, const std::string& name) {
    if (auto* w = dynamic_cast<W*>(&root); w && widgets::accessibleName(root) == name) return w;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
      for (auto* child : container->get_children())
        if (auto* found = named<W>(*child, name)) return found;
    return nullptr;
  }
  // The first widget below `root` of that type.
  template <class W>
  static W* first(Gtk::Widget& root) {
    return qzv::testing::findWidget<W>(root);
  }
  void press(const std::string& name) {
    auto* button = named<Gtk::Button>(*window_, name);
    ASSERT_NE(button, nullptr) << name;
    button->clicked();
    settle();
  }
  // What the sqlite3 shell reads from the library file.
  std::string sqlite(const std::string& sql) {
    const std::string command = "sqlite3 '" + file_.string() + "' \"" + sql + "\"";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::filesystem::path file_;
  std::shared_ptr<database::LibraryDatabase> db_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<widgets::OverlayLayer> layer_;
  std::unique_ptr<Gtk::Box> column_;
  std::unique_ptr<LibraryHeaderControls> header_;
  std::unique_ptr<SongListPane> pane_;
  std::unique_ptr<fakes::SongActionFakes> fakes_;
  std::shared_ptr<fakes::SongListFakes> list_;
};

TEST_F(SongListPaneTest, RowsTapsKeysAndSearch) {
  // Only the rows in view are exposed, as buttons named by title and subtitle.
  EXPECT_GT(rows(), 3);
  EXPECT_LT(rows(), 20);
  EXPECT_EQ(rowName(0), "Song 00000, Artist");
  widgets::testing::expectEveryControlNamed(*window_);

  click(2);
  EXPECT_EQ(selected(), "s00002");
  EXPECT_TRUE(rowState(2, ATK_STATE_SELECTED));
  EXPECT_FALSE(rowState(1, ATK_STATE_SELECTED));

  press(GDK_KEY_Down);
  EXPECT_EQ(selected(), "s00003");
  press(GDK_KEY_End);
  EXPECT_EQ(selected(), "s09998");  // the last live song; archived ones are not listed
  EXPECT_EQ(rowName(rows() - 1), "Song 09998, Artist");  // the list followed
  press(GDK_KEY_Page_Up);
  const int page = songListPageSize(pane_->view().viewportHeight());
  // Row j of the list is song (j / 9) * 10 + j % 9: every tenth song is archived.
  const int j = 8999 - page;
  char expected[8];
  std::snprintf(expected, sizeof expected, "s%05d", (j / 9) * 10 + j % 9);
  EXPECT_EQ(selected(), std::string(expected));
  press(GDK_KEY_Home);
  EXPECT_EQ(selected(), "s00000");
  // A song selected just below the viewport glides into its centre (a far one was jumped to).
  const std::size_t next = pane_->view().rowsInView().second + 1;
  std::snprintf(expected, sizeof expected, "s%05d", static_cast<int>((next / 9) * 10 + next % 9));
  core::Container::global().get<SongSelection>().setSelectedSong(expected);
  EXPECT_TRUE(pane_->view().revealing());
  settleUntil([this] { return !pane_->view().revealing(); });
  EXPECT_FALSE(pane_->view().rowOutsideViewport(next));
  EXPECT_GT(pane_->view().adjustment()->get_value(), 0.0);

  // The search filters the rows; a search with no match says so.
  filters().filters(SongListScope::library).searchText.set("song 0424");
  settleUntil([this] { return rows() > 0 && rowName(0).rfind("Song 0424", 0) == 0; });
  EXPECT_EQ(rowName(0), "Song 04240, Artist");
  filters().filters(SongListScope::library).searchText.set("zzzzzz");
  settleUntil([this] { return !pane_->message().empty(); });
  EXPECT_EQ(pane_->message(), "No songs match your search and filters");
}

// A band's song the library does not hold is listed among the own songs as soon as its copy
// opens (the band copies' service reads it: here a reader that opens every copy).
TEST_F(SongListPaneTest, ABandCopyOfASongTheLibraryLacksIsListedOnceItOpens) {
  auto& watchers = core::Container::global().get<SongWatchers>();
  watchers.setBandCopyReader([](const database::BandSong& copy) -> std::optional<database::Song> {
    database::Song song;
    song.id = copy.songId;
    song.title = "A Band Song";
    song.artist = "Bandmates";
    song.updatedAt = copy.updatedAt;
    return song;
  });
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO bands (id, name) VALUES ('b1', 'The Band')");
    c.exec("INSERT INTO band_songs (id, band_id, song_id, payload, created_at, updated_at) "
           "VALUES ('copy-1', 'b1', 'only-in-the-band', 'sealed', 1, 1)");
  }));
  settleUntil([this] { return rows() > 0 && rowName(0).rfind("A Band Song, Bandmates", 0) == 0; });
  ASSERT_EQ(rowName(0), "A Band Song, Bandmates, Read-only band song") << "its row says it is the band's";
  click(0);
  EXPECT_EQ(selected(), "only-in-the-band");
  widgets::testing::RealPointer::park();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*window_);
  widgets::testing::saveScreen(shot, "song-list-band-copy");
  EXPECT_TRUE(widgets::testing::misplacedControls(*window_).empty());
}

// While the library only receives, the new-song button stays usable and tells assistive
// technology that a new song will be refused; the hint goes when the lock does.
TEST_F(SongListPaneTest, NewSongButtonSaysWhenTheLibraryOnlyReceives) {
  auto* newSong = named<Gtk::Button>(*window_, "New Song (Ctrl+N)");
  ASSERT_NE(newSong, nullptr);
  const auto hint = [](Gtk::Widget& w) {
    const char* d = atk_object_get_description(gtk_widget_get_accessible(w.gobj()));
    return std::string(d ? d : "");
  };
  EXPECT_EQ(hint(*newSong), "");
  auto& engine = core::Container::global().get<cloud::SyncEngineState>();
  press("Show row actions (stars, archive, delete)");  // the toolbar follows the lock from now on
  press("Hide row actions (stars, archive, delete)");
  settings::SyncState state;
  state.direction = settings::SyncDirection::receiveOnly;
  state.loaded = true;
  engine.state.set(state);
  settle();
  EXPECT_EQ(hint(*newSong), receiveOnlyLockMessage(cloud::ReceiveOnlyLock::createSong, *widgets::catalogOf(*newSong)));
  EXPECT_NE(hint(*newSong), "");
  EXPECT_TRUE(newSong->get_sensitive());
  state.direction = settings::SyncDirection::bidirectional;
  engine.state.set(state);
  settle();
  EXPECT_EQ(hint(*newSong), "");
}

// The empty library's card: its ways in stacked at the card's width, with icons from 200 px on;
// the import shows only where the program has an importer.
TEST_F(SongListPaneTest, EmptyLibraryPlaceholderByWidth) {
  int imports = 0;
  list_->import = [&] { ++imports; };
  EmptyLibraryPlaceholder placeholder(core::Container::global());
  placeholder.refresh();
  Gtk::Window window;
  window.set_default_size(320, 400);
  window.add(placeholder);
  window.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(window);
  EXPECT_EQ(placeholder.title(), "Your library has no songs yet");
  EXPECT_FALSE(placeholder.compact());
  ASSERT_TRUE(placeholder.importButton().get_visible());
  EXPECT_TRUE(placeholder.importButton().get_image()->get_visible());
  EXPECT_TRUE(placeholder.newSongButton().get_image()->get_visible());
  EXPECT_EQ(placeholder.importButton().get_allocated_width(), placeholder.newSongButton().get_allocated_width());
  placeholder.importButton().clicked();
  EXPECT_EQ(imports, 1);
  window.resize(180, 400);
  settleUntil([&] { return placeholder.compact(); });
  EXPECT_TRUE(placeholder.compact());
  EXPECT_FALSE(placeholder.importButton().get_image()->get_visible());
  EXPECT_FALSE(placeholder.newSongButton().get_image()->get_visible());
}

TEST_F(SongListPaneTest, HiddenSelectedSongClearsTheFilters) {
  auto& f = filters().filters(SongListScope::library);
  f.searchText.set("song 0005");
  f.minRating.set(3);  // no song is rated
  settleUntil([this] { return !pane_->message().empty(); });
  // Selecting a song the filters hide (from elsewhere) clears them and says so.
  core::Container::global().get<SongSelection>().setSelectedSong("s07777");
  settleUntil([&] { return f.searchText.state().empty(); });
  EXPECT_EQ(f.searchText.state(), "");
  EXPECT_EQ(f.minRating.state(), 0);
  EXPECT_EQ(layer_->snackBarText(), "Filters cleared to show the selected song");
  // The list brings the selected row into view once it settles.
  auto shown = [this] {
    for (int i = 0; i < rows(); ++i)
      if (rowName(i) == "Song 07777, Artist") return rowState(i, ATK_STATE_SELECTED);
    return false;
  };
  settleUntil(shown);
  EXPECT_TRUE(shown());

  // An archived song opens the archived view.
  core::Container::global().get<SongSelection>().setSelectedSong("s00009");
  settleUntil([this] { return filters().filters(SongListScope::library).archivedView.state(); });
  EXPECT_TRUE(filters().filters(SongListScope::library).archivedView.state());

  // The trash view with nothing deleted.
  filters().setTrashView(true);
  settleUntil([this] { return !pane_->message().empty(); });
  EXPECT_EQ(pane_->message(), "The trash is empty");
}

TEST_F(SongListPaneTest, EditModeStarsSelectionBarAndViewBanner) {
  widgets::testing::expectEveryControlNamed(*window_);
  const std::string contentTime = sqlite("SELECT content_modified_at FROM songs WHERE id = 's00000'");
  // Edit mode: each row's stars become an adjustable element.
  press("Show row actions (stars, archive, delete)");
  AtkObject* stars = child(1);
  ASSERT_EQ(atk_object_get_role(stars), ATK_ROLE_SLIDER);
  EXPECT_EQ(std::string(atk_object_get_name(stars)), "Rating");
  ASSERT_EQ(atk_action_get_name(ATK_ACTION(stars), 0), std::string("increase"));
  atk_action_do_action(ATK_ACTION(stars), 0);
  g_object_unref(stars);
  settleUntil([this] { return sqlite("SELECT rating FROM songs WHERE id = 's00000'") == "1"; });
  EXPECT_EQ(sqlite("SELECT rating FROM songs WHERE id = 's00000'"), "1");
  stars = child(1);
  atk_value_set_value(ATK_VALUE(stars), 4);
  g_object_unref(stars);
  settleUntil([this] { return sqlite("SELECT rating FROM songs WHERE id = 's00000'") == "4"; });
  EXPECT_EQ(sqlite("SELECT rating FROM songs WHERE id = 's00000'"), "4");
  // The last-modified order stays: the content time is not touched.
  EXPECT_EQ(sqlite("SELECT content_modified_at FROM songs WHERE id = 's00000'"), contentTime);
  widgets::testing::expectEveryControlNamed(*window_);
  press("Hide row actions (stars, archive, delete)");

  // Selection mode: select all, archive them, undo.
  press("Select songs");
  EXPECT_NE(named(*window_, "0 selected"), nullptr);
  press("Select all");
  EXPECT_EQ(core::Container::global().get<SongListModes>().selection.state().ids.size(), 9000u);
  press("Archive");
  settleUntil([this] { return layer_->snackBarText() == "9000 songs archived"; });
  EXPECT_EQ(layer_->snackBarText(), "9000 songs archived");
  EXPECT_EQ(sqlite("SELECT count(*) FROM songs WHERE archived_at IS NOT NULL"), "10000");
  EXPECT_EQ(sqlite("SELECT count(*) FROM sync_change_logs WHERE record_id = '__bulk__' AND operation = 'bulk_archive_by_ids'"),
            "1");
  EXPECT_TRUE(core::Container::global().get<SongListModes>().selection.state().ids.empty());
  settleUntil([this] { return pane_->message() == "Your library has no songs yet"; });
  press("Undo");
  settleUntil([this] { return sqlite("SELECT count(*) FROM songs WHERE archived_at IS NOT NULL") == "1000"; });
  EXPECT_EQ(sqlite("SELECT count(*) FROM songs WHERE archived_at IS NOT NULL"), "1000");
  // A checked row drags the selection, an unchecked one itself.
  settleUntil([this] { return pane_->view().songs() && pane_->view().songs()->size() == 9000; });
  core::Container::global().get<SongListModes>().selection.selectExactly({"s00001", "s00003"});
  EXPECT_EQ(pane_->view().dragPayload(1), widgets::encodeDragData(widgets::SongDragData{{"s00001", "s00003"}}));
  EXPECT_EQ(pane_->view().dragPayload(0), widgets::encodeDragData(widgets::SongDragData{{"s00000"}}));
  core::Container::global().get<SongListModes>().selection.clear();
  press("Done selecting");

  // The set-list chip: without set lists its menu holds only the clear item; a chosen set list
  // filters the list here (no run to start in this test) and names the chip.
  auto* chip = named<SetlistFilterChip>(*window_, "Show only the songs of one setlist, in setlist order \u2014 and start it");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->menu(), (SetlistMenu{true, {}}));
  chip->chooseSetlist("gig");
  EXPECT_EQ(filters().setlistFilter().state(), std::optional<std::string>("gig"));
  EXPECT_EQ(widgets::accessibleName(*chip), "Show only the songs of one setlist, in setlist order \u2014 and start it: ");
  chip->chooseClear();
  EXPECT_FALSE(filters().setlistFilter().state());

  // The archive view and its banner; the banner's button goes back to the list.
  press("Active songs");
  settleUntil([this] { return named(*window_, "Showing archived songs") != nullptr; });
  auto* banner = named(*window_, "Showing archived songs");
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->get_visible());
  settleUntil([this] { return rowName(0) == "Song 00009, Artist"; });
  EXPECT_EQ(rowName(0), "Song 00009, Artist");
  press("Back to the library");
  EXPECT_FALSE(banner->get_visible());
  EXPECT_FALSE(filters().filters(SongListScope::library).archivedView.state());
}

// The selection bar's layout menu lists the saved display layouts and applies the chosen one to
// the selected songs, one bulk write with one outbox row; without saved layouts it is not offered.
TEST_F(SongListPaneTest, SelectionBarAppliesASavedLayout) {
  auto& c = core::Container::global();
  list_->layouts = [this] {
    return db_->watch<std::vector<database::DisplayLayout>>({"display_layouts"}, [](Connection& db) {
      return database::select<database::DisplayLayout>(db, database::Where{"deleted_at IS NULL", {}}, "created_at");
    });
  };
  fakes_->rules->defaults = [](const chordpro::DisplaySettings&, int capo, const std::optional<std::string>&) {
        return "{\"capo\":" + std::to_string(capo) + "}";
      };
  SelectionActionBar bar(core::Container::global());
  column_->pack_start(bar, false, false);
  auto& modes = c.get<SongListModes>();
  modes.selectionMode.set(true);
  modes.selection.selectExactly({"s00001", "s00002"});
  settle();
  auto* menu = named<Gtk::MenuButton>(bar, "Apply layout");
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->get_visible());  // no saved layout yet
  core::runUntilComplete(db_->run([](Connection& db) {
    db.exec("INSERT INTO display_layouts (id, name, settings_json, created_at) VALUES ('l1', 'Stage', '{}', 1)");
  }));
  settleUntil([&] { return menu->get_visible(); });
  ASSERT_EQ(bar.layouts().size(), 1u);
  bar.applyLayoutToSelected(bar.layouts().front());
  settleUntil([this] { return !layer_->snackBarText().empty(); });
  EXPECT_EQ(layer_->snackBarText(), "Layout \u201cStage\u201d applied to 2 songs");
  EXPECT_EQ(sqlite("SELECT count(*) FROM songs WHERE json_extract(display_settings, '$.capo') = 0"), "2");
  EXPECT_EQ(sqlite("SELECT count(*) FROM sync_change_logs WHERE record_id = '__bulk__' AND "
                   "operation = 'bulk_apply_display_settings_by_ids'"),
            "1");
  EXPECT_EQ(modes.selection.state().ids.size(), 2u);  // the selection stays
  modes.selection.clear();
  modes.selectionMode.set(false);
  column_->remove(bar);
}

TEST_F(SongListPaneTest, TagDialogsAndTheActiveFilterRow) {
  auto& flag = core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kTagsEnabled);
  core::runUntilComplete(flag.set(true));
  TagsDao tags(*db_);
  const std::string rock = core::runUntilComplete(tags.createTag("Rock"));
  core::runUntilComplete(tags.addTagToSongs({"s00000", "s00001"}, rock));

  // Filter mode: a tap includes the tag; the list and the row of active filters follow.
  TagDialog dialog(core::Container::global(), *window_, std::nullopt, SongListScope::library);
  settleUntil([&] { return named<Gtk::Button>(dialog, "Rock") != nullptr; });
  // The chips may take the height of the window the dialog opens over, less the dialog's own rows,
  // and never less than 96 (the window is 600 high; at 300 the floor holds).
  ASSERT_NE(first<Gtk::ScrolledWindow>(dialog), nullptr);
  EXPECT_EQ(first<Gtk::ScrolledWindow>(dialog)->get_max_content_height(), window_->get_allocated_height() - 290);
  window_->resize(360, 300);
  settleUntil([&] { return window_->get_allocated_height() < 400; });
  {
    TagDialog low(core::Container::global(), *window_, std::nullopt, SongListScope::library);
    EXPECT_EQ(first<Gtk::ScrolledWindow>(low)->get_max_content_height(), 96);
  }
  window_->resize(360, 600);
  widgets::testing::expectEveryControlNamed(dialog);
  named<Gtk::Button>(dialog, "Rock")->clicked();
  settle();
  EXPECT_EQ(filters().filters(SongListScope::library).tagFilter.state().at(rock), settings::TagFilterMode::include);
  settleUntil([this] { return rows() == 2; });
  EXPECT_EQ(rows(), 2);
  settleUntil([this] { return named<Gtk::Button>(*window_, "Clear Rock") != nullptr; });
  // The active chips sit in a strip that takes the rest of the row.
  auto* bar = first<ActiveTagFilterBar>(*window_);
  ASSERT_NE(bar, nullptr);
  settleUntil([&] { return bar->strip().get_allocated_width() > 1; });
  EXPECT_TRUE(bar->strip().get_visible());
  Gtk::Allocation strip = bar->strip().get_allocation(), row = bar->get_allocation();
  EXPECT_GE(strip.get_x() + strip.get_width(), row.get_x() + row.get_width() - 2);  // to the row's end, but its border
  EXPECT_GT(strip.get_width(), row.get_width() / 3);
  press("Clear Rock");  // the chip's close button takes it out of the filter
  EXPECT_TRUE(filters().filters(SongListScope::library).tagFilter.state().empty());
  settleUntil([&] { return !bar->strip().get_visible(); });
  EXPECT_FALSE(bar->strip().get_visible());  // nothing filters: no strip

  // Typed names: split, trimmed, repeats dropped; in filter mode they are not filtered by.
  dialog.field().set_text("Live; live, Ballad,,");
  dialog.addTagsFromText();
  settleUntil([&] { return core::runUntilComplete(tags.liveTags()).size() == 3; });
  const auto all = core::runUntilComplete(tags.liveTags());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "Ballad");
  EXPECT_EQ(all[1].name, "Live");
  EXPECT_TRUE(filters().filters(SongListScope::library).tagFilter.state().empty());

  // Song mode: typed names are linked to the song at once.
  TagDialog songDialog(core::Container::global(), *window_, std::string("s00005"), SongListScope::library);
  songDialog.field().set_text("Rock");
  songDialog.addTagsFromText();
  settleUntil([&] { return core::runUntilComplete(tags.tagIdsOfSong("s00005")).contains(rock); });
  EXPECT_EQ(core::runUntilComplete(tags.tagIdsOfSong("s00005")), std::set<std::string>{rock});

  // Bulk: some, then all, then none.
  BulkTagDialog bulk(core::Container::global(), *window_, {"s00000", "s00001", "s00002"});
  settleUntil([&] { return named<Gtk::Button>(bulk, "\u2212 Rock") != nullptr; });
  ASSERT_NE(named<Gtk::Button>(bulk, "\u2212 Rock"), nullptr);
  bulk.tapTag(rock);
  // A second tap while the first is written does nothing (a loaded machine may finish the write
  // before the tap returns: then there is no second tap to ignore).
  if (bulk.busy()) bulk.tapTag(rock);
  settleUntil([&] { return named<Gtk::Button>(bulk, "\u2713 Rock") != nullptr; });
  EXPECT_EQ(core::runUntilComplete(tags.linkCountsOf({"s00000", "s00001", "s00002"})).at(rock), 3);
  bulk.tapTag(rock);
  settleUntil([&] { return !core::runUntilComplete(tags.linkCountsOf({"s00000", "s00001", "s00002"})).contains(rock); });
  EXPECT_FALSE(core::runUntilComplete(tags.linkCountsOf({"s00000", "s00001", "s00002"})).contains(rock));
}

// The strip's content is drawn in full up to 88 % of its width, then fades out to the edge.
TEST_F(SongListPaneTest, TheActiveFilterStripFadesOutTowardsItsRightEdge) {
  Gtk::OffscreenWindow offscreen;
  FadingChipStrip strip;
  Gtk::DrawingArea solid;
  solid.set_size_request(600, 20);
  solid.signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgba(0.2, 0.4, 0.6, 1);
    cr->paint();
    return true;
  });
  strip.chips().pack_start(solid, false, false);
  strip.set_size_request(250, 20);
  offscreen.add(strip);
  offscreen.show_all();
  settleUntil([&] { return strip.get_allocated_width() >= 250; });
  const int width = strip.get_allocated_width();
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, strip.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(strip.gobj()), cr->cobj());
  surface->flush();
  auto alpha = [&](double share) {
    const int x = std::min(width - 1, static_cast<int>(share * width));
    return static_cast<int>(surface->get_data()[4 * surface->get_stride() + 4 * x + 3]);
  };
  EXPECT_EQ(alpha(0.1), 255);
  EXPECT_EQ(alpha(0.86), 255);
  EXPECT_NEAR(alpha(0.94), 128, 16);  // half way through the fade
  EXPECT_LT(alpha(0.999), 16);
}

// The header chips share one style sheet of the theme: active in the primary colour, red in the
// trash view, the highest surface container while hovered.
// The header's reset empties the search, rating, colour-mark and set-list filters and stops the
// running set list, unless this device follows a live session it does not lead; the views stay.
TEST_F(SongListPaneTest, HeaderResetStopsTheRunningSetlistUnlessFollowing) {
  int stops = 0;
  bool following = false;
  list_->stop = [&] { ++stops; };
  list_->following = [&] { return following; };
  auto& f = filters().filters(SongListScope::library);
  const auto filtered = [&] {
    f.searchText.set("song");
    f.minRating.set(3);
    f.workflowStatus.set(2);
    filters().setlistFilter().set("set1");
    filters().setArchivedView(true);
  };
  filtered();
  press("Clear the search box, rating and tag filters");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(f.searchText.state(), "");
  EXPECT_EQ(f.minRating.state(), 0);
  EXPECT_EQ(f.workflowStatus.state(), 0);
  EXPECT_FALSE(filters().setlistFilter().state());
  EXPECT_TRUE(f.archivedView.state());
  following = true;
  filtered();
  press("Clear the search box, rating and tag filters");
  EXPECT_EQ(stops, 1);  // only the filter goes
  EXPECT_FALSE(filters().setlistFilter().state());
  list_->stop = nullptr;
  list_->following = nullptr;
  filters().setArchivedView(false);
}

TEST_F(SongListPaneTest, HeaderChipsByState) {
  const auto& theme = widgets::themeService().current();
  const std::string css = widgets::headerChipCss(theme);
  EXPECT_NE(css.find("button.qzv-header-chip.active"), std::string::npos);
  EXPECT_NE(css.find(core::cssColor(theme.scheme.primary)), std::string::npos);
  EXPECT_NE(css.find(core::cssColor(theme.scheme.surfaceContainerHighest)), std::string::npos);
  ArchiveToggleButton archive([] {}, "Hide archived", "Show archived");
  archive.setActive(true);
  EXPECT_TRUE(archive.get_style_context()->has_class("active"));
  archive.setActive(false);
  EXPECT_FALSE(archive.get_style_context()->has_class("active"));
  EXPECT_TRUE(archive.get_style_context()->has_class("qzv-header-chip"));
  press("Active songs");  // the list view button goes to the archive and takes the active look
  auto* view = named<Gtk::Button>(*window_, "Archived songs");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->get_style_context()->has_class("active"));
  filters().setArchivedView(false);
  // Both flags on show the trash look; a caller's label stands in for the catalog's.
  int taps = 0;
  ListViewButton button([&] { ++taps; }, {.archived = "In the archive"});
  button.setView(true, true);
  EXPECT_EQ(button.label(), "Deleted songs");
  EXPECT_TRUE(button.get_style_context()->has_class("trash"));
  button.setView(true, false);
  EXPECT_EQ(button.label(), "In the archive");
  EXPECT_TRUE(button.get_style_context()->has_class("active"));
  button.setView(false, false);
  EXPECT_FALSE(button.get_style_context()->has_class("active") || button.get_style_context()->has_class("trash"));
  button.clicked();
  EXPECT_EQ(taps, 1);
}

// The chips: marks and names by state, the colour dot only for a readable colour, close buttons
// only with their action, and an action chip's long label kept on one shortened line.
TEST_F(SongListPaneTest, TagChipsByTheirState) {
  int taps = 0, closes = 0;
  Tag red;
  red.id = "t1";
  red.name = "Red";
  red.color = "#ff0000";
  Tag unreadable = red;
  unreadable.color = "zz";
  TagChip automatic("Sheet", std::nullopt, nullptr, settings::TagFilterMode::include);
  TagChip excluded("Live", std::nullopt, [&] { ++closes; }, settings::TagFilterMode::exclude, "Clear");
  BulkTagChip some(red, BulkTagState::some, [&] { ++taps; });
  BulkTagChip none(red, BulkTagState::none, [&] { ++taps; });
  BulkTagChip noColour(unreadable, BulkTagState::none, [&] { ++taps; });
  TagFilterChip filter(red, std::nullopt, [&] { ++taps; }, [&] { ++closes; }, "Delete");
  TagActionChip action(std::string(200, 'x'), [&] { ++taps; }, "Filter Tags");
  EXPECT_EQ(widgets::accessibleName(automatic.body()), "+ Sheet");
  EXPECT_EQ(automatic.closeButton(), nullptr);
  EXPECT_EQ(widgets::accessibleName(excluded.body()), "\u2212 Live");
  ASSERT_NE(excluded.closeButton(), nullptr);
  EXPECT_EQ(widgets::accessibleName(*excluded.closeButton()), "Clear Live");
  EXPECT_EQ(widgets::accessibleName(some.body()), "\u2212 Red");
  EXPECT_FALSE(some.hasDot());
  EXPECT_TRUE(none.hasDot());
  EXPECT_FALSE(noColour.hasDot());
  EXPECT_TRUE(filter.hasDot());
  ASSERT_NE(filter.closeButton(), nullptr);
  EXPECT_EQ(widgets::accessibleName(*filter.closeButton()), "Delete Red");
  EXPECT_EQ(action.label().get_ellipsize(), Pango::ELLIPSIZE_END);
  filter.body().clicked();
  filter.closeButton()->clicked();
  excluded.body().clicked();  // the body of a tag chip does not react
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(closes, 1);
}

// A song's tag strip and the tag dialog follow the tags table: a tag made elsewhere shows at once,
// a song's tag chip's remove button takes it off the song, and the strip goes with the tags feature.
TEST_F(SongListPaneTest, SongTagStripFollowsTheTags) {
  auto& flag = core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kTagsEnabled);
  core::runUntilComplete(flag.set(true));
  TagsDao tags(*db_);
  const std::string rock = core::runUntilComplete(tags.createTag("Rock"));
  core::runUntilComplete(tags.addTagToSong("s00003", rock));
  core::runUntilComplete(db_->run([](Connection& c) { c.exec("UPDATE songs SET song_content_kind = 'sheet' WHERE id = 's00003'"); }));
  SongTagStrip strip(core::Container::global(), "s00003");
  column_->pack_start(strip, false, false);
  strip.show();
  settleUntil([&] { return named<Gtk::Button>(strip, "Rock") && named<Gtk::Button>(strip, "+ Sheet"); });
  ASSERT_NE(named<Gtk::Button>(strip, "Rock"), nullptr);
  ASSERT_NE(named<Gtk::Button>(strip, "+ Sheet"), nullptr);  // automatic: a sheet song, nothing to remove
  EXPECT_EQ(named<Gtk::Button>(strip, "Remove Sheet"), nullptr);
  ASSERT_NE(named<Gtk::Button>(strip, "Assign Tags"), nullptr);
  widgets::testing::expectEveryControlNamed(strip);

  TagDialog dialog(core::Container::global(), *window_, std::nullopt, SongListScope::library);
  settleUntil([&] { return named<Gtk::Button>(dialog, "Rock") != nullptr; });
  core::runUntilComplete(tags.createTag("Jazz"));  // made elsewhere: no reload
  settleUntil([&] { return named<Gtk::Button>(dialog, "Jazz") != nullptr; });
  EXPECT_NE(named<Gtk::Button>(dialog, "Jazz"), nullptr);

  named<Gtk::Button>(strip, "Remove Rock")->clicked();
  settleUntil([&] { return named<Gtk::Button>(strip, "Rock") == nullptr; });
  EXPECT_EQ(named<Gtk::Button>(strip, "Rock"), nullptr);
  EXPECT_TRUE(core::runUntilComplete(tags.tagIdsOfSong("s00003")).empty());
  EXPECT_EQ(sqlite("SELECT count(*) FROM tags WHERE deleted_at IS NULL"), "2");  // the tag itself stays

  core::runUntilComplete(flag.set(false));
  settle();
  EXPECT_FALSE(strip.get_visible());
  column_->remove(strip);
}

TEST_F(SongListPaneTest, CompactFieldsCommitOnEnterOnly) {
  std::vector<std::chrono::seconds> durations;
  DurationField duration("Play time", std::chrono::seconds(65), "m:ss", "", [&](auto d) { durations.push_back(d); });
  std::vector<std::optional<std::string>> keys;
  KeyNameField key("Key", std::string("G"), "", [&](auto k) { keys.push_back(k); });
  std::vector<int> numbers;
  WholeNumberField number("Count", 5, "", [&](int n) { numbers.push_back(n); });
  PasswordField password("Password", true, nullptr);
  int edits = 0, submits = 0, leaves = 0;
  LabelledTimeField loopStart("Loop start", {.changed = [&] { ++edits; },
                                             .submitted = [&] { ++submits; },
                                             .focusLost = [&] { ++leaves; }});
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&duration, &key, &number, &password, &loopStart})
    box.pack_start(*w);
  Gtk::Window window;
  window.add(box);
  window.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(window);
  // The time field: its label above a text box that hints minutes, seconds and tenths.
  EXPECT_EQ(loopStart.entry().get_placeholder_text(), "0:00.0");
  EXPECT_EQ(loopStart.get_orientation(), Gtk::ORIENTATION_VERTICAL);
  EXPECT_EQ(loopStart.get_spacing(), 2);
  EXPECT_EQ(widgets::accessibleName(loopStart.entry()), "Loop start");
  // Its owner reads the time: the field only says that it was edited, submitted or left.
  loopStart.entry().set_text("1:02.5");
  loopStart.entry().activate();
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(loopStart.entry().get_text(), "1:02.5");
  // The looks: the time field's small bold label over an outlined box with 8 px inside; the
  // committing fields filled, 28 px high with 8 px at the sides; a key that is not one is marked.
  const auto paddingOf = [](Gtk::Widget& w) { return w.get_style_context()->get_padding(w.get_state_flags()); };
  const auto labelStyle = loopStart.label().get_style_context();
  const auto labelFont = labelStyle->get_font(labelStyle->get_state());
  EXPECT_EQ(labelFont.get_size(), 11 * PANGO_SCALE * 3 / 4);  // 11 px, in points
  EXPECT_EQ(labelFont.get_weight(), Pango::WEIGHT_SEMIBOLD);
  const auto timePadding = paddingOf(loopStart.entry());
  EXPECT_EQ(timePadding.get_left(), 8);
  EXPECT_EQ(timePadding.get_top(), 8);
  EXPECT_EQ(loopStart.entry().get_style_context()->get_border(loopStart.entry().get_state_flags()).get_left(), 1);
  const auto fieldPadding = paddingOf(duration.entry());
  EXPECT_EQ(fieldPadding.get_left(), 8);
  EXPECT_EQ(fieldPadding.get_top(), 6);
  EXPECT_GE(duration.entry().get_allocated_height(), 28);
  const std::string fieldCss = compactFieldCss(widgets::themeService().current());
  EXPECT_NE(fieldCss.find("entry.qzv-compact-field:focus { box-shadow: inset 0 0 0 1.5px " +
                          core::cssColor(widgets::themeService().current().scheme.primary)),
            std::string::npos);
  EXPECT_NE(fieldCss.find("qzv-key-field.invalid:focus { box-shadow: inset 0 0 0 1.5px " +
                          core::cssColor(widgets::themeService().current().scheme.error)),
            std::string::npos);

  duration.entry().set_text("2:75");
  EXPECT_TRUE(durations.empty());  // typing commits nothing
  duration.entry().activate();
  EXPECT_EQ(durations, std::vector<std::chrono::seconds>{std::chrono::seconds(179)});
  EXPECT_EQ(duration.entry().get_text(), "2:59");
  duration.entry().set_text("4:00:00");
  duration.entry().activate();
  EXPECT_EQ(duration.entry().get_text(), "2:59");  // not a duration: the value is shown again
  EXPECT_EQ(durations.size(), 1u);

  key.entry().set_text("bb");
  key.entry().activate();
  key.entry().set_text("H");
  key.entry().activate();
  EXPECT_TRUE(key.invalid());
  EXPECT_TRUE(key.entry().get_style_context()->has_class("invalid"));
  EXPECT_EQ(key.entry().get_tooltip_text(), "Not a key: use a letter A to G, then # or b, then m for minor");
  key.entry().set_text("");
  EXPECT_FALSE(key.invalid());
  key.entry().activate();
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{std::string("Bb"), std::nullopt}));

  number.entry().set_text("1200");
  number.entry().activate();
  EXPECT_EQ(number.entry().get_text(), "999");
  EXPECT_EQ(numbers, std::vector<int>{999});

  EXPECT_TRUE(password.obscured());
  password.toggle().clicked();
  EXPECT_FALSE(password.obscured());
  EXPECT_EQ(widgets::accessibleName(password.toggle()), "Hide password");
}

// A disabled toolbar button takes no room in theater mode unless it is marked to stay.
TEST_F(SongListPaneTest, ToolbarButtonsInTheaterMode) {
  int pressed = 0;
  widgets::ToolbarIconButton steps("", "Transposition", [&] { ++pressed; });
  steps.setText("+2");
  widgets::ToolbarIconButton print("document-print-symbolic", "Print", [&] { ++pressed; });
  print.setEnabled(false);
  widgets::ToolbarIconButton download("folder-download-symbolic", "Download", [&] { ++pressed; });
  download.setEnabled(false);
  download.setStaysInTheater(true);
  Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL);
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&steps, &print, &download}) box.pack_start(*w);
  Gtk::Window window;
  window.add(box);
  window.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(window);
  steps.clicked();
  EXPECT_EQ(pressed, 1);
  print.clicked();  // disabled: nothing runs
  EXPECT_EQ(pressed, 1);
  core::Container::global().get<core::TheaterMode>().set(true);
  EXPECT_FALSE(print.get_visible());
  EXPECT_TRUE(download.get_visible());
  EXPECT_TRUE(steps.get_visible());
  core::Container::global().get<core::TheaterMode>().set(false);
  EXPECT_TRUE(print.get_visible());
}

// The sort chip opens the select menu under itself: one 48-pixel item per field, the check mark
// only on the current field (none when the current value is not offered, the chip then naming the
// first field); choosing an item gives its value, dismissing gives nothing.
TEST_F(SongListPaneTest, SortChipOpensTheSelectMenu) {
  std::vector<int> chosen;
  SortControl sort([&](int v) { chosen.push_back(v); }, [] {});
  sort.show(std::vector<SortControl::Option>{{"Title", SongSortField::title}, {"Artist", SongSortField::artist}},
            SongSortField::artist, true);
  Gtk::Window window;
  window.add(sort);
  window.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(window);
  EXPECT_EQ(sort.fieldLabel(), "Artist");
  auto checked = [&] {
    std::vector<bool> out;
    for (auto* child : sort.menu().get_children()) {
      int width = 0, height = 0;
      child->get_size_request(width, height);
      EXPECT_EQ(height, 48);
      auto* row = dynamic_cast<Gtk::Box*>(dynamic_cast<Gtk::Bin*>(child)->get_child());
      auto* check = dynamic_cast<Gtk::Image*>(row->get_children().front());
      out.push_back(check->get_storage_type() != Gtk::IMAGE_EMPTY);
    }
    return out;
  };
  EXPECT_EQ(checked(), (std::vector<bool>{false, true}));
  sort.chip().clicked();
  settle();
  EXPECT_TRUE(sort.menu().get_visible());
  sort.menu().popdown();  // dismissed: nothing chosen
  settle();
  EXPECT_TRUE(chosen.empty());
  dynamic_cast<Gtk::MenuItem*>(sort.menu().get_children().front())->activate();
  EXPECT_EQ(chosen, std::vector<int>{static_cast<int>(SongSortField::title)});
  sort.show(std::vector<SortControl::Option>{{"Title", SongSortField::title}}, SongSortField::lastModified, true);
  EXPECT_EQ(sort.fieldLabel(), "Title");
  EXPECT_EQ(checked(), std::vector<bool>{false});
}

// The icon colour is part of what the centre shows (a change cross-fades); a picture file is drawn
// in that colour instead of the icon; the caller's background replaces the computed one while enabled.
TEST_F(SongListPaneTest, ToolbarButtonTakesAnIconColourAPictureAndABackground) {
  widgets::ToolbarIconButton button("media-playback-start-symbolic", "Play", [] {});
  Gtk::Window window;
  window.add(button);
  window.show_all();
  settle();
  EXPECT_EQ(button.contentIdentity().rfind("icon:media-playback-start-symbolic-", 0), 0u) << button.contentIdentity();
  button.setIconColor(0xFFFF0000);
  EXPECT_EQ(button.contentIdentity(), "icon:media-playback-start-symbolic-FFFF0000");

  const auto svg = file_.parent_path() / "beat.svg";
  std::FILE* f = std::fopen(svg.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16'/></svg>", f);
  std::fclose(f);
  auto shownImage = [&]() -> Gtk::Image* {
    Gtk::Image* shown = nullptr;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* image = dynamic_cast<Gtk::Image*>(&w); image && image->get_child_visible() && image->get_visible())
        shown = image;
      if (auto* c = dynamic_cast<Gtk::Stack*>(&w)) return walk(*c->get_visible_child());
      if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : c->get_children()) walk(*child);
    };
    walk(button);
    return shown;
  };
  button.setAsset(svg.string());
  EXPECT_EQ(button.contentIdentity(), "asset:" + svg.string() + "-FFFF0000");
  Gtk::Image* image = shownImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->get_storage_type(), Gtk::IMAGE_PIXBUF);
  const auto picture = image->get_pixbuf();
  const guint8* p = picture->get_pixels() + 7 * picture->get_rowstride() + 7 * picture->get_n_channels();
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 0, 0, 255}));  // black drawn red
  button.setAsset("/nowhere/metronome.svg");  // unreadable: the icon stays
  image = shownImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->get_storage_type(), Gtk::IMAGE_ICON_NAME);

  const std::string flash = core::cssColor(0xFF123456);
  button.setBackground(0xFF123456);
  EXPECT_NE(button.lookCss().find("button:hover { background-color: " + flash), std::string::npos) << button.lookCss();
  EXPECT_EQ(button.lookCss().find("button:disabled { background-color: " + flash), std::string::npos);
  button.setBackground(std::nullopt);
  EXPECT_EQ(button.lookCss().find(flash), std::string::npos);
}

TEST_F(SongListPaneTest, SongPickerListAndHeader) {
  std::vector<Song> songs(3);
  songs[0].id = "a";
  songs[0].title = "Blackbird";
  songs[0].artist = "  ";
  songs[1].id = "b";
  songs[1].title = "";
  songs[1].artist = "The Band";
  songs[2].id = "c";
  songs[2].title = "Yesterday";
  songs[2].artist = "Beatles";
  std::optional<std::string> picked;
  SongPickerList picker(songs, [&](const Song& s) { picked = s.id; });
  EXPECT_EQ(picker.shownCount(), 3u);
  picker.search().set_text("   ");
  settle();
  EXPECT_EQ(picker.shownCount(), 3u);  // blanks show every song
  picker.search().set_text("BEAT");
  settleUntil([&] { return picker.shownCount() == 1; });
  ASSERT_EQ(picker.shownCount(), 1u);
  picker.pick(0);
  EXPECT_EQ(picked, "c");
  picker.search().set_text("zzz");
  settleUntil([&] { return picker.shownCount() == 0; });

  // The header works on the main list's filters while filters are not kept per tab.
  core::Notifier<bool> selecting{false};
  SongIdSelection chosen;
  SongPickerHeader header(core::Container::global(), selecting, chosen);
  Gtk::Window window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  box.pack_start(picker);
  box.pack_start(header);
  window.add(box);
  window.show_all();
  settle();
  widgets::testing::expectEveryControlNamed(window);
  header.search().set_text("yest");
  settleUntil([&] { return filters().filters(SongListScope::library).searchText.state() == "yest"; });
  EXPECT_EQ(filters().filters(SongListScope::library).searchText.state(), "yest");
  filters().filters(SongListScope::library).searchText.set("other");
  settle();
  EXPECT_EQ(header.search().get_text(), "other");  // the field follows a change made elsewhere
  header.tapSort(SongSortField::lastModified);
  EXPECT_EQ(filters().sort(SongListScope::library).state(), (SongSortState{SongSortField::lastModified, false}));
  header.tapSort(SongSortField::lastModified);
  EXPECT_EQ(filters().sort(SongListScope::library).state(), (SongSortState{SongSortField::lastModified, true}));
  // The sort row's chips: the order in use shows its direction; the others show none.
  auto* modified = named<widgets::SortOrderChip>(window, "Modified");
  auto* title = named<widgets::SortOrderChip>(window, "Title");
  ASSERT_TRUE(modified && title);
  EXPECT_TRUE(modified->active() && modified->arrowShown());
  EXPECT_FALSE(title->active() || title->arrowShown());
  title->clicked();
  EXPECT_EQ(filters().sort(SongListScope::library).state().field, SongSortField::title);
  EXPECT_TRUE(title->active() && !modified->active());
  // The colour-mark filter shows while colour marks are on; the shown mark picked again clears it.
  auto* redMark = named<Gtk::ToggleButton>(header, "Filter by workflow status 1");
  ASSERT_NE(redMark, nullptr);
  EXPECT_FALSE(redMark->is_visible());
  auto& marksOn = core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kWorkflowStatusEnabled);
  core::runUntilComplete(marksOn.set(true));
  settle();
  EXPECT_TRUE(redMark->is_visible());
  redMark->clicked();
  EXPECT_EQ(filters().filters(SongListScope::library).workflowStatus.state(), 1);
  filters().setArchivedView(true);
  filters().filters(SongListScope::library).minRating.set(3);
  header.reset();
  EXPECT_EQ(filters().filters(SongListScope::library).minRating.state(), 0);
  EXPECT_EQ(filters().filters(SongListScope::library).workflowStatus.state(), 0);
  EXPECT_FALSE(redMark->get_active());
  EXPECT_TRUE(filters().filters(SongListScope::library).archivedView.state());  // the view stays
  chosen.toggle("a");
  selecting.set(true);
  selecting.set(false);
  EXPECT_EQ(chosen.state().ids.size(), 1u);  // only the header's switch clears the selection
}

// The title line's marks through the accessible rows: the colour mark cycles by its action in edit
// mode; a song with unsaved editor changes says so and offers their save.
TEST_F(SongListPaneTest, ColourMarkAndUnsavedEdits) {
  auto& marks = core::Container::global().get<settings::PersistedFlags>().flag(settings::flagkeys::kWorkflowStatusEnabled);
  core::runUntilComplete(marks.set(true));
  auto actionNames = [this](int i) {
    std::vector<std::string> names;
    AtkObject* row = child(i);
    for (int a = 1; a < atk_action_get_n_actions(ATK_ACTION(row)); ++a) names.emplace_back(atk_action_get_name(ATK_ACTION(row), a));
    g_object_unref(row);
    return names;
  };
  EXPECT_TRUE(actionNames(0).empty());  // the mark is shown, but taps only in edit mode
  press("Show row actions (stars, archive, delete)");
  // Row 0 and its stars, then row 1.
  ASSERT_EQ(actionNames(0), (std::vector<std::string>{"archive", "move to trash", "colour mark"}));
  AtkObject* row = child(0);
  atk_action_do_action(ATK_ACTION(row), 3);
  g_object_unref(row);
  settleUntil([this] { return sqlite("SELECT workflow_status FROM songs WHERE id = 's00000'") == "1"; });
  EXPECT_EQ(sqlite("SELECT workflow_status FROM songs WHERE id = 's00000'"), "1");  // none to red
  // The drawn badge is read out with the row.
  settleUntil([this] { return rowName(0).find("Workflow status: red") != std::string::npos; });
  EXPECT_NE(rowName(0).find("Workflow status: red"), std::string::npos) << rowName(0);
  press("Hide row actions (stars, archive, delete)");

  std::vector<std::string> saved;
  list_->unsaved.set(std::set<std::string>{"s00001"});
  list_->save = [&](const std::string& id) { saved.push_back(id); };
  EXPECT_EQ(rowName(1), "Song 00001, Artist, Workflow status: none, Unsaved changes");
  ASSERT_EQ(actionNames(1), std::vector<std::string>{"save changes"});
  row = child(1);
  atk_action_do_action(ATK_ACTION(row), 1);
  g_object_unref(row);
  settleUntil([&] { return !saved.empty(); });
  EXPECT_EQ(saved, std::vector<std::string>{"s00001"});
  list_->save = nullptr;
}

TEST_F(SongListPaneTest, SheetSongTitleEditedInPlace) {
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("UPDATE songs SET song_content_kind = 'sheet' WHERE id = 's00001'");
  }));
  settleUntil([this] { return pane_->view().rowActions(1).size() == 1; });
  EXPECT_TRUE(pane_->view().rowActions(0).empty());  // a ChordPro song is not renamed in place
  auto& target = core::Container::global().get<SongListModes>().renameTarget;
  target.set(std::string("s00001"));
  settle();
  auto* field = named<Gtk::Entry>(*window_, "Rename song");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->get_text(), "Song 00001");
  field->set_text("  Sheet One ");
  field->activate();
  field->activate();  // a second Enter commits nothing more
  settleUntil([this] { return sqlite("SELECT title FROM songs WHERE id = 's00001'") == "Sheet One"; });
  EXPECT_EQ(sqlite("SELECT title FROM songs WHERE id = 's00001'"), "Sheet One");
  settleUntil([&] { return !target.state(); });
  EXPECT_FALSE(target.state());
  // A blank title changes nothing.
  target.set(std::string("s00001"));
  settle();
  field->set_text("   ");
  field->activate();
  settleUntil([&] { return !target.state(); });
  EXPECT_EQ(sqlite("SELECT title FROM songs WHERE id = 's00001'"), "Sheet One");
}

TEST_F(SongListPaneTest, DroppedFilesGoToTheImportAndFootswitchKeysAreLeftAlone) {
  std::vector<std::vector<std::string>> dropped;
  list_->dropped = [&](std::vector<std::string> paths) { dropped.push_back(std::move(paths)); };
  pane_->setDraggingOver(true);
  settle();
  EXPECT_TRUE(pane_->draggingOver());
  pane_->dropUris({"file:///tmp/a%20b.cho", "https://example.invalid/x.cho", "file:///tmp/folder"});
  EXPECT_FALSE(pane_->draggingOver());
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], (std::vector<std::string>{"/tmp/a b.cho", "/tmp/folder"}));
  pane_->dropUris({"https://example.invalid/x.cho"});
  EXPECT_EQ(dropped.size(), 1u);  // nothing local: no run

  click(0);
  list_->claims = [](std::uint16_t, bool, bool, bool, bool) { return true; };
  press(GDK_KEY_Down);
  EXPECT_EQ(selected(), "s00000");
  list_->claims = nullptr;
  press(GDK_KEY_Down);
  EXPECT_EQ(selected(), "s00001");

  // The selection bar exports the selected songs.
  std::vector<std::string> exported;
  list_->exported = [&](std::vector<std::string> ids) { exported = std::move(ids); };
  auto& modes = core::Container::global().get<SongListModes>();
  modes.selectionMode.set(true);
  modes.selection.selectExactly({"s00001", "s00003"});
  settle();
  press("Export ChordPro…");
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported, (std::vector<std::string>{"s00001", "s00003"}));
}

}  // namespace
}  // namespace qzv::library::ui
