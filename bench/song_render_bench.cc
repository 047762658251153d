// The song sheet of a 200-line song at 800 px: a cold build and layout, a memo hit, a resize to
// 600 px, painting one 1080-px viewport, and Pango's layout of the plain text as one paragraph at
// the same width (the floor any sheet layout stands on), and one frame of smooth autoscroll at
// 1920 × 1080.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "chordpro/parser.h"
#include "song_view/render/sheet_painter.h"
#include "song_view/render/song_renderer.h"
#include "song_view/render/text_metrics.h"
#include "widgets/text_measure.h"

namespace {

using namespace qzv;

// 200 lines: verses and choruses with chords inside words, comments, two grids and a tab block.
std::string longSong(int lineCount = 200) {
  std::string s = "{title: A Long Night Song}\n{artist: The Bench}\n{key: G}\n{capo: 2}\n{tempo: 96}\n";
  int lines = 5;
  const char* verse[] = {"[G]Walking down the [D]ri[Em]ver in the [C]evening light\n",
                         "[G]Every little [D]star is [C]shin[G]ing bright\n",
                         "[Am]Nothing that I [C]know could [D]ever feel so [G]right\n",
                         "[Em]Hold on to the [C]mo[D]ment through the [G]night\n"};
  int block = 0;
  while (lines < lineCount) {
    if (block % 5 == 4) {
      s += "{start_of_grid}\n| G . . . | D . . . | Em . . . | C . . . |\n|: Am . | C . | D . :| G |\n{end_of_grid}\n";
      lines += 4;
    } else if (block == 7) {
      s += "{start_of_tab}\ne|---0---3---2---0---|\nB|---1---0---3---1---|\nG|---0---0---2---0---|\n{end_of_tab}\n";
      lines += 5;
    } else {
      s += block % 2 ? "{start_of_chorus}\n" : "{start_of_verse}\n";
      s += "{comment: play softly}\n";
      for (const char* l : verse) s += l;
      s += block % 2 ? "{end_of_chorus}\n\n" : "{end_of_verse}\n\n";
      lines += 8;
    }
    ++block;
  }
  return s;
}

song_view::SheetInputs inputs() {
  song_view::SheetInputs in;
  in.settings = chordpro::DisplaySettings::defaults();
  in.displayKey = "G";
  in.capo = 2;
  return in;
}

void BM_ColdLayout(benchmark::State& state) {
  const std::string text = longSong();
  const auto song = chordpro::parseChordProCached(text);
  const auto in = inputs();
  for (auto _ : state) {
    if (state.range(0) == 0) song_view::clearTextWidthCache();
    auto content = song_view::buildSheet(*song, in);
    auto layout = song_view::layoutSheet(content, 800);
    benchmark::DoNotOptimize(layout.height);
  }
}
BENCHMARK(BM_ColdLayout)->Arg(0)->Arg(1)->ArgNames({"width_cache_warm"})->Unit(benchmark::kMillisecond);

void BM_MemoHit(benchmark::State& state) {
  const std::string text = longSong();
  song_view::SongRenderMemo memo;
  auto in = inputs();
  memo.render(text, in, false);
  for (auto _ : state) {
    in.settings = std::make_shared<const chordpro::DisplaySettings>(*chordpro::DisplaySettings::defaults());
    benchmark::DoNotOptimize(memo.render(text, in, false));
  }
}
BENCHMARK(BM_MemoHit)->Unit(benchmark::kMicrosecond);

void BM_ResizeTo600(benchmark::State& state) {
  const auto song = chordpro::parseChordProCached(longSong());
  const auto content = song_view::buildSheet(*song, inputs());
  for (auto _ : state) {
    auto layout = song_view::layoutSheet(content, 600);
    benchmark::DoNotOptimize(layout.height);
  }
}
BENCHMARK(BM_ResizeTo600)->Unit(benchmark::kMicrosecond);

// One 1080-px viewport of a 200- and a 2,000-line song painted while scrolling through it: the
// cost should not grow with the song.
void BM_PaintViewport(benchmark::State& state) {
  const auto song = chordpro::parseChordProCached(longSong(static_cast<int>(state.range(0))));
  const auto content = song_view::buildSheet(*song, inputs());
  const auto layout = song_view::layoutSheet(content, 800);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 848, 1080);
  song_view::SheetPainter painter;
  double top = 0;
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, 24, -top);
    painter.paint(cr, content, layout, top, top + 1080);
    cairo_destroy(cr);
    top = top > layout.height - 2000 ? 0 : top + 400;  // scrolls through the song
  }
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_PaintViewport)->Arg(200)->Arg(2000)->ArgNames({"lines"})->Unit(benchmark::kMillisecond);

// One frame of smooth autoscroll at 1920 × 1080: the view moves by one frame's step (a 200-line
// song over three minutes at 60 frames a second) and the visible sheet is painted again.
void BM_AutoscrollFrame(benchmark::State& state) {
  const auto song = chordpro::parseChordProCached(longSong());
  const auto content = song_view::buildSheet(*song, inputs());
  const auto layout = song_view::layoutSheet(content, 1872);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
  song_view::SheetPainter painter;
  const double max = std::max(1.0, layout.height + 48 - 1080);
  const double step = max / (180.0 * 60);
  double top = 0;
  for (auto _ : state) {
    top = top + step > max ? 0 : top + step;
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, 24, 24 - top);
    painter.paint(cr, content, layout, top - 24, top - 24 + 1080);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_AutoscrollFrame)->Unit(benchmark::kMillisecond);

void BM_PangoPlainParagraphFloor(benchmark::State& state) {
  std::string plain;
  for (const auto& section : chordpro::parseChordProCached(longSong())->sections) {
    for (const auto& line : section.lines) {
      for (const auto& seg : line.segments) plain += seg.text;
      plain += ' ';
    }
  }
  core::TextStyle st;
  st.family = "Source Sans 3";
  st.size = 16;
  for (auto _ : state) {
    auto layout = widgets::makeLayout(widgets::TextContext{}, st, plain);
    pango_layout_set_width(layout.get(), 800 * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    int w, h;
    pango_layout_get_pixel_size(layout.get(), &w, &h);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_PangoPlainParagraphFloor)->Unit(benchmark::kMillisecond);

}  // namespace
