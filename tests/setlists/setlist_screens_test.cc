// The set-list screens on a display over a real library: create and rename in place, songs added
// from the picker, reorder, an entry dragged out and its undo, start and step, drops on the pane,
// and the split's layout arithmetic; every control is named.
#include "setlists/ui/setlist_screens.h"

#include <gtest/gtest.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/main.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separator.h>
#include <gtkmm/window.h>

#include <array>
#include <chrono>
#include <functional>
#include <thread>

#include "cloud/library_repair/library_repair.h"
#include "core/seams.h"
#include "core/app_state.h"
#include "core/completer.h"
#include "core/container.h"
#include "database/test_library.h"
#include "database/writes.h"
#include "editor/ui/setlist_screen_split.h"
#include "library/library_list.h"
#include "library/ui/song_picker.h"
#include "library/song_selection.h"
#include "settings/navigation_state.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"
#include "settings/theme_data.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_list_filter.h"
#include "setlists/setlist_picker.h"
#include "setlists/ui/incoming_share_row.h"
#include "setlists/ui/live_band_picker.h"
#include "setlists/ui/setlist_band_filter.h"
#include "setlists/ui/setlist_bar.h"
#include "setlists/ui/theater_metronome_popup.h"
#include "audio/ui/metronome_controls.h"
#include "widgets/drag_payloads.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/overlay_layer.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/theme_service.h"
#include "setlists/testing/setlist_fakes.h"
#include "setlists/setlist_seams.h"
#include "song_view/sticky_notes/ui/sticky_note_lists.h"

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
    setlists::fakes::SetlistFakes::install();
    core::seams().provide<setlists::SetlistStickyNotes>(song_view::setlistStickyNotesPart());
    core::runUntilComplete(db_->run([](Connection& c) {
      c.exec("INSERT INTO songs (id, title, artist, song_key) VALUES ('a', 'Alpha', 'X', 'G'), ('b', 'Beta', '', NULL),"
             " ('c', 'Gamma', 'Y', 'C')");
    }));
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1200, 800);
    layer_ = std::make_unique<widgets::OverlayLayer>();
    box_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    list_ = std::make_unique<SetlistListPanel>(core::Container::global());
    screen_ = std::make_unique<SetlistScreen>(core::Container::global());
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
  // The toolbar's rule before the edit switch is a line, not a dot.
  std::function<Gtk::Separator*(Gtk::Widget&)> rule = [&](Gtk::Widget& w) -> Gtk::Separator* {
    if (auto* separator = dynamic_cast<Gtk::Separator*>(&w)) return separator;
    if (auto* container = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : container->get_children())
        if (auto* found = rule(*child)) return found;
    return nullptr;
  };
  auto* toolbarRule = rule(*list_);
  ASSERT_TRUE(toolbarRule);
  EXPECT_GE(toolbarRule->get_allocated_height(), 16);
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
  // A second submit writes nothing more. A loaded machine may have written the title and rebuilt the
  // rows within the first submit: the second goes only to the row still renaming.
  if (!list_->rows().empty() && list_->rows()[0] == row && row->renaming()) row->renameField().activate();
  ASSERT_TRUE(settleUntil([&] { return !list_->rows().empty() && list_->rows()[0]->setlist().title == "Friday"; }));
  EXPECT_FALSE(services().get<SetlistListState>().renamingSetlistId.state());
  // The open set list's header follows the stored title through its own watched row, which a busy
  // machine may deliver after the list's.
  settleUntil([&] { return screen_->content().titleField().get_text() == "Friday"; });
  EXPECT_EQ(screen_->content().titleField().get_text(), "Friday");

  // Songs added from the picker's selection bar: a tap, then Shift adds the range, in list order.
  auto& picker = screen_->picker();
  ASSERT_TRUE(settleUntil([&] { return picker.listedIds().size() == 3; }));
  const auto listed = picker.listedIds();
  auto& panel = services().get<SetlistPanelSelection>();
  panel.selectionMode.set(true);
  settle();
  EXPECT_TRUE(picker.selectionBar().get_visible());
  EXPECT_FALSE(picker.selectionBar().addButton().get_visible());  // nothing selected yet
  picker.tapSong(listed[0], false);
  picker.tapSong(listed[2], true);
  EXPECT_EQ(picker.dragIdsFor(listed[1]), listed);
  EXPECT_EQ(picker.dragCardText(listed), "3 songs");
  EXPECT_EQ(picker.dragCardText({listed[0]}), "Alpha");
  EXPECT_EQ(picker.selectionBar().countText(), "3 selected");
  widgets::testing::expectEveryControlNamed(*window_);
  picker.selectionBar().addSelectionTo(id);
  ASSERT_TRUE(settleUntil([&] { return screen_->content().rows().size() == 3; }));
  EXPECT_FALSE(panel.selectionMode.state());
  EXPECT_FALSE(picker.selectionBar().get_visible());
  const auto added = entryTitles();
  EXPECT_EQ(added, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_TRUE(settleUntil([&] { return picker.inSetlist(listed[0]); }));
  EXPECT_EQ(picker.dragIdsFor(listed[1]), (std::vector<std::string>{listed[1]}));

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

// A search typed in the song picker (the main list's filters, while they are not kept per tab)
// narrows the picker, not the set list once it runs: started with its start button, the song list
// shows every entry of the set list.
TEST_F(SetlistScreensTest, AStartedSetListShowsAllItsEntriesWhateverThePickerSearched) {
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO songs (id, title, artist) VALUES ('d', 'Delta', 'Z'), ('e', 'Epsilon', 'Z'), ('f', 'Zeta', 'Z');"
           "INSERT INTO setlists (id, title) VALUES ('gig', 'Gig');"
           "INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('g1', 'gig', 'a', 0), ('g2', 'gig', 'b', 1),"
           " ('g3', 'gig', 'c', 2), ('g4', 'gig', 'd', 3), ('g5', 'gig', 'e', 4), ('g6', 'gig', 'f', 5);");
  }));
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  window_->present();
  auto& picker = screen_->picker();
  ASSERT_TRUE(settleUntil([&] { return screen_->content().rows().size() == 6 && picker.listedIds().size() == 6; }));
  widgets::testing::RealPointer pointer;
  pointer.click(picker.header().search());
  widgets::testing::RealKeyboard().type("Gamma");
  ASSERT_TRUE(settleUntil([&] { return picker.listedIds() == std::vector<std::string>{"c"}; }))
      << picker.header().search().get_text();
  auto& list = services().get<library::LibraryLists>().list(library::SongListScope::library);
  const auto shown = [&] {
    std::vector<std::string> ids;
    if (const auto songs = list.songs())
      for (const auto* song : songs->songs) ids.push_back(song->id);
    return ids;
  };
  // The main list searches with the picker (one set of filters).
  ASSERT_TRUE(settleUntil([&] { return shown() == std::vector<std::string>{"c"}; }));
  std::function<Gtk::Button*(Gtk::Widget&)> startButton = [&](Gtk::Widget& w) -> Gtk::Button* {
    if (auto* b = dynamic_cast<Gtk::Button*>(&w); b && b->get_mapped() && widgets::accessibleName(*b) == "Start Setlist")
      return b;
    if (auto* container = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : container->get_children())
        if (auto* found = startButton(*child)) return found;
    return nullptr;
  };
  Gtk::Button* start = startButton(screen_->content().actionBar());
  ASSERT_TRUE(start);
  pointer.click(*start);
  ASSERT_TRUE(settleUntil([&] { return services().get<core::ActiveSetlistEntryId>().state().has_value(); }));
  const std::vector<std::string> all{"a", "b", "c", "d", "e", "f"};
  settleUntil([&] { return shown() == all; });
  EXPECT_EQ(shown(), all);
  EXPECT_EQ(screen_->content().rows().size(), 6u);
  widgets::testing::RealPointer::park();
  widgets::testing::saveScreen(widgets::testing::WindowPixels::captureDrawn(*window_), "setlist-running-light-1200x800");
  EXPECT_EQ(services().get<core::SongListSetlistFilter>().state(), std::optional<std::string>("gig"));
}

TEST_F(SetlistScreensTest, ANewSetlistsNameFieldOwnsTheKeyboard) {
  // Keys that no control takes reach the window's own handlers (the program's shortcuts).
  int unhandled = 0;
  window_->signal_key_press_event().connect(
      [&](GdkEventKey*) {
        ++unhandled;
        return false;
      },
      true);
  window_->present();
  // The focus is elsewhere when the set list is made (the button itself, as after a click).
  list_->newButton().grab_focus();
  list_->newButton().clicked();
  // The field takes the keyboard once it is on screen (waited for: the row is mapped on a later turn).
  ASSERT_TRUE(settleUntil([&] {
    return list_->rows().size() == 1 && list_->rows()[0]->renaming() && list_->rows()[0]->renameField().has_focus();
  }));
  // Typed as the keyboard delivers it: to the window, which hands it to the focused control.
  for (const guint keyval : {GDK_KEY_G, GDK_KEY_i, GDK_KEY_g, GDK_KEY_space, GDK_KEY_2}) {
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->key.window = GDK_WINDOW(g_object_ref(window_->get_window()->gobj()));
      e->key.keyval = keyval;
      e->key.time = GDK_CURRENT_TIME;
      gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
  }
  settle();
  ASSERT_EQ(list_->rows().size(), 1u);
  EXPECT_EQ(list_->rows()[0]->renameField().get_text(), "Gig 2");
  EXPECT_EQ(unhandled, 0);
  // The row, its name field open and after the rename, fits the sidebar's default room (260, less a
  // scroll bar): the field once asked for 150 px beside the row's actions.
  int least = 0, natural = 0;
  list_->rows()[0]->get_preferred_width(least, natural);
  EXPECT_LE(least, 240);
  list_->rows()[0]->renameField().activate();
  settle();
  list_->rows()[0]->get_preferred_width(least, natural);
  EXPECT_LE(least, 240);
}

// A set list's row in the sidebar gives its name the row's width: the row's actions take room only
// while the pointer is over it, and never while the name is renamed in place.
TEST_F(SetlistScreensTest, ASetlistRowsNameHasTheRowsWidthAndItsActionsTakeRoomOnlyUnderThePointer) {
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO setlists (id, title) VALUES ('long', 'Summer Festival Main Stage')");
  }));
  ASSERT_TRUE(settleUntil([&] { return list_->rows().size() == 1; }));
  auto* row = list_->rows()[0];
  auto& rename = row->actionButton("rename");
  Gtk::Label* title = nullptr;
  std::function<void(Gtk::Widget&)> find = [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && !title && label->get_text() == "Summer Festival Main Stage")
      title = label;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) find(*child);
  };
  find(*row);
  ASSERT_NE(title, nullptr);
  widgets::testing::RealPointer::park();
  ASSERT_TRUE(settleUntil([&] { return !rename.is_visible(); }));
  const int rowWidth = row->get_allocated_width();
  EXPECT_GE(title->get_allocated_width(), rowWidth - 40) << "the hidden actions keep the name's room";
  widgets::testing::RealPointer pointer;
  pointer.moveTo(*row);
  ASSERT_TRUE(settleUntil([&] { return rename.get_mapped(); })) << "the actions show under the pointer";
  services().get<SetlistListState>().renamingSetlistId.set(std::string("long"));
  ASSERT_TRUE(settleUntil([&] { return row->renaming() && row->renameField().get_mapped(); }));
  EXPECT_FALSE(rename.is_visible());
  EXPECT_TRUE(settleUntil([&] { return row->renameField().get_allocated_width() >= rowWidth - 40; }))
      << "the rename field has the row's width, not " << row->renameField().get_allocated_width();
  widgets::testing::RealPointer::park();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*window_);
  widgets::testing::saveScreen(shot, "setlist-row-renaming");
  services().get<SetlistListState>().renamingSetlistId.set(std::nullopt);
  settle();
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

TEST_F(SetlistScreensTest, ThePickerToggleIsASidePanelArrowThatStoresThePickersVisibility) {
  auto& prefs = services().get<settings::PreferencesNotifier>();
  core::runUntilComplete(prefs.set(&settings::AppPreferences::setlistPickerVisible, true));
  settle();
  auto& toggle = screen_->content().pickerToggle();
  // Shown picker: the arrow points right (towards the picker, to fold it away) and is not lit.
  EXPECT_TRUE(toggle.get_active());
  EXPECT_EQ(toggle.iconName(), "media-seek-forward-symbolic");
  EXPECT_FALSE(toggle.highlighted());
  const std::string hide = toggle.get_tooltip_text();
  EXPECT_FALSE(hide.empty());
  toggle.clicked();
  ASSERT_TRUE(settleUntil([&] { return !prefs.state().setlistPickerVisible; }));
  EXPECT_EQ(toggle.iconName(), "media-seek-backward-symbolic");
  EXPECT_TRUE(toggle.highlighted());
  EXPECT_NE(toggle.get_tooltip_text(), hide);
  toggle.clicked();
  ASSERT_TRUE(settleUntil([&] { return prefs.state().setlistPickerVisible; }));
}

TEST_F(SetlistScreensTest, BarFollowsTheRunAndTheBandChipFiltersTheList) {
  auto& controller = services().get<SetlistController>();
  auto& run = services().get<SetlistRun>();
  SetlistBar bar(core::Container::global());
  box_->pack_start(bar, Gtk::PACK_SHRINK);
  settle();
  EXPECT_FALSE(bar.get_visible());
  const auto gig = *core::runUntilComplete(controller.createSetlistRow("Gig"));
  const auto other = *core::runUntilComplete(controller.createSetlistRow("Other"));
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO bands (id, name) VALUES ('band1', 'The Band')");
    c.exec("INSERT INTO setlists (id, title, band_id) VALUES ('bandlist', 'Band gig', 'band1')");
  }));
  core::runUntilComplete(controller.addSongs(gig, {"a", "b"}));

  // The run shows the bar with the active entry's position; next steps, the menu switches set lists.
  core::runUntilComplete(run.startSetlist(gig));
  ASSERT_TRUE(settleUntil([&] { return bar.get_visible() && bar.positionText() == "1 / 2"; }));
  EXPECT_TRUE(bar.nextButton().get_sensitive());
  widgets::testing::expectEveryControlNamed(bar);
  bar.nextButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return bar.positionText() == "2 / 2"; }));
  std::optional<library::QuickMenuItem> otherItem;
  for (const auto& item : bar.menuItems())
    if (item.kind == library::QuickMenuItem::Kind::setlist && item.id == other) otherItem = item;
  ASSERT_TRUE(otherItem);
  // During a live session of the band this device follows, the menu offers only that band's set lists.
  struct FollowingBand1 final : cloud::LiveSessionBandMarkers {
    std::optional<std::string> leadingBand() const override { return std::nullopt; }
    std::optional<std::string> followingBand() const override { return "band1"; }
  };
  auto otherSetlists = [&] {
    std::vector<std::string> ids;
    for (const auto& item : bar.menuItems())
      if (item.kind == library::QuickMenuItem::Kind::setlist) ids.push_back(item.id);
    return ids;
  };
  EXPECT_EQ(otherSetlists(), (std::vector<std::string>{"bandlist", other}));
  core::seams().provide<cloud::LiveSessionBandMarkers>(std::make_shared<FollowingBand1>());
  EXPECT_EQ(otherSetlists(), std::vector<std::string>{"bandlist"});
  core::seams().withdraw<cloud::LiveSessionBandMarkers>();
  // The start ends by showing the songs section: the test waits for that, so that it cannot come
  // after the set-lists section chosen below.
  auto& tabs = services().get<settings::MainTabHolder>();
  tabs.selectTab(settings::TabType::setlists);
  bar.choose(*otherItem);
  ASSERT_TRUE(settleUntil([&] {
    return services().get<core::SelectedSetlistId>().state() == other && tabs.state().tab == settings::TabType::songs;
  }));
  // An empty set list: no position and no steps.
  ASSERT_TRUE(settleUntil([&] { return bar.positionText() == "\u2014" && !bar.nextButton().get_sensitive(); }));
  bar.exitButton().clicked();
  settle();
  EXPECT_FALSE(bar.get_visible());

  // The band chip: one band's set lists, the personal ones, then all again.
  auto titles = [&] {
    std::vector<std::string> out;
    for (auto* row : list_->rows()) out.push_back(row->setlist().title);
    return out;
  };
  ASSERT_TRUE(settleUntil([&] { return titles().size() == 3; }));
  SetlistHeaderControls header(core::Container::global());
  box_->pack_start(header, Gtk::PACK_SHRINK);
  services().get<settings::MainTabHolder>().selectTab(settings::TabType::setlists);
  EXPECT_TRUE(settleUntil([&] { return header.get_visible(); }));
  widgets::testing::expectEveryControlNamed(header);
  auto& chip = header.bandChip();
  EXPECT_EQ(chip.shownLabel(), "");
  ASSERT_TRUE(settleUntil([&] { return chip.menuEntries().size() == 4; }));  // all, personal, divider, the band
  chip.chooseValue("band1");
  ASSERT_TRUE(settleUntil([&] { return titles() == std::vector<std::string>{"Band gig"}; }));
  EXPECT_EQ(chip.shownLabel(), "The Band");
  chip.chooseValue("");
  ASSERT_TRUE(settleUntil([&] { return titles() == std::vector<std::string>{"Gig", "Other"}; }));
  chip.chooseValue("__all__");
  ASSERT_TRUE(settleUntil([&] { return titles().size() == 3; }));
  // The view button shows the archive (none archived here), the reset brings the list back; the
  // edit switch flips the rows' actions and changes its name.
  header.viewButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return titles().empty(); }));
  EXPECT_EQ(widgets::accessibleName(header.viewButton()), "Archived setlists");
  chip.chooseValue("band1");
  header.resetButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return titles().size() == 3; }));
  EXPECT_EQ(chip.shownLabel(), "");
  const std::string editName = widgets::accessibleName(list_->editSwitch());
  list_->editSwitch().clicked();
  EXPECT_TRUE(services().get<SetlistListState>().editMode.state());
  EXPECT_NE(widgets::accessibleName(list_->editSwitch()), editName);
  list_->editSwitch().clicked();
  box_->remove(header);
  box_->remove(bar);
}

TEST_F(SetlistScreensTest, HeaderFoldsItsDetailsShowsTheBandAndClearsTheDate) {
  auto& controller = services().get<SetlistController>();
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO bands (id, name) VALUES ('band1', 'The Band')");
    c.exec("INSERT INTO setlists (id, title, band_id, event_date) VALUES ('gig', 'Band gig', 'band1', 1900000000)");
    c.exec("INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'gig', 'a', 0)");
  }));
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  auto& content = screen_->content();
  ASSERT_TRUE(settleUntil([&] { return content.bandLineText() == "The Band"; }));
  EXPECT_FALSE(content.detailsShown());
  content.detailsToggle().clicked();
  EXPECT_TRUE(content.detailsShown());
  // Nobody signed in may give it to a band: its band shows, current but not choosable.
  auto model = content.bandChooser().get_model();
  ASSERT_EQ(model->children().size(), 2u);
  EXPECT_EQ(content.bandChooser().get_active_row_number(), 1);
  widgets::testing::expectEveryControlNamed(*window_);
  // The band's set list is read-only for this user: nothing is written, the band stays.
  core::runUntilComplete(controller.assignSetlistToBand(std::nullopt, "gig"));
  EXPECT_EQ(core::runUntilComplete(SetlistsDao(*db_).getSetlist("gig"))->bandId, "band1");
  content.detailsToggle().clicked();
  EXPECT_FALSE(content.detailsShown());

  // Its entry names the band; read-only, it offers editing the song but no move or remove.
  ASSERT_TRUE(settleUntil([&] { return content.rows().size() == 1; }));
  EXPECT_EQ(content.rows()[0]->subtitleText(), "X \u2022 G \u2022 The Band");
  EXPECT_NE(content.rows()[0]->action("editSong"), nullptr);
  EXPECT_EQ(content.rows()[0]->action("remove"), nullptr);
  // Open details survive the rows being rebuilt.
  content.rows()[0]->action("toggleDetails")->clicked();
  services().get<core::ActiveSetlistEntryId>().set(std::string("e1"));
  ASSERT_TRUE(settleUntil([&] { return content.rows().size() == 1 && content.rows()[0]->detailsShown(); }));
}

// The details button, pressed with the pointer, draws the event date, the location, the
// description and the band chooser (not only their places in the accessibility tree); a band
// chosen there with the pointer gets the set list, and the set list's songs are published to it.
TEST_F(SetlistScreensTest, TheDetailsButtonDrawsTheBandChooserAndABandChosenThereGetsTheSetlist) {
  auto fakes = setlists::fakes::SetlistFakes::install();
  fakes->user = "me";
  // The screen made for the signed-in user.
  box_->remove(*screen_);
  screen_ = std::make_unique<SetlistScreen>(core::Container::global());
  box_->pack_start(*screen_, true, true);
  screen_->show_all();
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO bands (id, name, owner_id) VALUES ('mine', 'My Band', 'me'), ('theirs', 'Their Band', 'you')");
    c.exec("INSERT INTO band_account_memberships (id, band_id, user_id, role) VALUES ('m1', 'theirs', 'me', 'admin')");
    c.exec("INSERT INTO setlists (id, title) VALUES ('gig', 'Gig')");
    c.exec("INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'gig', 'a', 0),"
           " ('e2', 'gig', 'b', 1)");
  }));
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  auto& content = screen_->content();
  ASSERT_TRUE(settleUntil([&] { return content.rows().size() == 2; }));
  ASSERT_TRUE(settleUntil([&] { return content.bandChooser().get_model()->children().size() == 3; }));
  EXPECT_EQ(widgets::accessibleName(content.detailsToggle()), "Show the date, location, description and band");
  widgets::testing::RealPointer pointer;
  pointer.click(content.detailsToggle());
  ASSERT_TRUE(settleUntil([&] { return content.bandChooser().get_mapped(); })) << "the band chooser is not shown";
  settle();
  widgets::testing::RealPointer::park();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*window_);
  widgets::testing::saveScreen(shot, "setlist-editor-details");
  const auto chooser = widgets::testing::rectInWindow(content.bandChooser());
  ASSERT_GT(chooser.height, 10);
  EXPECT_GT(shot.pixelsApartFrom(chooser, shot.dominantColour(chooser)), 20) << "the band chooser is not drawn";
  EXPECT_TRUE(widgets::testing::misplacedControls(*window_).empty());
  widgets::testing::expectEveryControlNamed(*window_);

  // The chooser's menu, opened and chosen from with the pointer: the band the user leads as admin.
  pointer.click(content.bandChooser());
  Gtk::Menu* menu = nullptr;
  ASSERT_TRUE(settleUntil([&] {
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(content.bandChooser().gobj()));
    menu = menus ? Glib::wrap(GTK_MENU(menus->data)) : nullptr;
    return menu && menu->get_mapped();
  }));
  const auto items = menu->get_children();
  ASSERT_EQ(items.size(), 3u);
  int theirs = -1;
  for (int i = 0; i < 3; ++i) {
    Glib::ustring name;
    content.bandChooser().get_model()->children()[i]->get_value(1, name);  // the name column
    if (name == "Their Band") theirs = i;
  }
  ASSERT_GE(theirs, 0);
  ASSERT_TRUE(settleUntil([&] { return items[theirs]->get_mapped(); }));
  pointer.click(*items[theirs]);
  ASSERT_TRUE(settleUntil([&] {
    return core::runUntilComplete(SetlistsDao(*db_).getSetlist("gig"))->bandId == std::optional<std::string>("theirs");
  }));
  ASSERT_TRUE(settleUntil([&] { return !fakes->published.empty(); }));
  EXPECT_EQ(fakes->published, std::vector<std::string>{"theirs:a,b:assign_setlist_to_band"});
  ASSERT_TRUE(settleUntil([&] { return content.bandLineText() == "Their Band"; }));
}

// A band set list's entry whose band song this device does not hold says so and offers to load the
// band's copy again; the click asks the band's recovery, and while the band recovers the entry says
// its song is syncing.
TEST_F(SetlistScreensTest, AMissingBandSongSaysSoAndItsRefreshAsksTheBandsRecovery) {
  auto fakes = setlists::fakes::SetlistFakes::install();
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO bands (id, name) VALUES ('band1', 'The Band')");
    c.exec("INSERT INTO setlists (id, title, band_id) VALUES ('gig', 'Band gig', 'band1')");
    c.exec("INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('e1', 'gig', 'a', 0),"
           " ('e2', 'gig', 'only-in-the-band', 1)");
  }));
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  auto& content = screen_->content();
  ASSERT_TRUE(settleUntil([&] { return content.rows().size() == 2; }));
  EXPECT_EQ(content.rows()[0]->action("refreshBandSong"), nullptr) << "the library holds that song";
  EXPECT_EQ(content.rows()[1]->titleText(), "Song no longer available");
  EXPECT_EQ(content.rows()[1]->subtitleText().rfind("The band's key hasn't reached this device yet.", 0), 0u)
      << "this device lacks the band's key";
  auto* refresh = content.rows()[1]->action("refreshBandSong");
  ASSERT_NE(refresh, nullptr);
  EXPECT_EQ(widgets::accessibleName(*refresh), "Load the band's copy of this song again");
  widgets::testing::expectEveryControlNamed(*window_);
  fakes->bandKeys.insert("band1");
  fakes->recovering.insert("band1");
  widgets::testing::RealPointer pointer;
  pointer.click(*refresh);
  ASSERT_TRUE(settleUntil([&] { return !fakes->refreshed.empty(); }));
  EXPECT_EQ(fakes->refreshed, std::vector<std::string>{"band1"});
  ASSERT_TRUE(settleUntil([&] {
    return content.rows().size() == 2 && content.rows()[1]->titleText() == "Syncing band song\u2026";
  }));
  EXPECT_EQ(content.rows()[1]->subtitleText(), "") << "the title says it all while the band recovers";
  // The band recovered without the song: with the key here, the copy is what is missing.
  fakes->recovering.clear();
  services().get<core::SelectedSetlistId>().set(std::nullopt);
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  ASSERT_TRUE(settleUntil([&] {
    return content.rows().size() == 2 &&
           content.rows()[1]->subtitleText() ==
               "Not synced to this device yet \u2014 tap the sync button, or ask a bandmate to open the app.";
  }));
  fakes->recovering.insert("band1");
  services().get<core::SelectedSetlistId>().set(std::nullopt);
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  ASSERT_TRUE(settleUntil([&] { return content.rows().size() == 2 && content.rows()[1]->titleText() == "Syncing band song\u2026"; }));
  settle();
  widgets::testing::RealPointer::park();
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*window_);
  widgets::testing::saveScreen(shot, "setlist-band-song-missing");
  EXPECT_TRUE(widgets::testing::misplacedControls(*window_).empty());
}

TEST_F(SetlistScreensTest, EntryControlsStepperBoundsAndMenuItems) {
  std::vector<int> changes;
  auto record = [&](int to) { changes.push_back(to); };
  SetlistEntryTransposeStepper low("Transpose", -11, true, record);
  EXPECT_FALSE(low.flatButton().get_sensitive());
  EXPECT_TRUE(low.sharpButton().get_sensitive());
  EXPECT_EQ(low.valueChip().get_label(), "-11");
  low.valueChip().clicked();
  SetlistEntryTransposeStepper high("Transpose", 11, true, record);
  EXPECT_FALSE(high.sharpButton().get_sensitive());
  SetlistEntryTransposeStepper zero("Transpose", 0, true, record);
  EXPECT_EQ(zero.valueChip().get_label(), "0");
  EXPECT_FALSE(zero.valueChip().get_sensitive());  // nothing to reset
  SetlistEntryTransposeStepper none("Transpose", 2, false, record);
  EXPECT_FALSE(none.flatButton().get_sensitive() || none.valueChip().get_sensitive() || none.sharpButton().get_sensitive());
  EXPECT_EQ(changes, std::vector<int>{0});
  EXPECT_EQ(formatTransposeSteps(3), "+3");

  using A = SetlistEntryMenuAction;
  const auto readOnly = setlistEntryMenuItems({.canEdit = true});
  EXPECT_EQ(readOnly, (std::vector<std::pair<A, bool>>{{A::editSong, true}, {A::toggleDetails, true}}));
  const auto first = setlistEntryMenuItems({.canReorder = true, .canMoveUp = false, .canMoveDown = true});
  EXPECT_EQ(first.front(), std::make_pair(A::moveUp, false));
  EXPECT_EQ(first.back(), std::make_pair(A::remove, true));
}

TEST_F(SetlistScreensTest, IncomingShareRowAcceptsDeclinesAndShowsFailures) {
  core::Completer<bool> accepted;
  int declines = 0;
  std::optional<ModerationSubject> subject;
  IncomingShareLinks links;
  links.receiveShare = [&](IncomingShare) -> core::Task<bool> { co_return co_await accepted.future(); };
  links.declineShare = [&](IncomingShare) -> core::Task<void> {
    ++declines;
    throw std::runtime_error("offline");
    co_return;
  };
  links.moderationMenu = [&](const ModerationSubject& s) -> Gtk::Widget* {
    subject = s;
    auto* menu = Gtk::make_managed<Gtk::Button>("Report");
    widgets::setAccessible(*menu, "Report");
    return menu;
  };
  IncomingShareRow row({"s1", "u1", "Ann", std::string("ann@x.org"), "setlist", R"({"title":"Gig","song_count":12})"},
                       links);
  box_->pack_start(row, Gtk::PACK_SHRINK);
  row.show();
  settle();
  EXPECT_EQ(row.titleText(), "Gig");
  EXPECT_EQ(row.subtitleText(), "12 songs \u00B7 From Ann");
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->senderDisplayName, "Ann <ann@x.org>");
  EXPECT_EQ(subject->contextKind, "share");
  widgets::testing::expectEveryControlNamed(row);

  // While the accept runs both buttons are disabled; a refusal (false) ends it without an error.
  row.acceptButton().clicked();
  settle();
  EXPECT_TRUE(row.busy());
  EXPECT_FALSE(row.declineButton().get_sensitive());
  accepted.complete(false);
  ASSERT_TRUE(settleUntil([&] { return !row.busy(); }));
  EXPECT_EQ(row.errorText(), std::nullopt);

  // A failed decline shows its text until the next press.
  row.declineButton().clicked();
  ASSERT_TRUE(settleUntil([&] { return row.errorText().has_value(); }));
  EXPECT_EQ(*row.errorText(), "offline");
  EXPECT_EQ(declines, 1);
  EXPECT_TRUE(row.acceptButton().get_sensitive());

  row.layOutFor(359);
  EXPECT_FALSE(row.oneLine());
  row.layOutFor(360);
  EXPECT_TRUE(row.oneLine());
  box_->remove(row);
}

// An accept runs on when the list reloads meanwhile and replaces its row (the download and the
// import are never cut short): the row made anew for the share shows it busy, and how it ended.
TEST_F(SetlistScreensTest, AnAcceptOutlivesItsRowAndTheRowMadeAnewForTheShareShowsIt) {
  core::Completer<bool> arrived;
  bool finished = false;
  IncomingShareLinks links;
  links.receiveShare = [&](IncomingShare) -> core::Task<bool> {
    const bool ok = co_await arrived.future();
    finished = true;
    if (!ok) throw std::runtime_error("The file did not arrive.");
    co_return true;
  };
  const IncomingShare share{"s1", "u1", "Ann", std::string("ann@x.org"), "song", R"({"title":"Sheet","song_count":1})"};
  auto first = std::make_unique<IncomingShareRow>(share, links);
  box_->pack_start(*first, Gtk::PACK_SHRINK);
  first->show();
  ASSERT_TRUE(settleUntil([&] { return first->acceptButton().get_mapped() && first->acceptButton().get_allocated_width() > 1; }));
  widgets::testing::RealPointer().click(first->acceptButton());
  ASSERT_TRUE(settleUntil([&] { return first->busy(); }));
  first.reset();  // the list reloaded
  settle();
  IncomingShareRow second(share, links);
  box_->pack_start(second, Gtk::PACK_SHRINK);
  second.show();
  settle();
  EXPECT_TRUE(second.busy()) << "the share's accept still runs";
  EXPECT_FALSE(second.acceptButton().get_sensitive());
  arrived.complete(false);
  ASSERT_TRUE(settleUntil([&] { return finished; })) << "the accept was cut short with its row";
  ASSERT_TRUE(settleUntil([&] { return !second.busy(); }));
  EXPECT_EQ(second.errorText(), std::optional<std::string>("The file did not arrive."));
  box_->remove(second);
}

TEST_F(SetlistScreensTest, TheaterMetronomeCardOpensBesideTheButtonAndClosesOnAPressOutside) {
  auto& c = core::Container::global();
  registerTheaterMetronomePopup(c);
  Gtk::Button button("metronome");
  widgets::setAccessible(button, "Metronome");
  auto cardPlace = [&] {
    int x = -1, y = -1;
    theaterMetronomePopup(*layer_)->translate_coordinates(*layer_, 0, 0, x, y);
    return std::pair{x, y};
  };
  // Near the top of the window the card hangs below the button.
  layer_->addFloating(button, {500, 20, 40, 40});
  ASSERT_TRUE(settleUntil([&] { return button.get_allocated_width() == 40; }));
  // It fades in over its opening time, which starts inside the call that opens it.
  const auto opened = std::chrono::steady_clock::now();
  c.get<audio::ui::TheaterMetronomePopupLink>().show(button);
  ASSERT_TRUE(theaterMetronomePopup(*layer_));
  EXPECT_LT(theaterMetronomePopup(*layer_)->get_opacity(), 1.0);
  ASSERT_TRUE(settleUntil([&] { return theaterMetronomePopup(*layer_)->get_opacity() == 1.0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(200));
  ASSERT_TRUE(settleUntil([&] { return theaterMetronomePopup(*layer_)->get_allocated_width() == 320; }));
  EXPECT_EQ(cardPlace(), (std::pair{360, 72}));
  widgets::testing::expectEveryControlNamed(*theaterMetronomePopup(*layer_));
  // Next to the right edge it moves left to stay 8 inside; lower down it opens above the button.
  layer_->moveFloating(button, {1150, 600, 40, 40});
  ASSERT_TRUE(settleUntil([&] {
    int x = 0, y = 0;
    button.translate_coordinates(*layer_, 0, 0, x, y);
    return y == 600;
  }));
  showTheaterMetronomePopup(button);
  ASSERT_TRUE(settleUntil([&] { return theaterMetronomePopup(*layer_)->get_allocated_width() == 320; }));
  EXPECT_EQ(cardPlace(), (std::pair{layer_->get_allocated_width() - 328, 328}));
  // A press outside the card (on the barrier over the layer) closes it.
  Gtk::Widget* barrier = nullptr;
  for (auto* child : layer_->get_children())
    if (dynamic_cast<Gtk::EventBox*>(child)) barrier = child;
  ASSERT_TRUE(barrier);
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(barrier->get_window()->gobj()));
  press->button.button = 1;
  barrier->event(press);
  gdk_event_free(press);
  settle();
  EXPECT_FALSE(theaterMetronomePopup(*layer_));
  layer_->removeFloating(button);
}

TEST_F(SetlistScreensTest, TheLiveBandPickerStartsThePreselectedBandAtOnceAndOtherwiseOffersTheEligibleOnes) {
  Gtk::Button button("start");
  widgets::setAccessible(button, "Start a live session");
  layer_->addFloating(button, {100, 20, 40, 40});
  ASSERT_TRUE(settleUntil([&] { return button.get_allocated_width() == 40; }));
  const std::vector<LiveBandChoice> bands{{"b1", "The Night Road Band"}, {"b2", "Quartet"}};
  std::vector<std::string> started;
  auto start = [&](const std::string& id) { started.push_back(id); };

  // A session running or joined: nothing; none eligible: nothing; a preselected band: at once.
  EXPECT_EQ(pickLiveSessionBand(button, true, std::string("b1"), bands, start), nullptr);
  EXPECT_EQ(pickLiveSessionBand(button, false, std::nullopt, {}, start), nullptr);
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(pickLiveSessionBand(button, false, std::string("b2"), bands, start), nullptr);
  EXPECT_EQ(started, std::vector<std::string>{"b2"});

  // Otherwise a menu of the bands in their order (even for one band), 48 high, each named.
  started.clear();
  Gtk::Menu* menu = pickLiveSessionBand(button, false, std::nullopt, {bands[0]}, start);
  ASSERT_NE(menu, nullptr);
  menu->popdown();
  menu = pickLiveSessionBand(button, false, std::nullopt, bands, start);
  ASSERT_NE(menu, nullptr);
  settle();
  const auto items = menu->get_children();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_GE(items[0]->get_allocated_height(), 48);
  const auto shot = widgets::testing::WindowPixels::captureDrawn(*items[0]);
  widgets::testing::saveScreen(shot, "live-band-picker-menu");
  EXPECT_LE(shot.largestRegionOf({0, 0, 0}).pixels, 8);
  widgets::testing::expectEveryControlNamed(*menu);
  EXPECT_STREQ(atk_object_get_name(items[1]->get_accessible()->gobj()), "Quartet");
  dynamic_cast<Gtk::MenuItem*>(items[1])->activate();
  EXPECT_EQ(started, std::vector<std::string>{"b2"});
  menu->popdown();
  settle();
  layer_->removeFloating(button);
}

TEST_F(SetlistScreensTest, EntriesThatCannotBeReadShowTheErrorInPlaceOfTheList) {
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO setlists (id, title) VALUES ('gig', 'Gig'); DROP TABLE setlist_songs;");
  }));
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  auto& content = screen_->content();
  ASSERT_TRUE(settleUntil([&] { return content.entriesErrorText().has_value(); }));
  EXPECT_FALSE(content.entriesErrorText()->empty());
}

TEST_F(SetlistScreensTest, ThePickerKeepsItsLastSongsWhenTheListFailsAndShowsTheErrorWithoutThem) {
  core::runUntilComplete(db_->run([](Connection& c) { c.exec("INSERT INTO setlists (id, title) VALUES ('gig', 'Gig')"); }));
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  auto& picker = screen_->picker();
  ASSERT_TRUE(settleUntil([&] { return picker.listedIds().size() == 3; }));
  // The songs table can no longer be read (a table of that name without its columns).
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("ALTER TABLE songs RENAME TO kept_songs; CREATE TABLE songs (id TEXT PRIMARY KEY);"
           " INSERT INTO songs (id) VALUES ('z')");
  }));
  auto& list = services().get<library::LibraryLists>().list(library::SongListScope::picker);
  ASSERT_TRUE(settleUntil([&] { return list.state().state().status == library::LibraryListState::Status::failed; }));
  EXPECT_EQ(picker.listedIds().size(), 3u);
  EXPECT_FALSE(picker.errorText());
  // A picker that never had a list shows the error in its place.
  SetlistSongPicker fresh(core::Container::global());
  settle();
  ASSERT_TRUE(fresh.errorText());
  EXPECT_FALSE(fresh.errorText()->empty());
  EXPECT_TRUE(fresh.listedIds().empty());
}

TEST_F(SetlistScreensTest, APickedSongsMarkMovesOnWithATapAndStandsWhereThePreferencePutsIt) {
  core::runUntilComplete(
      services().get<settings::PersistedFlags>().flag(settings::flagkeys::kWorkflowStatusEnabled).set(true));
  core::runUntilComplete(db_->run([](Connection& c) { c.exec("INSERT INTO setlists (id, title) VALUES ('gig', 'Gig')"); }));
  services().get<core::SelectedSetlistId>().set(std::string("gig"));
  auto& picker = screen_->picker();
  ASSERT_TRUE(settleUntil([&] { return picker.listedIds().size() == 3; }));
  EXPECT_EQ(picker.shownMark("a"), "");
  picker.cycleMark("a");
  ASSERT_TRUE(settleUntil([&] {
    return core::runUntilComplete(db_->run([](Connection& c) {
             return c.queryValue("SELECT workflow_status FROM songs WHERE id = 'a'")->integer();
           })) == 1;
  }));
  EXPECT_TRUE(settleUntil([&] { return picker.shownMark("a") == "red"; }));
  // The marks stand before the titles, or after them as the preference says.
  auto titleAt = [&](int i) { return picker.songs().get_column(i)->get_title().raw(); };
  EXPECT_EQ(titleAt(2), "Title");
  core::runUntilComplete(services().get<settings::PreferencesNotifier>().set(&settings::AppPreferences::workflowStatusAfterTitle, true));
  settle();
  EXPECT_TRUE(picker.marksAfterTitles());
  EXPECT_EQ(titleAt(1), "Title");
}

// The picker's rows in the dark theme stand on the theme's surface (GTK's own light base stood
// white there), and none is tinted while no row is selected.
TEST_F(SetlistScreensTest, ThePickersRowsTakeTheThemesSurfaceAndOnlyASelectedRowIsTinted) {
  auto& controller = services().get<SetlistController>();
  const auto id = *core::runUntilComplete(controller.createSetlistRow("Gig"));
  auto& theme = widgets::themeService();
  theme.installOnScreen();
  theme.setThemes(settings::buildAppThemes(std::nullopt, std::nullopt, settings::ThemeMode::dark));
  auto& picker = screen_->picker();
  services().get<core::SelectedSetlistId>().set(id);
  ASSERT_TRUE(settleUntil([&] { return picker.listedIds().size() == 3; }));
  settle();
  widgets::testing::RealPointer::park();
  const core::Argb surface = widgets::themeOf(picker).scheme.surface;
  const widgets::testing::Rgb expected{static_cast<std::uint8_t>(core::redOf(surface)), static_cast<std::uint8_t>(core::greenOf(surface)),
                                      static_cast<std::uint8_t>(core::blueOf(surface))};
  // A slow build may hand the window back before the list is painted: read it again meanwhile.
  auto shot = widgets::testing::WindowPixels::captureDrawn(*window_);
  const auto songs = widgets::testing::rectInWindow(picker.songs());
  settleUntil([&] {
    if (shot.dominantColour(songs) == expected) return true;
    shot = widgets::testing::WindowPixels::captureDrawn(*window_);
    return false;
  });
  widgets::testing::saveScreen(shot, "setlist-picker-dark");
  EXPECT_EQ(shot.dominantColour(songs), expected);
  theme.setThemes(settings::buildAppThemes(std::nullopt, std::nullopt, settings::ThemeMode::light));
}

TEST_F(SetlistScreensTest, ThePickersAddButtonTellsWhetherTheSongIsInAndAnEntryDraggedOverItTurnsItRed) {
  auto& controller = services().get<SetlistController>();
  const auto id = *core::runUntilComplete(controller.createSetlistRow("Gig"));
  core::runUntilComplete(controller.addSongs(id, {"a"}));
  auto& picker = screen_->picker();
  // No set list shown: only the hint, and an entry dragged over it is offered no removal.
  picker.entryDragOver(true);
  EXPECT_TRUE(picker.hintShown());
  EXPECT_FALSE(picker.removalOverlayShown());

  services().get<core::SelectedSetlistId>().set(id);
  ASSERT_TRUE(settleUntil([&] { return picker.listedIds().size() == 3 && picker.inSetlist("a"); }));
  using Look = SetlistSongPicker::AddButtonLook;
  EXPECT_EQ(picker.addButtonOf("a"), (Look{"object-select-symbolic", "Add again"}));
  EXPECT_EQ(picker.addButtonOf("b"), (Look{"list-add-symbolic", "Add to setlist"}));

  // In the accessibility tree each row's add button is a button named as its tooltip and checked
  // while the set list holds the song; its "activate" action adds the song.
  struct AddNode {
    std::string name;
    bool checked = false;
    std::shared_ptr<AtkObject> node;
  };
  auto addNodes = [&] {
    std::vector<AddNode> out;
    AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(picker.songs().gobj()));
    for (int i = 0, n = atk_object_get_n_accessible_children(table); i < n; ++i) {
      std::shared_ptr<AtkObject> cell(atk_object_ref_accessible_child(table, i), g_object_unref);
      if (!cell || atk_object_get_role(cell.get()) != ATK_ROLE_PUSH_BUTTON) continue;
      AtkStateSet* states = atk_object_ref_state_set(cell.get());
      const char* name = atk_object_get_name(cell.get());
      out.push_back({name ? name : "", atk_state_set_contains_state(states, ATK_STATE_CHECKED) != 0, cell});
      g_object_unref(states);
    }
    return out;
  };
  auto expectNodesFollowTheSetlist = [&] {
    const auto nodes = addNodes();
    const auto listed = picker.listedIds();
    ASSERT_EQ(nodes.size(), listed.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i].name, picker.addButtonOf(listed[i]).tooltip) << listed[i];
      EXPECT_EQ(nodes[i].checked, picker.inSetlist(listed[i])) << listed[i];
    }
  };
  expectNodesFollowTheSetlist();
  {
    const auto listed = picker.listedIds();
    const auto at = std::find(listed.begin(), listed.end(), "b") - listed.begin();
    auto* action = ATK_ACTION(addNodes().at(static_cast<std::size_t>(at)).node.get());
    int activate = -1;
    for (int k = 0; k < atk_action_get_n_actions(action); ++k)
      if (g_strcmp0(atk_action_get_name(action, k), "activate") == 0) activate = k;
    ASSERT_GE(activate, 0);
    EXPECT_TRUE(atk_action_do_action(action, activate));
  }
  ASSERT_TRUE(settleUntil([&] { return picker.inSetlist("b"); }));
  expectNodesFollowTheSetlist();
  EXPECT_EQ(picker.addButtonOf("b").tooltip, "Add again");
  widgets::testing::expectEveryControlNamed(picker);

  // Over the picker the drag paints it red: a 2 px red border around a 12 % red wash.
  auto pixel = [&](int x, int y) {
    // A change just made (the overlay shown or gone) may have queued a new layout: lay the window out
    // first, or GTK refuses to draw the picker.
    gtk_container_check_resize(GTK_CONTAINER(window_->gobj()));
    const int w = picker.get_allocated_width(), h = picker.get_allocated_height();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, w, h);
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    gtk_widget_draw(GTK_WIDGET(picker.gobj()), cr->cobj());
    surface->flush();
    const auto* at = surface->get_data() + y * surface->get_stride() + x * 4;
    return std::array<int, 3>{at[2], at[1], at[0]};  // red, green, blue
  };
  ASSERT_GT(picker.get_allocated_width(), 60);
  ASSERT_GT(picker.get_allocated_height(), 60);
  const int cx = picker.get_allocated_width() / 2, cy = picker.get_allocated_height() / 2;
  const auto before = pixel(0, cy);
  picker.entryDragOver(true);
  EXPECT_TRUE(picker.removalOverlayShown());
  EXPECT_EQ(pixel(0, cy), (std::array<int, 3>{0xFF, 0x3B, 0x30}));
  EXPECT_NE(pixel(0, cy), before);
  EXPECT_EQ(pixel(cx, cy), (std::array<int, 3>{0xFF, 0x3B, 0x30}));  // the icon's middle
  picker.entryDragOver(false);
  EXPECT_EQ(pixel(0, cy), before);

  // Deselecting the set list while the drag is over clears the overlay with the drop target.
  picker.entryDragOver(true);
  services().get<core::SelectedSetlistId>().set(std::nullopt);
  settle();
  EXPECT_FALSE(picker.removalOverlayShown());
}

TEST_F(SetlistScreensTest, TheListSortsThroughTheSortControlAndShowsAFailedRead) {
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO setlists (id, title, event_date) VALUES ('s1', 'Beta', 1700000000),"
           " ('s2', 'alpha', 1800000000), ('s3', 'Gamma', NULL)");
  }));
  auto titles = [&] {
    std::vector<std::string> out;
    for (auto* row : list_->rows()) out.push_back(row->setlist().title);
    return out;
  };
  using Titles = std::vector<std::string>;
  ASSERT_TRUE(settleUntil([&] { return list_->rows().size() == 3; }));
  EXPECT_EQ(titles(), (Titles{"alpha", "Beta", "Gamma"}));
  auto& sort = list_->sortControl();
  EXPECT_EQ(sort.fieldLabel(), "Title");
  auto items = sort.menu().get_children();
  ASSERT_EQ(items.size(), 3u);
  // The event date, first chosen, sorts newest first; set lists without a date stay last.
  dynamic_cast<Gtk::MenuItem*>(items[1])->activate();
  settle();
  auto& holder = services().get<settings::SetlistSortHolder>();
  EXPECT_EQ(holder.state().field, settings::SetlistSortField::eventDate);
  EXPECT_FALSE(holder.state().ascending);
  EXPECT_EQ(sort.fieldLabel(), "Event date");
  EXPECT_EQ(titles(), (Titles{"alpha", "Beta", "Gamma"}));
  sort.directionButton().clicked();
  settle();
  EXPECT_TRUE(holder.state().ascending);
  EXPECT_EQ(titles(), (Titles{"Beta", "alpha", "Gamma"}));
  widgets::testing::expectEveryControlNamed(*list_);

  // The set lists can no longer be read: the error in place of the rows.
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("ALTER TABLE setlists RENAME TO kept_setlists; CREATE TABLE setlists (id TEXT PRIMARY KEY);"
           " INSERT INTO setlists (id) VALUES ('z')");
  }));
  ASSERT_TRUE(settleUntil([&] { return list_->errorText().has_value(); }));
  EXPECT_FALSE(list_->errorText()->empty());
  EXPECT_TRUE(list_->rows().empty());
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
