// The font service: the start-up step that registers 200 enabled local families found among 3,000
// files of a system font folder (hard links to one DejaVu face, so the folder costs no space), and
// the collection reader on a 20 MB collection beside copying the same bytes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "styles/font_collection.h"
#include "styles/font_downloads.h"
#include "styles/local_fonts.h"

namespace {

namespace fs = std::filesystem;
using namespace qzv;

// Prepares its inputs ahead of the timed loops, then runs the font code on them and hands each
// result to DoNotOptimize so that the work can't be dropped. The font folder lies in a temporary
// home, and the list of enabled families goes through the preference store before the service
// loads them. collection20MB forms a font collection in memory with put32; the reading and the
// copying benchmark both take it and count the same bytes, so their rates compare directly.
constexpr int kFiles = 3000;
constexpr int kEnabled = 200;

void BM_LoadLocalSystemFonts(benchmark::State& state) {
  auto& home = core::installTempHome();
  const fs::path folder = home.root() / "system_fonts";
  fs::create_directories(folder);
  std::vector<std::string> enabled;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "BenchFamily%04d", i);
    fs::create_hard_link("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", folder / (std::string(name) + ".ttf"));
    // Every fifteenth file is enabled (3000 / 200 = 15): BenchFamily0000, 0015 and on to 2985,
    // which makes 200. kFiles has to stay a multiple of kEnabled for that count to hold.
    if (i % (kFiles / kEnabled) == 0) enabled.push_back(name);
  }
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  core::runUntilComplete(store->setStringList(styles::kLocalSystemFontFamiliesKey, enabled));
  for (auto _ : state) {
    styles::LocalSystemFontService service({folder});
    core::runUntilComplete(service.loadLocalSystemFonts());
    benchmark::DoNotOptimize(service.isLocalSystemFamilyLoaded(enabled.back()));
  }
  state.counters["families"] = static_cast<double>(enabled.size());
  state.counters["files"] = kFiles;
}
// A fixed round count spares the calibration runs that would call the function again;
// create_hard_link throws when a link's name is already taken.
BENCHMARK(BM_LoadLocalSystemFonts)->Unit(benchmark::kMillisecond)->Iterations(5);

void put32(styles::FontBytes& b, std::size_t at, std::uint32_t v) {
  // Big-endian, as font files store numbers: 0x00010000 becomes 00 01 00 00. The four bytes must
  // already exist, since b isn't grown here.
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// Two faces of 10 MB each: a bold one and a regular one, each a "head", an "OS/2" and a big "glyf".
styles::FontBytes collection20MB() {
  constexpr std::uint32_t kGlyf = 10'000'000;
  styles::FontBytes b(12 + 8, 0);
  b[0] = 't'; b[1] = 't'; b[2] = 'c'; b[3] = 'f';
  put32(b, 8, 2);
  for (int face = 0; face < 2; ++face) {
    const auto at = static_cast<std::uint32_t>(b.size());
    put32(b, 12 + 4 * face, at);
    // 212 bytes of header, records and small tables plus the glyf: the faces start at 20 and
    // 10,000,232. The start is read from b.size() before this growth; bytes not written below keep
    // the 0x5a filler.
    b.resize(at + 12 + 48 + 56 + 96 + kGlyf, 0x5a);
    put32(b, at, 0x00010000);
    b[at + 4] = 0;
    b[at + 5] = 3;
    const std::uint32_t head = at + 12 + 48, os2 = head + 56, glyf = os2 + 96;
    const char* tags[] = {"head", "OS/2", "glyf"};
    const std::uint32_t offsets[] = {head, os2, glyf}, lengths[] = {54, 96, kGlyf};
    for (int t = 0; t < 3; ++t) {
      const std::uint32_t rec = at + 12 + 16 * t;
      for (int k = 0; k < 4; ++k) b[rec + k] = std::uint8_t(tags[t][k]);
      put32(b, rec + 4, 0);
      // Counted from the start of the collection, not of the face, as each offset already includes
      // at: head lies at 80 in the first face.
      put32(b, rec + 8, offsets[t]);
      put32(b, rec + 12, lengths[t]);
    }
    b[os2 + 4] = face == 0 ? 0x02 : 0x01;  // weight 700 / 400 (0x02BC / 0x0190 high bytes)
    b[os2 + 5] = face == 0 ? 0xBC : 0x90;
    b[os2 + 63] = face == 0 ? 0x20 : 0x40;  // BOLD / REGULAR
  }
  return b;
}

void BM_ReadFontCollection20MB(benchmark::State& state) {
  const auto input = collection20MB();
  for (auto _ : state) {
    auto face = styles::readFontCollection(input);
    benchmark::DoNotOptimize(face.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReadFontCollection20MB)->Unit(benchmark::kMillisecond);

void BM_CopyBytes20MB(benchmark::State& state) {
  const auto input = collection20MB();
  for (auto _ : state) {
    styles::FontBytes copy = input;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_CopyBytes20MB)->Unit(benchmark::kMillisecond);

// Filtering a catalogue of 1,500 entries for one keystroke of the font browser's search.
void BM_FilterCatalogue1500(benchmark::State& state) {
  std::vector<styles::FontCatalogueEntry> catalogue;
  const char* words[] = {"Open", "Sans", "Serif", "Mono", "Display", "Grotesk", "Slab", "Script", "Code", "Round"};
  const char* categories[] = {"sans serif", "serif", "display", "handwriting", "monospace"};
  for (int i = 0; i < 1500; ++i) {
    catalogue.push_back({std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + std::to_string(i),
                         categories[i % 5],
                         {"regular", "bold"}});
  }
  const std::string queries[] = {"s", "sa", "san", "sans", "sans s"};
  int q = 0;
  for (auto _ : state) {
    // The queries take turns, so the reported time is a mean over a search being typed, from one
    // letter to two words.
    auto shown = styles::filterCatalogue(catalogue, queries[q++ % 5], styles::FontCategory::all);
    benchmark::DoNotOptimize(shown.size());
  }
}
BENCHMARK(BM_FilterCatalogue1500)->Unit(benchmark::kMicrosecond);

}  // namespace
