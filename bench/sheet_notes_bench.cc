// Score sheets and sticky notes: rasterising, compositing and encoding a 60-page PDF at 120 dpi
// (with pdftoppm -r 120 -png over the same file as the peer, when it is installed), a refine of
// three pages at 240 dpi, note patches written through the change-logged store (the p95 of one
// write and the outbox growth as counters), the placement of 50 notes, and the main loop's longest
// turn while the viewer opens a 60-page score.
#include <benchmark/benchmark.h>
#include <gtkmm/offscreenwindow.h>
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/container.h"
#include "core/paths.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "gtk_bench.h"
#include "library/sticky_notes_dao.h"
#include "song_view/sheet_viewer/pdf_raster.h"
#include "song_view/sheet_viewer/sheet_rules.h"
#include "song_view/sheet_viewer/ui/sheet_viewer.h"
#include "song_view/sticky_notes/sticky_note.h"

namespace qzv {
namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// An A4 score-like PDF: staves of lines and note heads on every page.
const std::string& scorePdf() {
  static const std::string pdf = [] {
    std::string out;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&appendBytes, &out, 595, 842);
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < 60; ++page) {
      for (int staff = 0; staff < 10; ++staff) {
        const double top = 60 + staff * 75;
        for (int line = 0; line < 5; ++line) {
          cairo_move_to(cr, 40, top + line * 7);
          cairo_line_to(cr, 555, top + line * 7);
        }
        cairo_set_line_width(cr, 0.6);
        cairo_stroke(cr);
        for (int n = 0; n < 24; ++n) {
          cairo_arc(cr, 60 + n * 20, top + (n * 7 + page) % 28, 3, 0, 6.283);
          cairo_fill(cr);
        }
      }
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
  }();
  return pdf;
}

void BM_Rasterise60PagesAt120Dpi(benchmark::State& state) {
  const std::string& pdf = scorePdf();
  for (auto _ : state) {
    auto pages = song_view::rasterizePdfPages(pdf, song_view::kSheetPageCap + 1, 120);
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_Rasterise60PagesAt120Dpi)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: pdftoppm -r 120 -png over the same file (skipped when it is not installed).
void BM_Pdftoppm60PagesAt120Dpi(benchmark::State& state) {
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) {
    state.SkipWithError("pdftoppm is not installed");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / "qzv_sheet_bench";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "score.pdf", std::ios::binary) << scorePdf();
  const std::string command = "pdftoppm -r 120 -png '" + (dir / "score.pdf").string() + "' '" + (dir / "page").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("pdftoppm failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Pdftoppm60PagesAt120Dpi)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RefineThreePagesAt240Dpi(benchmark::State& state) {
  const std::string& pdf = scorePdf();
  for (auto _ : state) {
    auto pages = song_view::rasterizeSelectedPages(pdf, {10, 11, 12}, 240);
    benchmark::DoNotOptimize(pages);
  }
}
BENCHMARK(BM_RefineThreePagesAt240Dpi)->Unit(benchmark::kMillisecond);

// One move patch of a note per iteration, as a drag sends them; counters: p95 of one write and the
// outbox rows added per write.
void BM_NotePatchWrites(benchmark::State& state) {
  auto& home = core::installTempHome();
  const auto file = home.root() / "library.db";
  auto db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  library::StickyNotesDao dao(*db);
  const std::string id = core::runUntilComplete(dao.addSongStickyNote("song"));
  auto outboxRows = [&] {
    return core::runUntilComplete(
        db->run([](database::Connection& c) { return c.queryValue("SELECT count(*) FROM sync_change_logs")->integer(); }));
  };
  const auto before = outboxRows();
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    database::SongStickyNotesCompanion move;
    move.posDx = (i % 100) / 100.0;
    move.posDy = (i % 50) / 50.0;
    ++i;
    const auto start = std::chrono::steady_clock::now();
    core::runUntilComplete(dao.saveSongStickyNoteEdits(id, "song", move));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["p95_us"] = micros[micros.size() * 95 / 100];
  state.counters["outbox_rows_per_write"] = static_cast<double>(outboxRows() - before) / std::max(1, i);
  core::runUntilComplete(db->close());
}
BENCHMARK(BM_NotePatchWrites)->Unit(benchmark::kMicrosecond)->Iterations(600);

// Opening a 60-page score in the viewer: the pages are rasterised, composited and encoded away from
// the main loop, which only takes the results and draws. Reported: the longest main-loop turn that
// did work while the score opened, and how many turns did.
void BM_ScoreOpenMainLoopTurns(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  core::ScopedContainer container;
  core::installTempHome();
  const auto data = core::paths().applicationSupportDirectory() / "song_attachments" / "score";
  std::filesystem::create_directories(data);
  std::ofstream(data / "original.pdf", std::ios::binary) << scorePdf();
  library::Song song;
  song.songContentKind = "sheet";
  song.attachmentJson =
      R"({"v":2,"mime":"application/pdf","originalName":"s.pdf","sha256":"00","bytes":1,)"
      R"("localRelativePath":"song_attachments/score/original.pdf","previewKind":"pdf"})";
  double longest = 0, turns = 0;
  int opened = 0;
  for (auto _ : state) {
    Gtk::OffscreenWindow window;
    window.set_default_size(1200, 900);
    auto& services = core::Container::global();
    auto* viewer = Gtk::make_managed<song_view::SheetViewer>(services, song_view::cloudSheetViewerLinks(services));
    window.add(*viewer);
    window.show_all();
    bench::settle();
    song.id = "score-" + std::to_string(opened++);
    viewer->setSong(song);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (viewer->pageImages().size() < 60 && std::chrono::steady_clock::now() < end) {
      const auto start = std::chrono::steady_clock::now();
      if (g_main_context_iteration(nullptr, FALSE)) {
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++turns;
      } else {
        g_usleep(500);
      }
    }
    if (viewer->pageImages().size() < 60) state.SkipWithError("the score did not open");
    bench::settle();
  }
  state.counters["longest_turn_ms"] = longest;
  state.counters["busy_turns"] = turns / std::max<double>(1, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScoreOpenMainLoopTurns)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Place50Notes(benchmark::State& state) {
  std::vector<song_view::StickyNote> notes(50);
  for (int i = 0; i < 50; ++i) {
    notes[i].posDx = (i % 10) / 10.0;
    notes[i].posDy = (i / 10) / 5.0;
  }
  const song_view::ViewportGeometry sheet{.offset = 300, .viewportHeight = 700, .maxExtent = 2400, .left = 0, .top = 0,
                                          .width = 900, .height = 700};
  for (auto _ : state) {
    for (const auto& n : notes) {
      auto rect = song_view::layoutStickyNote(n, sheet);
      benchmark::DoNotOptimize(song_view::placeStickyNote(n, 1200, 800, rect));
      benchmark::DoNotOptimize(song_view::placeStickyNote(n, 1200, 800, std::nullopt));
    }
  }
}
BENCHMARK(BM_Place50Notes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qzv
