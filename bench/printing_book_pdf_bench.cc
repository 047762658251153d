// Song book PDF: books of 100, 364, 728 and 1,000 songs in the shape of collected songbooks
// (bench/corpus/song_corpus.h: 100 B to 9 KB, a quarter not ASCII, chord definitions, tabs, grids,
// comments, files of several songs; cover, contents, index, page numbers, a diagram for every chord,
// fonts embedded): pages per second, the time of one song's pages (p95), the font files read, and the
// peak memory (of the process so far, so the largest book runs last).
//
// QZV_BOOK_CHORDPRO=<file> also writes the songs of the book built as one ChordPro file (for a peer
// program, {new_song} between them), and QZV_BOOK_PDF=<file> its PDF: run one book at a time with
// them (--benchmark_filter=BM_BookPdf/100/). Every build counts its CPU time (all threads) beside
// the wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "corpus/song_corpus.h"
#include "printing/compose/page_formats.h"
#include "printing/engine/book_pdf.h"
#include "printing/output/print_chord_voicings.h"
#include "printing/output/song_pdf_output.h"
#include "printing/pdf/pdf_fonts.h"

namespace {

using namespace qzv;
using namespace qzv::printing;

chords::ChordVoicing shape(std::string name, std::vector<int> frets) {
  chords::ChordVoicing v;
  v.id = v.chordId = std::move(name);
  v.tuningId = "guitar_standard";
  v.frets = std::move(frets);
  v.fingers.assign(v.frets.size(), 0);
  return v;
}

// A shape for every chord the song names, made from the name (the program takes them from its chord
// library): a diagram each, as a library that knows every chord gives.
VoicingsByName voicingsOf(const std::string& text) {
  VoicingsByName out;
  for (const auto& occurrence : listChordOccurrencesForPrint(text)) {
    if (out.contains(occurrence.name)) continue;
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : occurrence.name) hash = (hash ^ c) * 16777619u;
    std::vector<int> frets;
    for (int string = 0; string < 6; ++string, hash /= 6) frets.push_back(static_cast<int>(hash % 6) - 1);
    out.emplace(occurrence.name, shape(occurrence.name, std::move(frets)));
  }
  return out;
}

struct Book {
  BookPdfRequest request;
};

Book makeBook(int songs) {
  Book book;
  for (auto& song : bench::songbookCorpus(songs)) {
    SetlistPrintEntry e;
    e.songId = e.entryId = song.id;
    e.title = song.title;
    if (!song.artist.empty()) e.artist = song.artist;
    if (!song.key.empty()) e.key = song.key;
    e.voicingsByName = voicingsOf(song.chordPro);
    e.chordProText = std::move(song.chordPro);
    book.request.entries.push_back(std::move(e));
  }
  auto& settings = book.request.book;
  settings.showHeaderFooter = true;
  settings.footerText = "Page {page} of {total}";
  settings.includeAlphabeticalIndex = true;
  settings.chordDiagramPosition = qzv::settings::ChordDiagramPosition::topOfSong;
  book.request.header.title = "Generated Book";
  book.request.pageFormat = pageFormatFor(settings);
  return book;
}


double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The shipped fonts where the program finds them (data/ beside it in the build tree), set before any
// font loads.
[[maybe_unused]] const bool kAssetRootSet = (setPdfAssetRoot(QZV_DATA_DIR), true);

// One book built per iteration, saved as the program saves a set list's book: its request moved
// into the book (as the set-list dialog moves the one it makes), the book written into a file of its
// own as it is made and moved to the target. `songsOut` and `pdfOut` name the environment variables
// that ask for its ChordPro songs and its PDF (a temporary target otherwise, removed afterwards). The
// page count is the book's own (the peer script reads the written PDF with pdfinfo, outside this
// process and its peak).
void buildBook(benchmark::State& state, int songs, const char* songsOut, const char* pdfOut) {
  const BookPdfBuilder builder{SongPdfEngine(songPrintSectionLabels())};
  std::uintmax_t bytes = 0;
  int pages = 0;
  double seconds = 0, cpu = 0;
  long peakKb = 0;
  const int readsBefore = pdfFontFileReads();
  const char* out = pdfOut ? std::getenv(pdfOut) : nullptr;
  const std::filesystem::path target =
      out ? std::filesystem::path(out)
          : std::filesystem::temp_directory_path() / ("book-bench-" + std::to_string(::getpid()) + ".pdf");
  for (auto _ : state) {
    state.PauseTiming();
    Book book = makeBook(songs);
    if (const char* file = songsOut ? std::getenv(songsOut) : nullptr) {
      std::ofstream chordPro(file);
      for (const auto& e : book.request.entries) chordPro << e.chordProText << "{new_song}\n";
    }
    state.ResumeTiming();
    // The two stages of a build: the songs laid out (on the book's threads) and the page plan, then
    // the document written.
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    BuiltPdfFile file;
    const auto prepared = builder.prepareBook(std::move(book.request));
    const auto laidOut = std::chrono::steady_clock::now();
    const double cpuLaidOut = cpuSeconds();
    pages = prepared->pdfToFile(file.path());
    file.moveTo(target);
    const auto written = std::chrono::steady_clock::now();
    cpu = cpuSeconds() - cpuStart;
    state.counters["layout_cpu_s"] = cpuLaidOut - cpuStart;
    state.counters["layout_s"] = std::chrono::duration<double>(laidOut - start).count();
    state.counters["write_s"] = std::chrono::duration<double>(written - laidOut).count();
    seconds = std::chrono::duration<double>(written - start).count();
    bytes = std::filesystem::file_size(target);
    peakKb = peakRssKb();
  }
  if (!out) std::filesystem::remove(target);
  state.counters["cpu_s"] = cpu;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["pages"] = pages;
  state.counters["pages_per_s"] = seconds > 0 ? pages / seconds : 0;
  state.counters["font_file_reads_in_runs"] = pdfFontFileReads() - readsBefore;
  state.counters["peak_rss_mb"] = peakKb / 1024.0;
}

void BM_BookPdf(benchmark::State& state) {
  buildBook(state, static_cast<int>(state.range(0)), "QZV_BOOK_CHORDPRO", "QZV_BOOK_PDF");
}
BENCHMARK(BM_BookPdf)->Arg(100)->Arg(364)->Arg(728)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

void BM_AppendSongToP95(benchmark::State& state) {
  const Book book = makeBook(200);
  const SongPdfEngine engine(songPrintSectionLabels());
  auto cache = std::make_shared<PdfFontCache>();
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    PdfDocument document;
    for (const auto& e : book.request.entries) {
      SongPdfRequest r;
      r.text = e.chordProText;
      r.print = book.request.book;
      r.pageFormat = book.request.pageFormat;
      r.voicingsByName = e.voicingsByName;
      r.fontCache = cache;
      const auto start = std::chrono::steady_clock::now();
      engine.appendSongTo(document, std::move(r));
      document.pageCount();  // lays the song's pages out
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
  }
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_AppendSongToP95)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
