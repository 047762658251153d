// The set-list screens on a display over a real library: create and rename in place, songs added
// from the picker, reorder, an entry dragged out and its undo, start and step, drops on the pane,
// and the split's layout arithmetic; every control is named.
#include "setlists/ui/setlist_screens.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>
#include <thread>

#include "core/app_state.h"
#include "core/container.h"
#include "database/test_library.h"
#include "database/writes.h"
#include "editor/ui/setlist_screen_split.h"
#include "library/song_selection.h"
#include "settings/navigation_state.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_list_filter.h"
#include "widgets/drag_payloads.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::setlists {
namespace {

using database::Connection;

class SetlistScreensTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TempLibraryTest::SetUp();
    core::Container::global().override<database::LibraryDatabase>(db_);
    core::runUntilComplete(db_->run([](Connection& c) {
      c.exec("INSERT INTO songs (id, title, artist, song_key) VALUES ('a', 'Alpha', 'X', 'G'), ('b', 'Beta', '', NULL),"
             " ('c', 'Gamma', 'Y', 'C')");
    }));
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1200, 800);
    layer_ = std::make_unique<widgets::OverlayLayer>();
    box_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    list_ = std::make_unique<SetlistListPanel>();
    screen_ = std::make_unique<SetlistScreen>();
    list_->set_size_request(300, -1);
    box_->pack_start(*list_, Gtk::PACK_SHRINK);
    box_->pack_start(*screen_, true, true);
    layer_->add(*box_);
    window_->add(*layer_);
    window_->show_all();
    settle();
  }
  void TearDown() override {
    if (!db_) return;
    screen_.reset();
    list_.reset();
    box_.reset();
    layer_.reset();
    window_.reset();
    settle();
    TempLibraryTest::TearDown();
  }
  static void settle() {
    for (int i = 0; i < 20; ++i) {
      while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
      core::drainMainLoop();
    }
  }
  template <class P>
  static bool settleUntil(P done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    settle();
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      settle();
    }
    return done();
  }
  static Gtk::Button* findButton(Gtk::Widget& widget, const std::string& label) {
    if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_label() == label) return button;
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
      for (auto* child : container->get_children())
        if (auto* found = findButton(*child, label)) return found;
    return nullptr;
  }
  std::vector<std::string> entryTitles() {
    std::vector<std::string> out;
    for (auto* row : screen_->content().rows()) out.push_back(row->titleText());
    return out;
  }
  core::Container& services() { return core::Container::global(); }

  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<widgets::OverlayLayer> layer_;
  std::unique_ptr<Gtk::Box> box_;
  std::unique_ptr<SetlistListPanel> list_;
  std::unique_ptr<SetlistScreen> screen_;
};

TEST_F(SetlistScreensTest, CreateRenameFillReorderDragOutUndoStartAndStep) {
  auto& selected = services().get<core::SelectedSetlistId>();
  // Nothing selected: the pane shows its empty state.
  EXPECT_FALSE(selected.state());

  list_->newButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return list_->rows().size() == 1 && list_->rows()[0]->renaming(); }));
  ASSERT_TRUE(selected.state());
  const std::string id = *selected.state();
  auto* row = list_->rows()[0];
  row->renameField().set_text("  Friday  ");
  row->renameField().activate();
  row->renameField().activate();  // a second submit writes nothing more
  ASSERT_TRUE(settleUntil([&] { return !list_->rows().empty() && list_->rows()[0]->setlist().title == "Friday"; }));
  EXPECT_FALSE(services().get<SetlistListState>().renamingSetlistId.state());
  EXPECT_EQ(screen_->content().titleField().get_text(), "Friday");

  // Songs added from the picker, in list order.
  auto& picker = screen_->picker();
  ASSERT_TRUE(settleUntil([&] { return picker.songs().get_model()->children().size() == 3; }));
  picker.songs().get_selection()->select_all();
  picker.addButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return screen_->content().rows().size() == 3; }));
  const auto added = entryTitles();
  EXPECT_EQ(added.size(), 3u);

  // Move the first entry down.
  auto* first = screen_->content().rows()[0];
  ASSERT_NE(first->action("moveUp"), nullptr);
  EXPECT_FALSE(first->action("moveUp")->get_sensitive());
  first->action("moveDown")->clicked();
  ASSERT_TRUE(settleUntil([&] { return entryTitles() == std::vector<std::string>{added[1], added[0], added[2]}; }));

  // The middle entry dragged out of the list is removed; the undo puts it back in the middle.
  screen_->content().rows()[1]->removeByDragOut();
  ASSERT_TRUE(settleUntil([&] { return screen_->content().rows().size() == 2; }));
  ASSERT_TRUE(layer_->snackBarShown());
  auto* undo = findButton(*layer_, "Undo");
  ASSERT_NE(undo, nullptr);
  undo->clicked();
  ASSERT_TRUE(settleUntil([&] { return entryTitles() == std::vector<std::string>{added[1], added[0], added[2]}; }));

  // Narrower than 340 the actions are one menu.
  EXPECT_TRUE(SetlistEntryRow::actionsInline(340));
  EXPECT_FALSE(SetlistEntryRow::actionsInline(339));
  EXPECT_TRUE(screen_->content().rows()[0]->actionsShownInline());

  // Notes are stored trimmed.
  auto* second = screen_->content().rows()[1];
  second->action("toggleDetails")->clicked();
  EXPECT_TRUE(second->detailsShown());
  second->notesField().set_text("  capo 2 ");
  second->saveNotes();
  ASSERT_TRUE(settleUntil([&] {
    auto rows = core::runUntilComplete(SetlistSongsDao(*db_).setlistSongRows(id));
    return rows.size() == 3 && rows[1].notes == "capo 2";
  }));

  widgets::testing::expectEveryControlNamed(*window_);

  // Start shows the first entry's song in the songs section; a step moves to the next entry.
  auto& songs = services().get<library::SongSelection>();
  screen_->content().start();
  ASSERT_TRUE(settleUntil([&] { return services().get<core::ActiveSetlistEntryId>().state().has_value(); }));
  std::vector<std::string> songIds;  // rows are rebuilt as the run moves: keep their songs' ids
  for (auto* r : screen_->content().rows()) songIds.push_back(r->entry().song->id);
  ASSERT_EQ(songIds.size(), 3u);
  EXPECT_EQ(songs.selectedId(), songIds[0]);
  EXPECT_EQ(services().get<settings::MainTabHolder>().state().tab, settings::TabType::songs);
  core::runUntilComplete(services().get<SetlistRun>().stepSetlistEntry(1));
  EXPECT_EQ(songs.selectedId(), songIds[1]);
}

TEST_F(SetlistScreensTest, PaneAndRowsTakeOnlySongDrops) {
  auto& controller = services().get<SetlistController>();
  const auto id = *core::runUntilComplete(controller.createSetlistRow("Gig"));
  services().get<core::SelectedSetlistId>().set(id);
  settle();
  auto& pane = screen_->pane();
  EXPECT_EQ(pane.acceptDrop(widgets::encodeDragData(widgets::SongDragData{{"a", "b"}})),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(pane.acceptDrop(widgets::encodeDragData(widgets::SongDragData{})), std::nullopt);
  EXPECT_EQ(pane.acceptDrop("not a payload"), std::nullopt);
  ASSERT_TRUE(settleUntil([&] { return list_->rows().size() == 1; }));
  EXPECT_TRUE(list_->rows()[0]->acceptSongs(widgets::encodeDragData(widgets::SongDragData{{"c"}})));
  EXPECT_FALSE(list_->rows()[0]->acceptSongs(widgets::encodeDragData(widgets::SongDragData{})));

  // Songs dropped on an entry row go in at its index; an entry of another set list is refused.
  core::runUntilComplete(controller.addSongs(id, {"a", "b"}));
  ASSERT_TRUE(settleUntil([&] { return screen_->content().rows().size() == 2; }));
  EXPECT_TRUE(screen_->content().rows()[1]->dropSongs(widgets::encodeDragData(widgets::SongDragData{{"c"}})));
  ASSERT_TRUE(settleUntil([&] { return entryTitles() == std::vector<std::string>{"Alpha", "Gamma", "Beta"}; }));
  EXPECT_FALSE(screen_->content().rows()[0]->dropEntry(
      widgets::encodeDragData(widgets::SetlistEntryDragData{"x", "another", 0, 0})));
}

TEST(SetlistSplit, LayoutKeepsEachPanesMinimum) {
  EXPECT_EQ(editor::resizableSplitLayout(1000, 0.5), (editor::SplitLayout{500, 494}));
  EXPECT_DOUBLE_EQ(editor::draggedSplitFraction(1000, 0.5, -300), 0.28);
  EXPECT_DOUBLE_EQ(editor::draggedSplitFraction(1000, 0.28, -50), 0.28);
  EXPECT_EQ(editor::resizableSplitLayout(500, 0.9).firstWidth, 300);
  EXPECT_DOUBLE_EQ(editor::draggedSplitFraction(4000, 0.5, -5000), 0.07);
  EXPECT_EQ(editor::resizableSplitLayout(4000, 0.1).firstWidth, 400);
}

}  // namespace
}  // namespace qzv::setlists
