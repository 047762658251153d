// Song book PDF: a book of 364, 728 and 1,000 generated songs (about 40 lines each, with chords,
// choruses, comments and chord definitions; cover, contents, index, page numbers, diagrams, fonts
// embedded): pages per second, the time of one song's pages (p95), the font files read, and the peak
// memory (of the process so far, so the largest book runs last).
//
// QZV_BOOK_CHORDPRO=<file> also writes the 1,000 songs as one ChordPro file (for a peer program), and
// QZV_BOOK_PDF=<file> the 1,000-song book. BM_DiagramBook is the book of a hundred songs that each
// also hold a chord grid, with their diagrams on; QZV_DIAGRAM_BOOK_CHORDPRO and QZV_DIAGRAM_BOOK_PDF
// write its songs and its PDF. Every build counts its CPU time (all threads) beside the wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "printing/compose/page_formats.h"
#include "printing/engine/book_pdf.h"
#include "printing/output/song_pdf_output.h"
#include "printing/pdf/pdf_fonts.h"

namespace {

using namespace qzv;
using namespace qzv::printing;

const char* const kWords[] = {"river", "lantern", "morning", "harbour", "ember", "willow", "stone", "meadow",
                              "whisper", "thunder", "silver", "hollow", "candle", "orchard", "shadow", "window",
                              "across", "beneath", "gentle", "wander", "follow", "returning", "quiet", "bright",
                              "over", "under", "the", "a", "my", "your", "and", "we", "sing", "hold", "carry",
                              "road", "sky", "sea", "home", "light"};
const char* const kChords[] = {"G", "C", "D", "Em", "Am", "F", "A", "E", "Bm", "D7"};

chords::ChordVoicing shape(std::string name, std::vector<int> frets) {
  chords::ChordVoicing v;
  v.id = v.chordId = std::move(name);
  v.tuningId = "guitar_standard";
  v.frets = std::move(frets);
  v.fingers.assign(v.frets.size(), 0);
  return v;
}

const VoicingsByName& voicings() {
  static const VoicingsByName v{{"G", shape("G", {3, 2, 0, 0, 0, 3})},   {"C", shape("C", {-1, 3, 2, 0, 1, 0})},
                                {"D", shape("D", {-1, -1, 0, 2, 3, 2})},  {"Em", shape("Em", {0, 2, 2, 0, 0, 0})},
                                {"Am", shape("Am", {-1, 0, 2, 2, 1, 0})}, {"F", shape("F", {1, 3, 3, 2, 1, 1})},
                                {"A", shape("A", {-1, 0, 2, 2, 2, 0})},   {"E", shape("E", {0, 2, 2, 1, 0, 0})},
                                {"Bm", shape("Bm", {-1, 2, 4, 4, 3, 2})}, {"D7", shape("D7", {-1, -1, 0, 2, 1, 2})}};
  return v;
}

std::string songText(int n, std::mt19937& random, bool grid = false) {
  auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
  auto chord = [&] { return std::string(kChords[random() % std::size(kChords)]); };
  auto line = [&] {
    std::string out;
    for (int w = 0; w < 7; ++w) {
      if (w % 2 == 0) out += "[" + chord() + "]";
      out += word() + " ";
    }
    return out + "\n";
  };
  std::string title = word() + " " + word() + " " + std::to_string(n);
  title[0] = static_cast<char>(title[0] - 'a' + 'A');
  std::string text = "{title: " + title + "}\n{artist: The " + word() + "s}\n{key: " + chord() + "}\n";
  text += "{define: Gx base-fret 3 frets 1 3 3 2 1 1}\n";
  text += "{comment: Gently, " + word() + "}\n";
  for (int verse = 0; verse < 3; ++verse) {
    for (int l = 0; l < 8; ++l) text += line();
    text += "\n{start_of_chorus}\n";
    for (int l = 0; l < 4; ++l) text += line();
    text += "{end_of_chorus}\n\n";
    if (grid && verse == 0) {
      text += "{start_of_grid}\n";
      for (int bar = 0; bar < 2; ++bar) text += "| " + chord() + " . | " + chord() + " . | " + chord() + " . | " + chord() + " . |\n";
      text += "{end_of_grid}\n\n";
    }
  }
  return text;
}

struct Book {
  BookPdfRequest request;
};

Book makeBook(int songs, bool grids = false) {
  std::mt19937 random(728);
  Book book;
  for (int i = 0; i < songs; ++i) {
    SetlistPrintEntry e;
    e.songId = e.entryId = "song-" + std::to_string(i);
    e.chordProText = songText(i, random, grids);
    const auto start = e.chordProText.find("{title: ") + 8;
    e.title = e.chordProText.substr(start, e.chordProText.find('}', start) - start);
    e.artist = "Artist " + std::to_string(i % 40);
    e.key = "G";
    e.voicingsByName = voicings();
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

constexpr int kPeerBook = 1000;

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
void buildBook(benchmark::State& state, int songs, bool grids, const char* songsOut, const char* pdfOut) {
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
    Book book = makeBook(songs, grids);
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
  const bool peer = state.range(0) == kPeerBook;
  buildBook(state, static_cast<int>(state.range(0)), false, peer ? "QZV_BOOK_CHORDPRO" : nullptr,
            peer ? "QZV_BOOK_PDF" : nullptr);
}
BENCHMARK(BM_BookPdf)->Arg(364)->Arg(728)->Arg(kPeerBook)->Unit(benchmark::kSecond)->Iterations(1);

void BM_DiagramBook(benchmark::State& state) {
  buildBook(state, static_cast<int>(state.range(0)), true, "QZV_DIAGRAM_BOOK_CHORDPRO", "QZV_DIAGRAM_BOOK_PDF");
}
BENCHMARK(BM_DiagramBook)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1);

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
