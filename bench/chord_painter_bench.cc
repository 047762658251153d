// Chord diagram painting on an image surface: a fretboard at thumbnail (62 x 54) and editor
// (300 x 353) size and a piano strip. A grid of 200 diagrams fits one 8 ms frame when one
// diagram paints in under 30 us; the palette is worked out once per theme, not per paint. Also the
// chord finder's matching, which runs on every change of the picked notes.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "chords/chord_finder.h"
#include "settings/diagram_colors.h"
#include "chords/fretboard_painter.h"
#include "chords/piano_painter.h"
#include "styles/fonts.h"

namespace {

using namespace qzv;

const settings::ColorScheme& scheme() {
  static const settings::ColorScheme s = settings::tonalSpotScheme(0xFF3355CC, false);
  return s;
}

chords::FretboardDiagramPainter barreShape(bool names) {
  chords::FretboardDiagramPainter p;
  p.frets = {1, 3, 3, 2, 1, 1};
  p.fingers = {1, 3, 4, 2, 1, 1};
  p.baseFret = 5;
  p.rootPitchClass = 9;
  p.colorScheme = scheme();
  p.primaryColor = scheme().primary;
  p.lineColor = 0xDD000000;
  p.tuning = {4, 9, 2, 7, 11, 4};
  p.showNoteNames = names;
  return p;
}

template <typename Painter>
void paintLoop(benchmark::State& state, const Painter& painter, int w, int h) {
  static const bool fonts = styles::registerBundledFonts(QZV_FONTS_DIR);
  if (!fonts) state.SkipWithError("the bundled fonts did not register");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_restore(cr);
    painter.paint(cr, w, h);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_FretboardThumbnail(benchmark::State& state) { paintLoop(state, barreShape(false), 62, 54); }
BENCHMARK(BM_FretboardThumbnail)->Unit(benchmark::kMicrosecond);

void BM_FretboardEditorSize(benchmark::State& state) { paintLoop(state, barreShape(true), 300, 353); }
BENCHMARK(BM_FretboardEditorSize)->Unit(benchmark::kMicrosecond);

void BM_PianoStrip(benchmark::State& state) {
  paintLoop(state, chords::PianoDiagramPainter{{53, 58, 62, 65}, 10, scheme(), true}, 210, 52);
}
BENCHMARK(BM_PianoStrip)->Unit(benchmark::kMicrosecond);

// The palette lookup a painter makes per paint: the cached answer for an unchanged theme.
void BM_PaletteLookup(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings::chordDiagramColors(settings::Brightness::light, scheme()));
  }
}
BENCHMARK(BM_PaletteLookup);

// The palette worked out afresh (what a theme change costs once).
void BM_PaletteCompute(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(settings::chordDiagramPalette(scheme(), {}, settings::Brightness::light, {}, {}));
  }
}
BENCHMARK(BM_PaletteCompute)->Unit(benchmark::kMicrosecond);

// The chord finder's answer to one change of the picked notes.
void BM_FindChordMatches(benchmark::State& state) {
  const std::vector<int> notes{0, 4, 7, 10, 2};
  for (auto _ : state) benchmark::DoNotOptimize(chords::findChordMatches(notes, 4));
}
BENCHMARK(BM_FindChordMatches)->Unit(benchmark::kMicrosecond);

}  // namespace
