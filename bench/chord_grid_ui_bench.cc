// A frame of a grid of 200 chord diagrams (thumbnails of 62 x 54, twenty to a row) drawn on an
// image the size of the grid: once with every diagram given a new shape before the frame (the grid
// as it first shows, or after a change of instrument, capo or colours), once with nothing changed
// (the grid scrolled, a tile under the pointer, the window uncovered), which shows each diagram's
// kept drawing. Each on an image and on the display's own kind of surface.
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

void BM_ChordGridFrame(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  static const bool fonts = styles::registerBundledFonts(QZV_FONTS_DIR);
  if (!fonts) state.SkipWithError("the bundled fonts did not register");
  const bool changed = state.range(0) != 0;
  constexpr int kDiagrams = 200, kColumns = 20, kWidth = 62, kHeight = 54;
  Gtk::OffscreenWindow window;
  Gtk::Grid grid;
  std::vector<std::unique_ptr<chords::FretboardDiagramView>> views;
  for (int i = 0; i < kDiagrams; ++i) {
    auto view = std::make_unique<chords::FretboardDiagramView>(shape(i));
    view->set_size_request(kWidth, kHeight);
    grid.attach(*view, i % kColumns, i / kColumns);
    views.push_back(std::move(view));
  }
  window.add(grid);
  window.show_all();
  bench::settle();
  const int gridWidth = kColumns * kWidth, gridHeight = kDiagrams / kColumns * kHeight;
  // On the display's own kind of surface (an X pixmap, as a window's frame is drawn on under X11)
  // the frame ends when the display server has drawn it.
  const bool onDisplay = state.range(1) != 0;
  auto surface = onDisplay ? Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(
                                 gdk_window_create_similar_surface(gdk_get_default_root_window(),
                                                                   CAIRO_CONTENT_COLOR, gridWidth, gridHeight),
                                 true))
                           : Cairo::RefPtr<Cairo::Surface>(
                                 Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, gridWidth, gridHeight));
  auto cr = Cairo::Context::create(surface);
  int round = 0;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      ++round;
      for (int i = 0; i < kDiagrams; ++i) views[static_cast<std::size_t>(i)]->setPainter(shape(i + round));
      state.ResumeTiming();
    }
    cr->set_source_rgb(1, 1, 1);
    cr->paint();
    gtk_widget_draw(GTK_WIDGET(grid.gobj()), cr->cobj());
    surface->flush();
    if (onDisplay) gdk_display_sync(gdk_display_get_default());
  }
  window.remove();
}
BENCHMARK(BM_ChordGridFrame)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"changed", "display_surface"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
