// A frame of a grid of 200 chord diagrams (thumbnails of 62 x 54, twenty to a row) drawn on an
// image the size of the grid: once with every diagram given a new shape before the frame (after a
// change of instrument, capo or colours), once with nothing changed (the grid scrolled, a tile
// under the pointer, the window uncovered), which shows each diagram's kept drawing, and the first
// frame of a grid of new views (a chord list as it first shows). Each on an image and on the
// display's own kind of surface.
#include <benchmark/benchmark.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/grid.h>
#include <gtkmm/offscreenwindow.h>

#include <memory>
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
// X11), where a frame ends when the display server has drawn it.
class GridFrame {
 public:
  explicit GridFrame(bool onDisplay) : onDisplay_(onDisplay) {
    window_.add(grid_);
    makeViews(0);
    window_.show_all();
    bench::settle();
    const int width = kColumns * kWidth, height = kDiagrams / kColumns * kHeight;
    surface_ = onDisplay ? Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(
                               gdk_window_create_similar_surface(gdk_get_default_root_window(), CAIRO_CONTENT_COLOR,
                                                                 width, height),
                               true))
                         : Cairo::RefPtr<Cairo::Surface>(Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height));
    cr_ = Cairo::Context::create(surface_);
  }
  ~GridFrame() { window_.remove(); }

  // Views of new shapes in place of the grid's (the grid as it first shows a chord list), laid
  // out; the window does not paint them itself before the next `draw` when `unpainted`.
  void makeViews(int round, bool unpainted = false) {
    if (unpainted) gdk_window_freeze_updates(window_.get_window()->gobj());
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
    if (onDisplay_) gdk_display_sync(gdk_display_get_default());
    if (frozen_) {
      gdk_window_thaw_updates(window_.get_window()->gobj());
      frozen_ = false;
    }
  }

 private:
  bool onDisplay_;
  bool frozen_ = false;
  Gtk::OffscreenWindow window_;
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

}  // namespace
