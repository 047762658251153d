// A frame of a grid of 200 chord diagrams (thumbnails of 62 x 54, twenty to a row) drawn on an
// image the size of the grid: once with every diagram given a new shape before the frame (after a
// change of instrument, capo or colours), once with nothing changed (the grid scrolled, a tile
// under the pointer, the window uncovered), which shows each diagram's kept drawing, and the first
// frame of a grid of new views (a chord list as it first shows). Each on an image and on the
// display's own kind of surface; and the first frame of a grid in a process that has shown none,
// on a new connection to the display, with and without its images made ahead.
#include <benchmark/benchmark.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/grid.h>
#include <gtkmm/offscreenwindow.h>

#include <memory>
#include <string>
#include <vector>

#include "chords/ui/diagram_views.h"
#include "gtk_bench.h"
#include "settings/diagram_colors.h"
#include "styles/fonts.h"

namespace {

using namespace qzv;

chords::FretboardDiagramPainter shape(int i) {
  chords::FretboardDiagramPainter p;
  p.frets = {1, 3, 3, 2, 1, 1};
  p.fingers = {1, 3, 4, 2, 1, 1};
  p.baseFret = 1 + i % 9;
  p.rootPitchClass = i % 12;
  p.colorScheme = settings::tonalSpotScheme(0xFF3355CC, false);
  p.primaryColor = p.colorScheme.primary;
  p.lineColor = 0xDD000000;
  p.tuning = {4, 9, 2, 7, 11, 4};
  p.showNoteNames = true;
  return p;
}

constexpr int kDiagrams = 200, kColumns = 20, kWidth = 62, kHeight = 54;

// The grid's window with a grid of `kDiagrams` views, and the surface a frame is drawn on: an
// image, or the display's own kind of surface (an X pixmap, as a window's frame is drawn on under
// X11), where a frame ends when the display server has drawn it. The window is on `screen`'s
// display (none: the default one); `withViews` false leaves the grid empty and unpainted.
class GridFrame {
 public:
  explicit GridFrame(bool onDisplay, GdkScreen* screen = nullptr, bool withViews = true)
      : onDisplay_(onDisplay), screen_(screen ? screen : gdk_screen_get_default()) {
    // An offscreen window can only be on the default display; on another, a popup window.
    if (screen_ == gdk_screen_get_default()) {
      window_ = std::make_unique<Gtk::OffscreenWindow>();
    } else {
      window_ = std::make_unique<Gtk::Window>(Gtk::WINDOW_POPUP);
      window_->set_screen(Glib::wrap(screen_, true));
    }
    window_->add(grid_);
    if (withViews) makeViews(0);
    window_->show_all();
    bench::settle();
    const int width = kColumns * kWidth, height = kDiagrams / kColumns * kHeight;
    surface_ = onDisplay ? Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(
                               gdk_window_create_similar_surface(gdk_screen_get_root_window(screen_),
                                                                 CAIRO_CONTENT_COLOR, width, height),
                               true))
                         : Cairo::RefPtr<Cairo::Surface>(Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height));
    cr_ = Cairo::Context::create(surface_);
  }
  Gtk::Widget& window() { return *window_; }
  ~GridFrame() { window_->remove(); }

  // Views of new shapes in place of the grid's (the grid as it first shows a chord list), laid
  // out; the window does not paint them itself before the next `draw` when `unpainted`.
  void makeViews(int round, bool unpainted = false) {
    if (unpainted) gdk_window_freeze_updates(window_->get_window()->gobj());
    views_.clear();
    for (int i = 0; i < kDiagrams; ++i) {
      auto view = std::make_unique<chords::FretboardDiagramView>(shape(i + round));
      view->set_size_request(kWidth, kHeight);
      grid_.attach(*view, i % kColumns, i / kColumns);
      view->show();
      views_.push_back(std::move(view));
    }
    if (unpainted) {
      bench::settle();
      frozen_ = true;
    }
  }
  void newShapes(int round) {
    for (int i = 0; i < kDiagrams; ++i) views_[static_cast<std::size_t>(i)]->setPainter(shape(i + round));
  }
  void draw() {
    cr_->set_source_rgb(1, 1, 1);
    cr_->paint();
    gtk_widget_draw(GTK_WIDGET(grid_.gobj()), cr_->cobj());
    surface_->flush();
    if (onDisplay_) gdk_display_sync(gdk_screen_get_display(screen_));
    if (frozen_) {
      gdk_window_thaw_updates(window_->get_window()->gobj());
      frozen_ = false;
    }
  }

 private:
  bool onDisplay_;
  GdkScreen* screen_;
  bool frozen_ = false;
  std::unique_ptr<Gtk::Window> window_;
  Gtk::Grid grid_;
  std::vector<std::unique_ptr<chords::FretboardDiagramView>> views_;
  Cairo::RefPtr<Cairo::Surface> surface_;
  Cairo::RefPtr<Cairo::Context> cr_;
};

bool ready(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return false;
  }
  static const bool fonts = styles::registerBundledFonts(QZV_FONTS_DIR);
  if (!fonts) state.SkipWithError("the bundled fonts did not register");
  return fonts;
}

void BM_ChordGridFrame(benchmark::State& state) {
  if (!ready(state)) return;
  const bool changed = state.range(0) != 0;
  GridFrame frame(state.range(1) != 0);
  int round = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      frame.newShapes(++round);
      state.ResumeTiming();
    }
    frame.draw();
  }
}
BENCHMARK(BM_ChordGridFrame)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"changed", "display_surface"})
    ->Unit(benchmark::kMillisecond);

// The first frame of a grid of new views (a chord list shown), which make their kept drawings in
// the frame.
void BM_ChordGridFirstFrame(benchmark::State& state) {
  if (!ready(state)) return;
  GridFrame frame(state.range(0) != 0);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame.makeViews(++round, true);
    state.ResumeTiming();
    frame.draw();
  }
}
BENCHMARK(BM_ChordGridFirstFrame)->ArgName("display_surface")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first frame of a grid of new views as a process that has shown none yet draws it: each
// round on a new connection to the display, where no shared memory is mapped on either side and
// no image of a view that is gone waits for the new ones. `prepared`: with the grid's images made
// ahead (at idle time before the grid, as the application does after its start-up).
void BM_ChordGridFirstFrameOnNewConnection(benchmark::State& state) {
  if (!ready(state)) return;
  const bool prepared = state.range(0) != 0;
  const std::string name = gdk_display_get_name(gdk_display_get_default());
  for (auto _ : state) {
    state.PauseTiming();
    GdkDisplay* display = gdk_display_open(name.c_str());
    if (!display) {
      state.SkipWithError("the display did not open again");
      break;
    }
    {
      GridFrame frame(true, gdk_display_get_default_screen(display), false);
      // The frame's surface drawn on once, as the window's buffers of a running display server are.
      frame.draw();
      if (prepared) chords::prepareDiagramImages(frame.window(), kWidth, kHeight, kDiagrams);
      frame.makeViews(0, true);
      gdk_display_sync(display);
      state.ResumeTiming();
      frame.draw();
      state.PauseTiming();
    }
    bench::settle();
    gdk_display_close(display);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChordGridFirstFrameOnNewConnection)
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
