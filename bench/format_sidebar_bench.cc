// One step of a format sidebar slider: the one-key record, the pending record (its encoded form
// kept to tell its own write), the effective settings the sheet reads, and the sheet of a 200-line
// song rebuilt and laid out at 800 px for the new record (for the size and the line spacing
// slider), once for a song that repeats two lines and once for one whose every line differs; a
// whole size step's frame (rebuild, layout and painting one 1080-px viewport); and the style
// editor's change carried into every text style of a song.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>

#include "chordpro/parser.h"
#include "song_view/render/sheet_painter.h"
#include "chordpro/records/display_settings.h"
#include "song_view/format_sidebar/format_sidebar_rules.h"
#include "song_view/render/song_renderer.h"
#include "song_view/render/text_metrics.h"
#include "styles/display_layouts.h"
#include "styles/style_edit.h"

namespace {

using namespace qzv;

// 100 sections of two lines; with `distinct` every line's words differ from every other line's.
std::string songText(bool distinct = false) {
  static const char* const kWords[] = {"morning", "harbour", "silver", "lantern", "meadow", "thunder", "whisper",
                                       "candle", "shadow",  "river",  "ember",   "falcon", "orchard", "velvet"};
  std::string s = "{title: Slider Song}\n{key: G}\n";
  for (int i = 0; i < 50; ++i) {
    s += i % 2 ? "{start_of_chorus}\n" : "{start_of_verse}\n";
    if (distinct) {
      auto word = [&](int k) { return std::string(kWords[(i * 5 + k) % 14]) + std::to_string(i); };
      s += "[G]Walking " + word(0) + " the [D]" + word(1) + " [Em]in the [C]" + word(2) + " light\n";
      s += "[Am]Nothing " + word(3) + " I [C]know could [D]" + word(4) + " so [G]right\n";
    } else {
      s += "[G]Walking down the [D]ri[Em]ver in the [C]evening light\n[Am]Nothing that I [C]know could [D]ever feel so [G]right\n";
    }
    s += i % 2 ? "{end_of_chorus}\n" : "{end_of_verse}\n";
  }
  return s;
}

// `key` 0: the size slider (every font size changes); 1: the line spacing slider (the sizes stay).
// `distinct` 1: a song whose every line differs (more texts than the width cache holds).
// `kept` 1: the sheet keeps the widths its last build measured, as the song screen's sheet does;
// 0: the process-wide width cache alone.
void BM_SliderStep(benchmark::State& state) {
  const bool withSheet = state.range(0) != 0;
  song_view::SheetTextWidths kept;
  song_view::SheetTextWidths* widths = state.range(3) != 0 ? &kept : nullptr;
  const auto key = state.range(1) == 0 ? song_view::AppearanceKey::scale : song_view::AppearanceKey::lineSpacing;
  const auto song = chordpro::parseChordProCached(songText(state.range(2) != 0));
  styles::EffectiveDisplayInputs inputs;
  inputs.hasSong = true;
  inputs.songId = "song";
  inputs.defaultLayout = styles::builtInDisplaySettings();
  styles::EffectiveDisplaySettings memo;
  auto current = memo.get(inputs);
  double value = 1.0;
  for (auto _ : state) {
    value = value >= 2.9 ? 0.5 : value + 0.01;
    auto record = std::make_shared<const chordpro::DisplaySettings>(song_view::withAppearance(*current, key, value));
    const std::string encoded = chordpro::encodeDisplaySettings(*record);
    benchmark::DoNotOptimize(encoded.size());
    inputs.pending = styles::PendingDisplaySettings{"song", record};
    current = memo.get(inputs);
    if (withSheet) {
      song_view::SheetInputs sheet;
      sheet.settings = current;
      auto content = song_view::buildSheet(*song, sheet, widths);
      auto layout = song_view::layoutSheet(content, 800);
      benchmark::DoNotOptimize(layout.height);
    }
  }
}
BENCHMARK(BM_SliderStep)
    ->Args({0, 0, 0, 1})
    ->Args({1, 0, 0, 1})
    ->Args({1, 1, 0, 1})
    ->Args({1, 0, 1, 0})
    ->Args({1, 0, 1, 1})
    ->ArgNames({"with_sheet", "key", "distinct", "kept"})
    ->Unit(benchmark::kMicrosecond);

// The frame of a size slider step: the sheet rebuilt and laid out at 800 px for the new size and
// its first 1080-px viewport painted.
void BM_SizeStepFrame(benchmark::State& state) {
  const auto song = chordpro::parseChordProCached(songText(state.range(0) != 0));
  song_view::SheetTextWidths widths;
  auto base = styles::builtInDisplaySettings();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 848, 1080);
  double value = 1.0;
  for (auto _ : state) {
    value = value >= 2.9 ? 0.5 : value + 0.01;
    song_view::SheetInputs sheet;
    sheet.settings = std::make_shared<const chordpro::DisplaySettings>(
        song_view::withAppearance(*base, song_view::AppearanceKey::scale, value));
    const auto content = song_view::buildSheet(*song, sheet, &widths);
    const auto layout = song_view::layoutSheet(content, 800);
    song_view::SheetPainter painter;
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, 24, 24);
    painter.paint(cr, content, layout, 0, 1080);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_SizeStepFrame)->Arg(0)->Arg(1)->ArgNames({"distinct"})->Unit(benchmark::kMillisecond);

// The style editor's settings mode: a size and family change carried into every text style of a
// song with 50 custom block styles.
void BM_ApplyStyleEdit(benchmark::State& state) {
  chordpro::DisplaySettings settings;
  for (int i = 0; i < 50; ++i) {
    chordpro::SongTextStyle style;
    style.fontSize = 14 + i % 5;
    settings.customBlockStyles.emplace_back("Block " + std::to_string(i), style);
  }
  chordpro::SongTextStyle merged;
  chordpro::SongTextStyle edited = merged;
  edited.fontSize = 18;
  edited.fontFamily = "Lato";
  for (auto _ : state) {
    auto out = styles::applyStyleEdit(settings, merged, edited, styles::DisplayStyleScope::allStyles);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ApplyStyleEdit)->Unit(benchmark::kMicrosecond);

}  // namespace
