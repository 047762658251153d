// The drawn song sheet on a display: its blocks read as text, its chord chips are buttons whose
// action opens the fingering chooser, and nothing operable is unnamed.
#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/main.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <tuple>

#include "chords/chords_dao.h"
#include "chords/diagram_draft.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "library/current_song.h"
#include "library/song_selection.h"
#include "song_view/ui/chord_tile_menu.h"
#include "settings/app_preferences.h"
#include "song_view/ui/song_sheet_view.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"

namespace qzv::song_view {
namespace {

class SongSheetDisplayTest : public widgets::testing::DisplayTest {
 protected:
};

AtkObject* findByName(AtkObject* node, const std::string& name, AtkRole role) {
  if (!node) return nullptr;
  const char* n = atk_object_get_name(node);
  if (n && name == n && atk_object_get_role(node) == role) return ATK_OBJECT(g_object_ref(node));
  const int count = atk_object_get_n_accessible_children(node);
  for (int i = 0; i < count; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(node, i);
    AtkObject* hit = findByName(child, name, role);
    if (child) g_object_unref(child);
    if (hit) return hit;
  }
  return nullptr;
}

TEST_F(SongSheetDisplayTest, TheSheetReadsAsTextAndItsChordChipsAreButtons) {
  Gtk::Window window;
  window.set_default_size(700, 500);
  SongSheetView view(core::Container::global());
  std::vector<std::pair<std::string, int>> taps;
  view.setActions(SheetChordActions{.onChordTap = [&](const std::string& c, int o) { taps.emplace_back(c, o); }});
  window.add(view);
  window.show_all();
  settings::AppPreferences preferences;
  preferences.numberSectionLabels = true;
  view.show(std::string("{title: Morning Song}\n{soc}\n[G]Sun is [D]up\n{eoc}\n"), sheetInputsFor(view, preferences),
            false);
  settle();

  const auto tree = widgets::testing::accessibleTree(window);
  auto has = [&](const std::string& name) {
    return std::any_of(tree.begin(), tree.end(), [&](const auto& e) { return e.name == name; });
  };
  EXPECT_TRUE(has("Morning Song"));
  EXPECT_TRUE(has("Sun is up"));
  EXPECT_TRUE(has("Song sheet"));
  widgets::testing::expectEveryControlNamed(window);

  AtkObject* chip = findByName(gtk_widget_get_accessible(GTK_WIDGET(window.gobj())), "D", ATK_ROLE_PUSH_BUTTON);
  ASSERT_TRUE(chip);
  ASSERT_TRUE(ATK_IS_ACTION(chip));
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(chip), 0));
  g_object_unref(chip);
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0], std::make_pair(std::string("D"), 0));

  // The layout is the one at the widget's width: a narrower window gives a taller sheet.
  const double wide = view.area().currentLayout().height;
  window.resize(260, 500);
  view.area().set_size_request(-1, -1);
  settle();
  if (view.area().get_allocated_width() < 400) EXPECT_GE(view.area().currentLayout().height, wide);

  // No song, and an empty song, show their messages instead of a sheet.
  view.show(std::nullopt, SheetInputs{}, false);
  settle();
  EXPECT_NE(view.get_visible_child_name(), "sheet");
}

// The chord tile's menu offers the given actions in their order, each item 48 px high; the chosen
// item runs its action alone, and a tile offering no action opens nothing.
TEST_F(SongSheetDisplayTest, ChordTileMenuOffersTheGivenActionsInTheirOrder) {
  Gtk::Window window;
  Gtk::DrawingArea area;
  area.set_size_request(200, 100);
  window.add(area);
  window.show_all();
  settle();
  EXPECT_EQ(showChordTileMenu(area, 10, 10, {}, {}, {}), nullptr);
  int assigned = 0, reset = 0, removed = 0;
  auto labels = [](Gtk::Menu* menu) {
    std::vector<std::string> out;
    for (auto* child : menu->get_children()) out.push_back(static_cast<Gtk::MenuItem*>(child)->get_label());
    return out;
  };
  Gtk::Menu* only = showChordTileMenu(area, 10, 10, [&] { ++assigned; }, {}, {});
  ASSERT_TRUE(only);
  EXPECT_EQ(labels(only), std::vector<std::string>{"Assign…"});
  only->deactivate();  // dismissed: runs nothing and goes
  settle();
  Gtk::Menu* all = showChordTileMenu(area, 10, 10, [&] { ++assigned; }, [&] { ++reset; }, [&] { ++removed; });
  ASSERT_TRUE(all);
  EXPECT_EQ(labels(all), (std::vector<std::string>{"Assign…", "Remove assignment", "Remove from line"}));
  int width = 0, height = 0;
  all->get_children()[1]->get_size_request(width, height);
  EXPECT_EQ(height, 48);
  widgets::testing::expectEveryControlNamed(*all);
  static_cast<Gtk::MenuItem*>(all->get_children()[2])->activate();
  all->deactivate();
  settle();
  EXPECT_EQ(std::tuple(assigned, reset, removed), std::tuple(0, 0, 1));
}

TEST_F(SongSheetDisplayTest, ChordsDropOnTheNearestCaretOnlyWhileEditingIsPossible) {
  Gtk::Window window;
  window.set_default_size(700, 400);
  SongSheetView view(core::Container::global());
  window.add(view);
  window.show_all();
  std::vector<std::tuple<std::string, int, int>> drops;
  bool editable = true;
  editor::SheetEditHandles handles;
  handles.dropChord = [&](const editor::ChordDragPayload& p, int serial, int index) {
    drops.emplace_back(p.chord, serial, index);
  };
  handles.enabled = [&] { return editable; };
  view.setEditHandles(handles);
  settings::AppPreferences preferences;
  auto inputs = sheetInputsFor(view, preferences);
  inputs.settings = chordpro::DisplaySettings::defaults();
  view.show(std::string("[G]Sunshine\n"), inputs, false);
  settle();
  auto& area = view.area();
  ASSERT_TRUE(area.chordsDraggable());
  const auto& layout = area.currentLayout();
  ASSERT_EQ(layout.lyricDrops.size(), 1u);
  const Rect lyric = layout.lyricDrops.front().rect;
  const double y = SheetArea::kPadding + lyric.y + lyric.h / 2;
  // Far right of the lyric: the caret after its last letter; below the sheet: nothing takes it.
  EXPECT_TRUE(area.dropAt({"D", std::nullopt, std::nullopt, std::nullopt}, SheetArea::kPadding + lyric.x + lyric.w - 1, y));
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(std::get<0>(drops[0]), "D");
  EXPECT_EQ(std::get<2>(drops[0]), 8);
  EXPECT_FALSE(area.dropAt({"D", std::nullopt, std::nullopt, std::nullopt}, 5, layout.height + 2 * SheetArea::kPadding - 1));
  // Beside the lyric, still on its line: behind the line's last words.
  ASSERT_EQ(layout.lineDrops.size(), 1u);
  EXPECT_TRUE(area.dropAt({"A", std::nullopt, std::nullopt, std::nullopt}, SheetArea::kPadding + lyric.x + lyric.w + 100, y));
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(std::get<1>(drops[1]), layout.lyricDrops.front().serial);
  EXPECT_EQ(std::get<2>(drops[1]), 8);
  // While playback runs (or in theater mode) the sheet takes no drops.
  editable = false;
  EXPECT_FALSE(area.dropAt({"D", std::nullopt, std::nullopt, std::nullopt}, SheetArea::kPadding + lyric.x + 1, y));
  EXPECT_EQ(drops.size(), 2u);

  // The drag feedback: the chip at 0.9 of its size.
  auto proxy = chordChipDragProxy("G", 40, 20, 0xFF3366CC, 0xFFFFFFFF, false);
  EXPECT_EQ(proxy->get_width(), 36);
  EXPECT_EQ(proxy->get_height(), 18);
}

TEST_F(SongSheetDisplayTest, TheChordStripStandsWhereTheSongAsks) {
  auto& home = core::installTempHome();
  auto db = std::make_shared<database::LibraryDatabase>(
      [file = home.root() / "library.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  core::Container::global().override<database::LibraryDatabase>(db);
  {
    Gtk::Window window;
    window.set_default_size(900, 500);
    SongSheetView view(core::Container::global());
    window.add(view);
    window.show_all();
    settings::AppPreferences preferences;
    auto inputs = sheetInputsFor(view, preferences);
    const std::string text = "[G]one [C]two [G]three [D]four\n";
    using chordpro::ChordChartPosition;
    auto with = [](ChordChartPosition position, std::vector<std::pair<std::string, std::string>> assignments,
                   bool frame = false) {
      return std::make_shared<const chordpro::DisplaySettings>(chordpro::DisplaySettings::defaults()->copyWith(
          {.chordDiagramShowFrame = frame, .chordFingeringAssignments = std::move(assignments),
           .chordChartPosition = position}));
    };
    inputs.settings = with(ChordChartPosition::rightSide, {}, true);
    view.show(text, inputs, false);
    settle();
    EXPECT_TRUE(view.chordStrip().get_visible());
    EXPECT_EQ(view.chordStrip().labels(), (std::vector<std::string>{"G", "C", "D"}));
    // With the diagram frame each cell column stands in a framed box.
    EXPECT_EQ(view.chordStrip().frames().size(), 3u);
    // Diagrams come once the shapes are looked up.
    settleUntil([&] { return !view.chordStrip().cells().empty() && view.chordStrip().cells().front()->showsDiagram(); });
    // The strip shown again deletes the cells it showed before.
    bool firstGone = false;
    view.chordStrip().frames().front()->add_destroy_notify_callback(&firstGone, [](void* flag) -> void* {
      *static_cast<bool*>(flag) = true;
      return nullptr;
    });
    // A shape of its own for the second G: a second G cell, numbered like the chord in the text.
    // The voicings are those of the song on screen: the song holding the choice is selected.
    inputs.settings = with(ChordChartPosition::top, {{"occ:G:1", "own-shape"}});
    core::runUntilComplete(db->run([&](database::Connection& c) {
      c.exec("INSERT INTO songs (id, title, chordpro_text, display_settings) VALUES ('g', 'Strip Song', '" + text +
             "', '" + chordpro::encodeDisplaySettings(*inputs.settings) + "');");
    }));
    auto& container = core::Container::global();
    container.get<library::SongSelection>().selectSong("g");
    settleUntil([&] {
      const auto& s = container.get<library::CurrentSong>().state();
      return s && s->id == "g";
    });
    view.show(text, inputs, false);
    settleUntil([&] { return view.chordStrip().labels().size() == 4; });
    EXPECT_EQ(view.chordStrip().labels(), (std::vector<std::string>{"G", "G\u2082", "C", "D"}));
    EXPECT_TRUE(view.chordStrip().frames().empty());
    EXPECT_TRUE(firstGone);
    // A secondary click on a cell opens the tile's menu with the strip's one action.
    ASSERT_FALSE(view.chordStrip().cellButtons().empty());
    Gtk::Button* cellButton = view.chordStrip().cellButtons().front();
    GdkEventButton press{};
    press.type = GDK_BUTTON_PRESS;
    press.button = 3;
    press.window = cellButton->get_window()->gobj();
    press.x = press.y = 4;
    gtk_widget_event(GTK_WIDGET(cellButton->gobj()), reinterpret_cast<GdkEvent*>(&press));
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(cellButton->gobj()));
    ASSERT_EQ(g_list_length(menus), 1u);
    Gtk::Menu* menu = Glib::wrap(GTK_MENU(menus->data));
    ASSERT_EQ(menu->get_children().size(), 1u);
    EXPECT_EQ(static_cast<Gtk::MenuItem*>(menu->get_children().front())->get_label(), "Assign…");
    menu->deactivate();
    settle();
    widgets::testing::expectEveryControlNamed(window);
    inputs.settings = with(ChordChartPosition::topOfEachLine, {});
    view.show(text, inputs, false);
    settle();
    EXPECT_FALSE(view.chordStrip().get_visible());
  }
  settle();
  core::runUntilComplete(db->close());
}

// A strip of chord diagrams whose chord gives no shape: a turning ring while the chord's shapes
// are read from the library, then the user's own shape of that chord, ahead of the generated ones.
TEST_F(SongSheetDisplayTest, AStripDiagramWaitsForTheChordsShapesAndShowsTheUsersOwnFirst) {
  auto& home = core::installTempHome();
  auto db = std::make_shared<database::LibraryDatabase>(
      [file = home.root() / "library.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  core::Container::global().override<database::LibraryDatabase>(db);
  chords::ChordsDao dao(*db);
  auto draft = chords::ChordDiagramDraft::blank("G_major", "G", chordpro::ChordInstrument::guitar, "guitar_standard");
  const std::vector<int> shape{3, 2, 0, 0, 3, 3};
  for (std::size_t i = 0; i < shape.size(); ++i) draft.frets[i] = shape[i];
  draft.chordId = core::runUntilComplete(dao.ensureChordRecord("major", "G")).id;
  const std::string own = core::runUntilComplete(dao.insertCustomFingering(draft.toVoicing("own-g")));
  {
    Gtk::Window window;
    window.set_default_size(700, 500);
    SongSheetView view(core::Container::global());
    window.add(view);
    window.show_all();
    settings::AppPreferences preferences;
    view.show(std::string("{chord: G}\n{chord: Am base-fret 1 frets x 0 2 2 1 0}\nText\n"),
              sheetInputsFor(view, preferences), false);
    const SheetContent* content = view.area().content();
    ASSERT_TRUE(content);
    ASSERT_EQ(content->diagrams.size(), 2u);
    EXPECT_TRUE(content->diagrams[0].loading);
    EXPECT_FALSE(content->diagrams[1].loading);  // a shape of its own: drawn at once
    EXPECT_TRUE(view.area().loadingRingsTurning());
    settleUntil([&] { return !view.area().loadingRingsTurning(); }, 20000);
    content = view.area().content();
    ASSERT_TRUE(content && content->diagrams[0].voicing);
    EXPECT_EQ(content->diagrams[0].voicing->id, own);
    EXPECT_EQ(content->diagrams[0].voicing->frets, shape);
    const auto tree = widgets::testing::accessibleTree(window);
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const auto& e) { return e.name == "G Am"; }));
  }
  settle();
  core::runUntilComplete(db->close());
}

}  // namespace
}  // namespace qzv::song_view
