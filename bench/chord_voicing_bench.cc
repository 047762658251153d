// Voicing generation for fretted instruments: the rich chords that give the most shapes on a
// guitar (13, 13#11, m13), the slash-bass search (200 shapes), and the banjo, ukulele and a
// seven-string tuning (one iteration generates the voicings of one chord); then through the
// library: the whole built-in seed, the voicing lists of a song opening with 40 distinct chords
// (stored and generated shapes, once and as the live lists the song view follows), and the re-run
// of the live fingering count at 10,000 fingerings.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/chords_dao.h"
#include "chords/fretted_voicings.h"
#include "chords/symbol_voicings.h"
#include "chords/voicing_providers.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "maintenance/chord_seed.h"
#include "settings/custom_tunings.h"
#include "settings/preferences_notifier.h"

namespace {

using namespace qzv;

void generate(benchmark::State& state, const chordpro::TuningPreset& tuning, const char* root, const char* quality,
              const char* bass, int limit) {
  auto pcs = chordpro::chordPitchClasses(root, quality);
  if (bass) pcs.push_back(chordpro::pitchClassOfNoteName(bass));
  const std::string id = std::string(root) + "_" + quality;
  std::size_t shapes = 0;
  for (auto _ : state) {
    auto voicings = chords::generateFrettedVoicings(id, pcs, tuning.instrument, root, tuning, limit);
    shapes = voicings.size();
    benchmark::DoNotOptimize(voicings);
  }
  state.counters["shapes"] = static_cast<double>(shapes);
}

void guitar(benchmark::State& state, const char* quality) {
  generate(state, chordpro::findTuning("guitar_standard"), "C", quality, nullptr, 12);
}

void BM_Guitar13(benchmark::State& state) { guitar(state, "13"); }
void BM_Guitar13Sharp11(benchmark::State& state) { guitar(state, "13#11"); }
void BM_GuitarMin13(benchmark::State& state) { guitar(state, "min13"); }
void BM_GuitarSlashSearch200(benchmark::State& state) {
  generate(state, chordpro::findTuning("guitar_standard"), "G", "7", "B", 200);
}
void BM_Banjo(benchmark::State& state) { generate(state, chordpro::findTuning("banjo_open_g"), "D", "9", nullptr, 12); }
void BM_Ukulele(benchmark::State& state) {
  generate(state, chordpro::findTuning("ukulele_standard"), "A", "min7", nullptr, 12);
}
void BM_SevenString13(benchmark::State& state) {
  const chordpro::TuningPreset seven{"custom_seven", "Seven-string (BEADGBE)", chordpro::ChordInstrument::guitar,
                                     {11, 4, 9, 2, 7, 11, 4}, 0, std::nullopt};
  generate(state, seven, "C", "13", nullptr, 12);
}

BENCHMARK(BM_Guitar13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guitar13Sharp11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuitarMin13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuitarSlashSearch200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Banjo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ukulele)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SevenString13)->Unit(benchmark::kMillisecond);

// ---- through the library

struct ChordLibrary {
  core::ScopedContainer container;
  core::TempHome* home = &core::installTempHome();
  std::shared_ptr<database::LibraryDatabase> db;
  ChordLibrary() {
    const auto file = home->root() / "library.db";
    db = std::make_shared<database::LibraryDatabase>(
        [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  }
  ~ChordLibrary() { core::runUntilComplete(db->close()); }
};

// The whole built-in seed into an empty library (asset read and parsed on a worker, chords in one
// batch, fingerings in slices of 400).
void BM_SeedChordLibrary(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto library = std::make_unique<ChordLibrary>();
    state.ResumeTiming();
    core::runUntilComplete(maintenance::seedChordLibrary(*library->db, QZV_CHORD_SEED_ASSET));
    state.PauseTiming();
    library.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SeedChordLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// A song opening with 40 distinct chords: every chord's voicing list, on the seeded library
// (stored shapes) and on an empty one (generated shapes).
const std::vector<std::string>& fortyChords() {
  static const auto* chordsList = [] {
    auto* out = new std::vector<std::string>();
    for (const char* r : {"C", "D", "E", "F", "G", "A", "Bb", "Eb"})
      for (const char* s : {"", "m", "7", "maj7", "m7"}) out->push_back(std::string(r) + s);
    return out;
  }();
  return *chordsList;
}

core::Task<std::size_t> voicingsOfForty(chords::ChordsDao& dao) {
  std::size_t shapes = 0;
  for (const auto& symbol : fortyChords()) {
    const auto list = co_await chords::voicingsForChordSymbol(dao, {0, symbol, "guitar", "guitar_standard"}, false);
    shapes += list.size();
  }
  co_return shapes;
}

void fortyChordsBench(benchmark::State& state, bool seeded) {
  ChordLibrary library;
  if (seeded) core::runUntilComplete(maintenance::seedChordLibrary(*library.db, QZV_CHORD_SEED_ASSET));
  chords::ChordsDao dao(*library.db);
  std::size_t shapes = 0;
  for (auto _ : state) shapes = core::runUntilComplete(voicingsOfForty(dao));
  state.counters["shapes"] = static_cast<double>(shapes);
}
void BM_FortyChordsStored(benchmark::State& state) { fortyChordsBench(state, true); }
void BM_FortyChordsGenerated(benchmark::State& state) { fortyChordsBench(state, false); }
BENCHMARK(BM_FortyChordsStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortyChordsGenerated)->Unit(benchmark::kMillisecond);

// The same song through the live voicing lists the song view follows: 40 streams opened at once,
// measured until every list has arrived. The CPU column is the main loop's share; generation and
// ranking run on workers.
void fortyLiveChordsBench(benchmark::State& state, bool seeded) {
  ChordLibrary library;
  if (seeded) core::runUntilComplete(maintenance::seedChordLibrary(*library.db, QZV_CHORD_SEED_ASSET));
  auto& container = core::Container::global();
  std::size_t shapes = 0;
  for (auto _ : state) {
    chords::ChordLiveQueries live(library.db, container.get<settings::PreferencesNotifier>(),
                                  container.get<settings::CustomTunings>());
    std::vector<std::shared_ptr<chords::ChordVoicingStream>> streams;
    for (const auto& symbol : fortyChords()) streams.push_back(live.chordVoicings({0, symbol, "guitar", "guitar_standard"}));
    auto ready = [&streams] {
      return std::all_of(streams.begin(), streams.end(),
                         [](const auto& s) { return s->notifier().state().has_value(); });
    };
    while (!ready()) g_main_context_iteration(nullptr, TRUE);
    shapes = 0;
    for (const auto& s : streams) shapes += s->notifier().state()->size();
    live.close();
  }
  state.counters["shapes"] = static_cast<double>(shapes);
}
void BM_FortyChordsLiveStored(benchmark::State& state) { fortyLiveChordsBench(state, true); }
void BM_FortyChordsLiveGenerated(benchmark::State& state) { fortyLiveChordsBench(state, false); }
BENCHMARK(BM_FortyChordsLiveStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortyChordsLiveGenerated)->Unit(benchmark::kMillisecond);

// The live fingering count over 10,000 fingerings: one soft delete or restore, then the re-run
// of the count that it starts (measured from the write to the new count).
void BM_FingeringCountRerunAt10000(benchmark::State& state) {
  ChordLibrary library;
  core::runUntilComplete(library.db->run([](database::Connection& c) {
    database::inTransaction(c, [&] {
      c.exec("INSERT INTO chords (id, root, quality, name, notes) VALUES ('C_major', 'C', 'major', 'C', '[]')");
      for (int i = 0; i < 10'000; ++i) {
        c.exec("INSERT INTO chord_fingerings (id, chord_id, instrument, tuning_id, positions, fingers) VALUES ('f" +
               std::to_string(i) + "', 'C_major', 'guitar', 'guitar_standard', '[" + std::to_string(i) +
               "]', '[0]')");
      }
    });
  }));
  auto count = chords::watchFingeringCount(*library.db);
  core::runUntilComplete(count->first());
  bool deleted = false;
  for (auto _ : state) {
    const int runs = count->runs();
    deleted = !deleted;
    core::runUntilComplete(library.db->run([deleted](database::Connection& c) {
      c.exec(std::string("UPDATE chord_fingerings SET deleted_at = ") + (deleted ? "1" : "NULL") + " WHERE id = 'f1'");
    }));
    while (count->runs() == runs) g_main_context_iteration(nullptr, TRUE);
  }
  state.counters["count"] = static_cast<double>(*count->current());
}
BENCHMARK(BM_FingeringCountRerunAt10000)->Unit(benchmark::kMicrosecond);

}  // namespace
