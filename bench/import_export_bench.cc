// Import and export at library scale: a folder and a zip of 1,000 ChordPro files planned and read
// to song values, a 10,000-paragraph Word document and a 200-page PDF to text, 5,000 lines of
// chords over lyrics converted, a 2 MB nested song page read, and 5,000 songs written as the
// library archive, with the longest the main loop waits while that archive is built.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

#include "core/clock.h"
#include "core/task.h"
#include "core/zip_archive.h"
#include "import_export/chordpro_export.h"
#include "import_export/document_text.h"
#include "import_export/import_run.h"
#include "import_export/text_to_chordpro.h"
#include "import_export/web_page.h"
#include "main_loop_watch.h"

namespace {

using namespace qzv;
using namespace qzv::import_export;
namespace fs = std::filesystem;

// Feeds made-up songs and documents through the import and export code and times it. songText
// supplies the text of the files on disk, of the zip's entries and of the library songs, so the
// folder and zip benchmarks read the same 1,000 songs and differ by the unpacking. The Word, PDF,
// chord and web page inputs are built in memory ahead of their loops. The two export benchmarks
// share one library: the first times building and encoding the archive, the second watches the
// main loop during the same work.
std::string songText(int i) {
  return "{title: Song " + std::to_string(i) + "}\n{artist: Band}\n{key: G}\n\n{start_of_verse}\n"
         "[G]Amazing [C]grace how [G]sweet the sound\n[G]That saved a [D]wretch like me\n{end_of_verse}\n";
}

struct Folder {
  // The process id keeps two runs at the same time out of each other's folder; the destructor
  // deletes all of it, book.pdf included.
  fs::path dir = fs::temp_directory_path() / ("qzv_import_bench_" + std::to_string(::getpid()));
  Folder() {
    fs::create_directories(dir / "songs");
    core::ZipWriter zip;
    for (int i = 0; i < 1000; ++i) {
      std::ofstream(dir / "songs" / ("s" + std::to_string(i) + ".cho")) << songText(i);
      zip.add("s" + std::to_string(i) + ".cho", songText(i));
    }
    std::ofstream(dir / "songs.zip", std::ios::binary) << zip.finish();
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Folder& folder() {
  // Made on the first call and shared by the benchmarks that need files; destroyed, and so deleted
  // from disk, when the process exits normally.
  static Folder f;
  return f;
}

void readAll(const std::vector<std::string>& files) {
  const auto plan = resolveImportActions(files, {});
  for (const auto& item : plan.items) benchmark::DoNotOptimize(importFileValues(item, true, {}));
}

void BM_FolderOf1000ChordProFiles(benchmark::State& state) {
  for (auto _ : state) readAll(scanImportFolders({(folder().dir / "songs").string()}).files);
}
BENCHMARK(BM_FolderOf1000ChordProFiles)->Unit(benchmark::kMillisecond);

void BM_ZipOf1000ChordProFiles(benchmark::State& state) {
  for (auto _ : state) {
    const auto expanded = expandImportFiles({(folder().dir / "songs.zip").string()});
    readAll(expanded.files);
    // Comes after readAll, which goes through the unpacked files. Unpacking and deleting both fall
    // within the timed round.
    deleteImportTempFolder(expanded.tempFolder);
  }
}
BENCHMARK(BM_ZipOf1000ChordProFiles)->Unit(benchmark::kMillisecond);

void BM_Docx10000Paragraphs(benchmark::State& state) {
  std::string xml = "<w:document><w:body>";
  for (int i = 0; i < 10000; ++i)
    xml += "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t>G</w:t></w:r><w:r><w:tab/><w:t xml:space=\"preserve\">"
           " Line " + std::to_string(i) + " &amp; more</w:t></w:r></w:p>";
  xml += "</w:body></w:document>";
  core::ZipWriter zip;
  zip.add("word/document.xml", xml);
  const std::string bytes = zip.finish();
  for (auto _ : state) benchmark::DoNotOptimize(readDocxText(bytes));
}
BENCHMARK(BM_Docx10000Paragraphs)->Unit(benchmark::kMillisecond);

std::string pdfOf200Pages() {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  for (int p = 0; p < 200; ++p) {
    for (int l = 0; l < 40; ++l) {
      // Baselines run from 60 to 60 + 39 * 18 = 762, inside the page height of 842 points. Even
      // lines hold chords, odd ones lyrics.
      cairo_move_to(cr, 50, 60 + l * 18);
      cairo_show_text(cr, l % 2 ? "Amazing grace how sweet the sound that saved" : "G       C          G        D");
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing the surface pushes the last of the PDF through the callback into out, so it has to
  // come before out is returned.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

void BM_Pdf200Pages(benchmark::State& state) {
  const std::string pdf = pdfOf200Pages();
  const fs::path file = folder().dir / "book.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  for (auto _ : state) benchmark::DoNotOptimize(readPdfText(pdf));
  // The reference: the same file through pdftotext -layout.
  const auto start = std::chrono::steady_clock::now();
  // Run once after the measured rounds, so it doesn't count in their time; its own time includes
  // starting the shell and the tool. A failed run shows as -1.
  const int rc = std::system(("pdftotext -layout '" + file.string() + "' /dev/null").c_str());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["pdftotext_ms"] = rc == 0 ? ms : -1;
}
BENCHMARK(BM_Pdf200Pages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Convert5000Lines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 2500; ++i) text += "G       C       D\nAmazing grace how sweet the sound\n";
  for (auto _ : state) benchmark::DoNotOptimize(convertChordsOverLyrics(text));
}
BENCHMARK(BM_Convert5000Lines)->Unit(benchmark::kMillisecond);

void BM_NestedPage2MB(benchmark::State& state) {
  std::string page = "<html><head><title>Song - Artist</title></head><body>";
  int depth = 0;
  // The divs stay open until the end, giving a tree about 147,000 levels deep; a reader that
  // recursed per element would need that many nested calls. The closing tags come on top of the 2
  // MiB checked here.
  while (page.size() < (2u << 20)) {
    page += "<div>G C\nD E\n";
    ++depth;
    if (depth % 50 == 0) page += "<pre>G       C\nAmazing grace how sweet\nD       G\nthe sound</pre>";
  }
  for (int i = 0; i < depth; ++i) page += "</div>";
  page += "</body></html>";
  for (auto _ : state) benchmark::DoNotOptimize(songFromWebPageHtml("https://example.org/x", page));
}
BENCHMARK(BM_NestedPage2MB)->Unit(benchmark::kMillisecond);

// 5,000 songs, a fifth of them sharing a title with another.
std::vector<database::Song> libraryWithBandCopies() {
  std::vector<database::Song> songs(5000);
  for (int i = 0; i < 5000; ++i) {
    songs[i].id = std::to_string(i);
    // Song 4000 is titled "Song 0" again, so the last 1,000 repeat the first 1,000 titles, while
    // ids and texts still differ.
    songs[i].title = "Song " + std::to_string(i % 4000);
    songs[i].chordproText = songText(i);
    songs[i].songContentKind = "chordpro";
    songs[i].tempo = 100;
  }
  return songs;
}

void BM_Export5000Songs(benchmark::State& state) {
  const auto songs = libraryWithBandCopies();
  for (auto _ : state) {
    ChordProExportProgress progress;
    auto entries = chordProZipEntries(songs, "# exported by bench", false, true, false);
    benchmark::DoNotOptimize(core::runUntilComplete(encodeChordProZip(std::move(entries), progress)));
  }
}
BENCHMARK(BM_Export5000Songs)->Unit(benchmark::kMillisecond);

// The longest the main loop goes without a turn while 5,000 songs become the archive (entries
// built, then encoded): a 1 ms timer records the gaps between its runs.
void BM_Export5000SongsMainLoopStall(benchmark::State& state) {
  const auto songs = libraryWithBandCopies();
  double worstMs = 0;
  for (auto _ : state) {
    bench::MainLoopWatch watch;
    // The songs come in as a parameter because a coroutine doesn't keep a lambda's captures alive
    // by itself. A reference is enough: runUntilComplete returns only when the task is done, and
    // songs outlives that.
    auto run = [](const std::vector<database::Song>& all) -> core::Task<std::string> {
      ChordProExportProgress progress;
      co_await core::sleepFor(std::chrono::milliseconds(0));
      auto entries = chordProZipEntries(all, "# exported by bench", false, true, false);
      co_return co_await encodeChordProZip(std::move(entries), progress);
    };
    benchmark::DoNotOptimize(core::runUntilComplete(run(songs)));
    watch.stop();
    // Keeps the worst turn over all rounds, since a mean would hide a single long stall.
    worstMs = std::max(worstMs, watch.longestTurnMs());
  }
  state.counters["max_stall_ms"] = worstMs;
}
BENCHMARK(BM_Export5000SongsMainLoopStall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
