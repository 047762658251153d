// The song list column on a display with 10,000 songs, through the accessibility tree: the rows in
// view, a tap through a row's action, the arrow and page keys, the search, the filters cleared to
// show a hidden selected song, and the empty states.
#include "library/ui/song_list_pane.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>
#include <thread>

#include "core/container.h"
#include "core/task.h"
#include "display_settle.h"
#include "database/test_library.h"
#include "library/song_selection.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::library::ui {
namespace {

using database::Connection;

class SongListPaneTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TempLibraryTest::SetUp();
    core::Container::global().override<database::LibraryDatabase>(db_);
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
    pane_ = std::make_unique<SongListPane>();
    layer_->add(*pane_);
    window_->add(*layer_);
    window_->show_all();
    settleUntil([this] { return rows() > 0; });
  }
  void TearDown() override {
    if (!db_) return;
    pane_.reset();
    layer_.reset();
    window_.reset();
    settle();
    core::Container::global().clear();
    TempLibraryTest::TearDown();
  }
  static void settle() { testing::settle(); }
  // Settles until `done` holds (the database answers on its own thread).
  template <class P>
  static void settleUntil(P done) {
    testing::settleUntil(done, std::chrono::seconds(10));
  }
  AtkObject* list() { return gtk_widget_get_accessible(GTK_WIDGET(pane_->view().gobj())); }
  int rows() { return atk_object_get_n_accessible_children(list()); }
  std::string rowName(int i) {
    AtkObject* row = atk_object_ref_accessible_child(list(), i);
    std::string name = row ? atk_object_get_name(row) : "";
    if (row) g_object_unref(row);
    return name;
  }
  bool rowState(int i, AtkStateType type) {
    AtkObject* row = atk_object_ref_accessible_child(list(), i);
    AtkStateSet* set = atk_object_ref_state_set(row);
    const bool on = atk_state_set_contains_state(set, type);
    g_object_unref(set);
    g_object_unref(row);
    return on;
  }
  void click(int i) {
    AtkObject* row = atk_object_ref_accessible_child(list(), i);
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

  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<widgets::OverlayLayer> layer_;
  std::unique_ptr<SongListPane> pane_;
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

  // The search filters the rows; a search with no match says so.
  filters().filters(SongListScope::library).searchText.set("song 0424");
  settleUntil([this] { return rows() > 0 && rowName(0).rfind("Song 0424", 0) == 0; });
  EXPECT_EQ(rowName(0), "Song 04240, Artist");
  filters().filters(SongListScope::library).searchText.set("zzzzzz");
  settleUntil([this] { return !pane_->message().empty(); });
  EXPECT_EQ(pane_->message(), "No songs match your search and filters");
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

}  // namespace
}  // namespace qzv::library::ui
