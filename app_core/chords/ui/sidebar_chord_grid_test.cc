// Display tests of the format sidebar's chord diagram grid on a real library: labels, the empty box
// of a chord without shapes, a click that opens the chooser, the star that marks the shown shape,
// a drag that carries the chord's name to a drop target (real pointer events through XTest), and
// what a build replaces, deleted.
#include "chords/ui/sidebar_chord_grid.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>

#include "chords/chords_dao.h"
#include "chords/ui/voicing_tile.h"
#include "core/container.h"
#include "database/test_library.h"
#include "widgets/drag_payloads.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/display_test_support.h"

// Xlib last: its macros (None, Bool, True, ...) would rename what the headers above declare.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef Status

namespace qzv::chords {
namespace {

using widgets::testing::settle;
using widgets::testing::waitFor;

class SidebarChordGridTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    Gtk::Main::init_gtkmm_internals();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TempLibraryTest::SetUp();
    core::Container::global().override<database::LibraryDatabase>(db_);
  }
  void TearDown() override {
    window_.reset();
    settle();
    if (db_) TempLibraryTest::TearDown();
  }
  // The grid with C twice (two fingerings), G and a name no instrument can play, in a window.
  SidebarChordGrid& showGrid(std::vector<std::pair<std::string, int>>& opened, Gtk::Widget* beside = nullptr) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 20);
    auto* grid = Gtk::make_managed<SidebarChordGrid>(
        core::Container::global(), [&opened](const std::string& chord, int occurrence) { opened.emplace_back(chord, occurrence); });
    grid->set_size_request(300, -1);
    box->pack_start(*grid, false, false);
    if (beside) box->pack_start(*beside, true, true);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(600, 500);
    // The bottom right corner of the shared test screen, where the other display tests' windows
    // (at the top left or centred) do not reach: the drag test moves the real pointer.
    window_->move(1310, 570);
    window_->add(*box);
    window_->show_all();
    grid->update({{"C", 1, std::nullopt}, {"C", 3, std::string("c-other")}, {"G", 1, std::nullopt}, {"Qz", 1, std::nullopt}},
                 "guitar", "guitar_standard", 1.0, 0, DiagramStyle{});
    EXPECT_TRUE(waitFor([grid] {
      const auto& d = grid->diagrams();
      return std::none_of(d.begin(), d.end(), [](auto* x) { return x->shown() == SidebarChordDiagram::Shown::loading; });
    }));
    settle();
    return *grid;
  }
  static void clickAt(Gtk::Widget& widget) {
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* e = gdk_event_new(type);
      e->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
      e->button.button = 1;
      e->button.x = 5;
      e->button.y = 5;
      gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
      widget.event(e);
      gdk_event_free(e);
    }
    settle();
  }
  std::unique_ptr<Gtk::Window> window_;
};

TEST_F(SidebarChordGridTest, LabelsEmptyBoxAndAClickThatOpensTheChooserForTheOccurrence) {
  std::vector<std::pair<std::string, int>> opened;
  auto& grid = showGrid(opened);
  std::vector<std::string> labels;
  for (auto* d : grid.diagrams()) labels.push_back(d->inputs().label);
  EXPECT_EQ(labels, (std::vector<std::string>{"C", "C (2)", "G", "Qz"}));
  EXPECT_EQ(grid.diagrams()[0]->shown(), SidebarChordDiagram::Shown::diagram);
  EXPECT_EQ(grid.diagrams()[3]->shown(), SidebarChordDiagram::Shown::empty);
  // The sidebar's tiles carry the star only, no play button.
  ASSERT_NE(grid.diagrams()[0]->tile(), nullptr);
  EXPECT_EQ(grid.diagrams()[0]->tile()->actionButtons().size(), 1u);

  clickAt(*grid.diagrams()[1]);
  clickAt(*grid.diagrams()[3]);  // the empty box opens the chooser too
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{"C", 3}, {"Qz", 1}}));
  widgets::testing::expectEveryControlNamed(*window_);
}

// What a build replaces is deleted: the diagrams of the chords shown before (each with its shape's
// lookup) and a diagram's spinner once its shape is drawn.
TEST_F(SidebarChordGridTest, WhatABuildReplacesIsDeleted) {
  std::vector<std::pair<std::string, int>> opened;
  auto& grid = showGrid(opened);
  const auto oldDiagram = widgets::testing::destroyedFlag(*grid.diagrams().front());
  grid.update({{"D", 1, std::nullopt}}, "guitar", "guitar_standard", 1.0, 0, DiagramStyle{});
  EXPECT_TRUE(*oldDiagram);
  ASSERT_EQ(grid.diagrams().size(), 1u);
  auto* diagram = grid.diagrams().front();
  ASSERT_EQ(diagram->shown(), SidebarChordDiagram::Shown::loading);
  ASSERT_NE(diagram->get_child(), nullptr);
  const auto spinner = widgets::testing::destroyedFlag(*diagram->get_child());
  ASSERT_TRUE(waitFor([&] { return diagram->shown() == SidebarChordDiagram::Shown::diagram; }));
  EXPECT_TRUE(*spinner);
}

TEST_F(SidebarChordGridTest, TheStarMarksTheShownShapeAndASecondPressTakesItBack) {
  std::vector<std::pair<std::string, int>> opened;
  auto& grid = showGrid(opened);
  auto* diagram = grid.diagrams()[2];  // G: a generated shape
  ASSERT_TRUE(diagram->voicing());
  const std::string id = diagram->voicing()->id;
  ASSERT_FALSE(id.empty());
  EXPECT_FALSE(diagram->voicing()->isFavorite);
  const auto favourites = [&] { return core::runUntilComplete(FingeringFavoritesDao(*db_).favouriteIds()); };

  diagram->tile()->actionButtons().front()->clicked();
  ASSERT_TRUE(waitFor([&] { return diagram->voicing() && diagram->voicing()->isFavorite && diagram->tile(); }));
  EXPECT_TRUE(favourites().count(id));
  EXPECT_TRUE(opened.empty());  // the star is no click on the diagram

  diagram->tile()->actionButtons().front()->clicked();
  ASSERT_TRUE(waitFor([&] { return diagram->voicing() && !diagram->voicing()->isFavorite && diagram->tile(); }));
  EXPECT_FALSE(favourites().count(id));
}

TEST_F(SidebarChordGridTest, ADraggedDiagramCarriesItsChordToTheDropTarget) {
  std::string dropped;
  auto* target = Gtk::make_managed<Gtk::EventBox>();
  target->set_size_request(200, 300);
  target->drag_dest_set({Gtk::TargetEntry(widgets::kChordDragTarget, Gtk::TARGET_SAME_APP)}, Gtk::DEST_DEFAULT_ALL,
                        Gdk::ACTION_COPY);
  target->signal_drag_data_received().connect(
      [&dropped](const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data, guint,
                 guint time) {
        dropped = data.get_data_as_string();
        context->drag_finish(true, false, time);
      });
  std::vector<std::pair<std::string, int>> opened;
  auto& grid = showGrid(opened, target);
  auto* diagram = grid.diagrams()[2];  // G
  window_->get_window()->raise();
  settle();

  // Screen positions: the diagram's upper part (its diagram, not the star) and the target's centre.
  int ox = 0, oy = 0, sx = 0, sy = 0, tx = 0, ty = 0;
  window_->get_window()->get_origin(ox, oy);
  diagram->translate_coordinates(*window_, diagram->get_allocated_width() / 2, 20, sx, sy);
  target->translate_coordinates(*window_, target->get_allocated_width() / 2, target->get_allocated_height() / 2, tx, ty);
  sx += ox;
  sy += oy;
  tx += ox;
  ty += oy;

  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // The pointer goes back where it was: without a window manager the keyboard focus follows it.
  struct PointerBack {
    Display* x;
    int px = 0, py = 0;
    explicit PointerBack(Display* d) : x(d) {
      Window root, child;
      int wx, wy;
      unsigned int mask;
      XQueryPointer(x, DefaultRootWindow(x), &root, &child, &px, &py, &wx, &wy, &mask);
    }
    ~PointerBack() {
      XTestFakeMotionEvent(x, -1, px, py, 0);
      XFlush(x);
    }
  } pointerBack(x);
  const auto step = [x](int px, int py) {
    XTestFakeMotionEvent(x, -1, px, py, 0);
    XFlush(x);
    settle(5);
  };
  step(sx, sy);
  XTestFakeButtonEvent(x, 1, 1, 0);
  XFlush(x);
  settle(5);
  for (int i = 1; i <= 20; ++i) step(sx + (tx - sx) * i / 20, sy + (ty - sy) * i / 20);
  // Over the target for a moment, so that it has answered the drag's motion before the drop; the
  // diagram stays in place, faded, while it is dragged.
  double faded = diagram->get_opacity();
  for (int i = 0; i < 10; ++i) {
    faded = std::min(faded, diagram->get_opacity());
    step(tx + i % 2, ty);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_LT(faded, 0.75);
  XTestFakeButtonEvent(x, 1, 0, 0);
  XFlush(x);
  EXPECT_TRUE(waitFor([&] { return !dropped.empty(); }));
  EXPECT_EQ(dropped, "G");
  EXPECT_TRUE(waitFor([&] { return diagram->get_opacity() > 0.99; }));
  EXPECT_TRUE(opened.empty());  // a drag opens no chooser
}

}  // namespace
}  // namespace qzv::chords
