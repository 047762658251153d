// The print screens: from an option change in a 300-song book to the first 80 dpi pages and to the
// 110 dpi refine; 250 pages rasterised at 80 dpi beside pdftoppm -r 80 -png (pages past 250 only
// counted); one frame of the preview viewer over 250 pages (needs a display); the print entries of
// a 300-entry set list on a real library. Peak memory is reported with each.
#include <benchmark/benchmark.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "gtk_bench.h"
#include "main_loop_watch.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "library/song_rows.h"
#include "printing/compose/page_formats.h"
#include "printing/engine/book_pdf.h"
#include "printing/engine/pdf_previews.h"
#include "printing/output/song_pdf_output.h"
#include "printing/setlist/setlist_print_entries.h"
#include "printing/ui/print_preview_viewer.h"

namespace {

using namespace qzv;
using namespace qzv::printing;
using Clock = std::chrono::steady_clock;

double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A song of two verses and a chorus, about a page long.
std::string benchSong(int n) {
  std::string text = "{title: Bench song " + std::to_string(n) + "}\n{artist: The Bench}\n{key: G}\n";
  for (int verse = 0; verse < 3; ++verse) {
    text += verse == 1 ? "{start_of_chorus}\n" : "";
    for (int line = 0; line < 10; ++line) {
      text += "[G]Lanterns on the [C]water, [D]song " + std::to_string(n) + " line [Em]" + std::to_string(line) + "\n";
    }
    text += verse == 1 ? "{end_of_chorus}\n" : "\n";
  }
  return text;
}

BookPdfRequest book(int songs) {
  BookPdfRequest request;
  request.header.title = "Bench set";
  for (int i = 0; i < songs; ++i) {
    SetlistPrintEntry entry;
    entry.songId = "song-" + std::to_string(i);
    entry.entryId = "entry-" + std::to_string(i);
    entry.title = "Bench song " + std::to_string(i);
    entry.chordProText = benchSong(i);
    entry.key = "G";
    request.entries.push_back(std::move(entry));
  }
  request.pageFormat = pageFormatFor(request.book);
  return request;
}

std::string buildBook(const BookPdfRequest& request) {
  return BookPdfBuilder(SongPdfEngine(songPrintSectionLabels())).buildBookPdf(request);
}

void BM_BookOptionChangeToPages(benchmark::State& state) {
  const BookPdfRequest request = book(300);
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string pdf = buildBook(request);
    const double built = msSince(start);
    const RasterizedPdf draft = rasterizePdf(pdf, kDraftPreviewDpi, kFullBookPreviewPageLimit);
    const double first = msSince(start);
    const RasterizedPdf refined = rasterizePdf(pdf, kPreviewDpi, kFullBookPreviewPageLimit);
    state.counters["book_build_ms"] = built;
    state.counters["first_80dpi_pages_ms"] = first;
    state.counters["refined_110dpi_ms"] = msSince(start);
    state.counters["pages"] = draft.pageCount;
    state.counters["images"] = static_cast<double>(refined.pngs.size());
  }
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(BM_BookOptionChangeToPages)->Unit(benchmark::kMillisecond)->Iterations(1);

// The preview itself on the main loop: a render after an option change (songs laid out again: the
// scale; or only the book around them: the cover page), to the first 80 dpi pages shown and to the
// 110 dpi refine (its 450 ms timer included), with the longest main-loop turn meanwhile; books of 300,
// 600 and 1,000 songs, with the heap the preview holds once the refine is done (its peak is the
// process's: run one length at a time to read it), and an idle loop's longest turn beside it.
void BM_BookPreviewOnTheMainLoop(benchmark::State& state) {
  const bool songOption = state.range(0) == 1;
  // As the book dialog reads it: the entries shared, the rest of the request copied.
  BookPdfRequest request = book(static_cast<int>(state.range(1)));
  const auto entries = std::make_shared<const std::vector<SetlistPrintEntry>>(std::exchange(request.entries, {}));
  FullBookPreview preview(fullBookBuilder([&request, entries] { return BookPreviewInputs{request, entries}; }));
  auto settle = [&](const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  };
  // The first render fills the preview (and the builder's song layouts).
  preview.open();
  settle([&] { return !preview.state().loading && !preview.state().pages->empty(); });
  for (auto _ : state) {
    if (songOption) {
      request.book.scale = request.book.scale == 1.0 ? 0.95 : 1.0;
    } else {
      request.book.includeCoverPage = !request.book.includeCoverPage;
    }
    bench::MainLoopWatch watch;
    const PreviewImage before = preview.state().pages->front();
    const auto start = Clock::now();
    core::spawn(preview.render(kDraftPreviewDpi), "bench render");
    settle([&] { return !preview.state().pages->empty() && preview.state().pages->front() != before; });
    const double first = msSince(start);
    settle([&] { return !preview.state().loading; });
    const double all = msSince(start);
    const PreviewImage firstPage = preview.state().pages->front(), lastPage = preview.state().pages->back();
    settle([&] { return preview.state().pages->front() != firstPage; });
    const double refined = msSince(start);
    settle([&] { return preview.state().pages->back() != lastPage; });  // the whole refine, before the next change
    state.counters["all_refined_110dpi_ms"] = msSince(start);
    watch.stop();
    state.counters["first_80dpi_pages_ms"] = first;
    state.counters["all_80dpi_pages_ms"] = all;
    state.counters["first_refined_110dpi_ms"] = refined;
    state.counters["longest_main_loop_turn_ms"] = watch.longestTurnMs();
    state.counters["longest_main_loop_work_ms"] = watch.longestWorkMs();
    state.counters["longest_turn_core_wait_ms"] = watch.longestTurnWaitMs();
    state.counters["longest_turn_work_ms"] = watch.longestTurnWorkMs();
    state.counters["longest_turn_at_ms"] = watch.longestTurnAtMs();
    state.counters["pages"] = preview.state().pageCount;
    double imageBytes = 0;
    for (const auto& image : *preview.state().pages) imageBytes += static_cast<double>(image->size());
    state.counters["image_mb"] = imageBytes / (1024.0 * 1024.0);
    g_usleep(300000);  // replaced images are freed on workers
    state.counters["heap_held_mb"] = static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
    // The control: the same loop with nothing running beside it, for two seconds right after. Its
    // longest turn is what the machine alone costs the loop at this load (a processor given late by
    // the scheduler or, on a virtual machine, by the host).
    bench::MainLoopWatch idle;
    const auto idleStart = Clock::now();
    settle([&] { return msSince(idleStart) >= 2000; });
    idle.stop();
    state.counters["idle_loop_longest_turn_ms"] = idle.longestTurnMs();
    state.counters["idle_loop_core_wait_ms"] = idle.longestTurnWaitMs();
  }
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(BM_BookPreviewOnTheMainLoop)
    ->ArgsProduct({{0, 1}, {300, 600, 1000}})
    ->ArgNames({"song_option", "songs"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_Rasterize250PagesBesidePdftoppm(benchmark::State& state) {
  const std::string pdf = buildBook(book(300));
  const auto file = std::filesystem::temp_directory_path() / "qzv-print-screens-bench.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  for (auto _ : state) {
    const auto start = Clock::now();
    const RasterizedPdf raster = rasterizePdf(pdf, kDraftPreviewDpi, kFullBookPreviewPageLimit);
    const double ours = msSince(start);
    const auto outDir = std::filesystem::temp_directory_path() / "qzv-print-screens-pdftoppm";
    std::filesystem::create_directories(outDir);
    const std::string command = "pdftoppm -r 80 -png -l 250 '" + file.string() + "' '" + (outDir / "p").string() + "'";
    const auto theirsStart = Clock::now();
    const int rc = std::system(command.c_str());
    const double theirs = msSince(theirsStart);
    std::filesystem::remove_all(outDir);
    state.counters["ours_ms"] = ours;
    state.counters["pdftoppm_ms"] = rc == 0 ? theirs : -1;
    state.counters["ratio"] = rc == 0 && theirs > 0 ? ours / theirs : -1;
    state.counters["pages_counted"] = raster.pageCount;
    state.counters["pages_rasterised"] = static_cast<double>(raster.pngs.size());
  }
  std::filesystem::remove(file);
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(BM_Rasterize250PagesBesidePdftoppm)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ViewerFrameOver250Pages(benchmark::State& state) {
  if (!bench::gtkDisplayReady()) {
    state.SkipWithError("no display");
    return;
  }
  const std::string pdf = buildBook(book(300));
  RasterizedPdf raster = rasterizePdf(pdf, kDraftPreviewDpi, kFullBookPreviewPageLimit);
  std::vector<PreviewImage> images;
  for (auto& png : raster.pngs) images.push_back(std::make_shared<const std::string>(std::move(png)));
  auto pages = std::make_shared<const std::vector<PreviewImage>>(std::move(images));
  const double before = peakRssMb();
  PrintPreviewViewer viewer(pages, pageFormatFor(settings::PrintSettings{}), false);
  Gtk::OffscreenWindow window;
  window.set_size_request(900, 800);
  window.add(viewer);
  window.show_all();
  for (int i = 0; i < 50; ++i) {
    bench::drainGtkEvents();
    g_usleep(5000);
  }
  state.counters["pane_width"] = viewer.geometry().paneWidth;
  std::vector<double> frames, ready;
  int page = 0;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 900, 800);
  for (auto _ : state) {
    const int target = page;
    const auto jumped = Clock::now();
    viewer.jumpToPage(target);
    page = (page + 37) % 250;
    for (int i = 0; i < 3; ++i) {
      bench::drainGtkEvents();
      g_usleep(2000);
    }
    // One frame of the viewer drawn: the pages that come into view are decoded on workers, the
    // frame paints those that are ready.
    const auto start = Clock::now();
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(GTK_WIDGET(viewer.gobj()), cr->cobj());
    frames.push_back(msSince(start));
    // Until the page jumped to shows its image.
    for (int i = 0; i < 2000 && !viewer.pageImageReady(target); ++i) {
      bench::drainGtkEvents();
      g_usleep(500);
    }
    ready.push_back(msSince(jumped));
  }
  std::sort(frames.begin(), frames.end());
  std::sort(ready.begin(), ready.end());
  state.counters["frame_p95_ms"] = frames.empty() ? 0 : frames[frames.size() * 95 / 100];
  state.counters["image_shown_p95_ms"] = ready.empty() ? 0 : ready[ready.size() * 95 / 100];
  state.counters["decoded_pages"] = static_cast<double>(viewer.decodedPages());
  state.counters["rss_growth_mb"] = peakRssMb() - before;
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(BM_ViewerFrameOver250Pages)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_SetlistPrintEntries300(benchmark::State& state) {
  auto& home = core::installTempHome();
  auto& db = core::Container::global().get<database::LibraryDatabase>();
  library::SongsDao songs(db);
  std::vector<database::SetlistSong> rows;
  for (int i = 0; i < 300; ++i) {
    database::SongsCompanion song;
    song.id = "song-" + std::to_string(i);
    song.title = "Bench song " + std::to_string(i);
    song.artist = std::string("The Bench");
    song.chordproText = benchSong(i);
    song.songKey = std::string("G");
    core::runUntilComplete(songs.insertSongRow(song));
    database::SetlistSong row;
    row.id = "entry-" + std::to_string(i);
    row.songId = "song-" + std::to_string(i);
    row.transposeSteps = i % 3;
    rows.push_back(row);
  }
  for (auto _ : state) {
    const auto entries = core::runUntilComplete(buildSetlistPrintEntries(db, rows, false));
    benchmark::DoNotOptimize(entries);
    state.counters["entries"] = static_cast<double>(entries.entries.size());
  }
  (void)home;
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(BM_SetlistPrintEntries300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
