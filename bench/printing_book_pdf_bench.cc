// Song book PDF: books of 100, 364, 728 and 1,000 songs in the shape of collected songbooks
// (bench/corpus/song_corpus.h: 100 B to 9 KB, a quarter not ASCII, chord definitions, tabs, grids,
// comments, files of several songs; cover, contents, index, page numbers, a diagram for every chord,
// fonts embedded): pages per second, the time of one song's pages (p95), the font files read, and the
// peak memory (of the process so far, so the largest book runs last).
//
// A book is made as a user makes it from their library: the songs are read back from a library file
// the program wrote (`bench::writeLibraryFile`, the program's change-logged insert), each loaded as
// a set list's entry loads its song, their chord shapes taken (see voicingsOf), the book laid out
// and written into a file. QZV_BOOK_LIBRARY=<file> names a library written beforehand by
// BM_WriteBookLibrary/<songs> (which also writes the same songs as one ChordPro file for a peer
// program at QZV_BOOK_CHORDPRO, {new_song} between them), so that a process that makes a book does
// nothing else; without it the songs are generated and written into a temporary library first,
// outside the timed part. QZV_BOOK_PDF=<file> keeps the book's PDF: run one book at a time with
// these (--benchmark_filter=BM_BookPdf/100/). Every build counts its CPU time (all threads) beside
// the wall time, and the process's CPU time before it (start-up, libraries) and in reading the
// songs back.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/container.h"
#include "corpus/song_corpus.h"
#include "corpus/song_corpus_library.h"
#include "database/schema_upgrade.h"
#include "library/song_rows.h"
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

SetlistPrintEntry entryOf(std::string id, std::string title, std::string artist, std::string key, std::string text) {
  SetlistPrintEntry e;
  e.songId = e.entryId = std::move(id);
  e.title = std::move(title);
  if (!artist.empty()) e.artist = std::move(artist);
  if (!key.empty()) e.key = std::move(key);
  e.voicingsByName = voicingsOf(text);
  e.chordProText = std::move(text);
  return e;
}

// The book's settings: cover, contents, index, page numbers, a diagram for every chord.
void setUpBook(Book& book) {
  auto& settings = book.request.book;
  settings.showHeaderFooter = true;
  settings.footerText = "Page {page} of {total}";
  settings.includeAlphabeticalIndex = true;
  settings.chordDiagramPosition = qzv::settings::ChordDiagramPosition::topOfSong;
  book.request.header.title = "Generated Book";
  book.request.pageFormat = pageFormatFor(settings);
}

Book makeBook(int songs) {
  Book book;
  for (auto& song : bench::songbookCorpus(songs))
    book.request.entries.push_back(entryOf(song.id, song.title, song.artist, song.key, std::move(song.chordPro)));
  setUpBook(book);
  return book;
}

// The book of every song in the library file, in the order they were written, each song loaded
// by its id as a set list's entry loads it.
Book readBook(const std::filesystem::path& file) {
  Book book;
  core::ScopedContainer container;
  database::LibraryDatabase library([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  core::runUntilComplete([&]() -> core::Task<void> {
    const auto ids = co_await library.run([](database::Connection& db) {
      std::vector<std::string> out;
      for (const auto& row : db.query("SELECT id FROM songs ORDER BY created_at, id"))
        out.push_back(row.entries().front().second.text());
      return out;
    });
    library::SongsDao songs(library);
    for (const auto& id : ids) {
      auto song = co_await songs.loadById(id);
      if (!song) throw std::runtime_error("a listed song cannot be loaded: " + id);
      book.request.entries.push_back(entryOf(song->id, song->title, song->artist, song->songKey.value_or(""),
                                             song->chordproText.value_or("")));
    }
  }());
  core::runUntilComplete(library.close());
  setUpBook(book);
  return book;
}

// Writes the songs' library (QZV_BOOK_LIBRARY, else a temporary file) and, with QZV_BOOK_CHORDPRO,
// their ChordPro file; returns the library's path.
std::filesystem::path writeBookLibrary(int songs, bool temporary) {
  const char* named = std::getenv("QZV_BOOK_LIBRARY");
  const std::filesystem::path file =
      named && !temporary ? std::filesystem::path(named)
                          : std::filesystem::temp_directory_path() / ("book-bench-" + std::to_string(::getpid()) + ".db");
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
  const auto corpus = bench::songbookCorpus(songs);
  bench::writeLibraryFile(file, corpus);
  if (const char* out = std::getenv("QZV_BOOK_CHORDPRO")) {
    std::ofstream chordPro(out);
    for (const auto& song : corpus) chordPro << song.chordPro << "{new_song}\n";
  }
  return file;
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
// own as it is made and moved to the target (QZV_BOOK_PDF, a temporary file otherwise, removed
// afterwards). The page count is the book's own (the peer script reads the written PDF with
// pdfinfo, outside this process and its peak).
void BM_BookPdf(benchmark::State& state) {
  const int songs = static_cast<int>(state.range(0));
  const double cpuBefore = cpuSeconds();
  const char* named = std::getenv("QZV_BOOK_LIBRARY");
  const bool ownLibrary = !(named && std::filesystem::exists(named));
  const std::filesystem::path library = ownLibrary ? writeBookLibrary(songs, true) : std::filesystem::path(named);
  const BookPdfBuilder builder{SongPdfEngine(songPrintSectionLabels())};
  std::uintmax_t bytes = 0;
  int pages = 0;
  double seconds = 0, cpu = 0, readCpu = 0;
  long peakKb = 0;
  const int readsBefore = pdfFontFileReads();
  const char* out = std::getenv("QZV_BOOK_PDF");
  const std::filesystem::path target =
      out ? std::filesystem::path(out)
          : std::filesystem::temp_directory_path() / ("book-bench-" + std::to_string(::getpid()) + ".pdf");
  for (auto _ : state) {
    // The songs read back from the library with their chord shapes, then the two stages of a
    // build: the songs laid out (on the book's threads) and the page plan, then the document written.
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Book book = readBook(library);
    if (static_cast<int>(book.request.entries.size()) != songs) state.SkipWithError("the library holds other songs");
    const double cpuRead = cpuSeconds();
    const auto read = std::chrono::steady_clock::now();
    BuiltPdfFile file;
    const auto prepared = builder.prepareBook(std::move(book.request));
    const auto laidOut = std::chrono::steady_clock::now();
    const double cpuLaidOut = cpuSeconds();
    pages = prepared->pdfToFile(file.path());
    file.moveTo(target);
    const auto written = std::chrono::steady_clock::now();
    cpu = cpuSeconds() - cpuRead;
    readCpu = cpuRead - cpuStart;
    state.counters["read_s"] = std::chrono::duration<double>(read - start).count();
    state.counters["layout_cpu_s"] = cpuLaidOut - cpuRead;
    state.counters["layout_s"] = std::chrono::duration<double>(laidOut - read).count();
    state.counters["write_s"] = std::chrono::duration<double>(written - laidOut).count();
    seconds = std::chrono::duration<double>(written - read).count();
    bytes = std::filesystem::file_size(target);
    peakKb = peakRssKb();
  }
  if (!out) std::filesystem::remove(target);
  if (ownLibrary)
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(library.string() + suffix);
  state.counters["start_cpu_s"] = cpuBefore;
  state.counters["read_cpu_s"] = readCpu;
  state.counters["cpu_s"] = cpu;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["pages"] = pages;
  state.counters["pages_per_s"] = seconds > 0 ? pages / seconds : 0;
  state.counters["font_file_reads_in_runs"] = pdfFontFileReads() - readsBefore;
  state.counters["peak_rss_mb"] = peakKb / 1024.0;
}
BENCHMARK(BM_BookPdf)->Arg(100)->Arg(364)->Arg(728)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

// The library a later BM_BookPdf reads (QZV_BOOK_LIBRARY), and with QZV_BOOK_CHORDPRO the peer's
// ChordPro file of the same songs: the setup of a book, kept out of its process.
void BM_WriteBookLibrary(benchmark::State& state) {
  if (!std::getenv("QZV_BOOK_LIBRARY")) {
    state.SkipWithError("QZV_BOOK_LIBRARY names no file");
    return;
  }
  for (auto _ : state) writeBookLibrary(static_cast<int>(state.range(0)), false);
}
BENCHMARK(BM_WriteBookLibrary)->Arg(100)->Arg(364)->Arg(728)->Arg(1000)->Unit(benchmark::kSecond)->Iterations(1);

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
