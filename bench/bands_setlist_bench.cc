// What a band's set list costs to show: 50 entries whose songs are band copies (the library songs of
// the benchmarks' song generator, bench/corpus), each with the member's band song
// preference, resolved warm (the library open, its statements prepared) from the database read to
// the shown list. The copies' opening is the band key service's and is given here as opened
// fields, so the figure is the resolution's own.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bands/setlist_resolution.h"
#include "corpus/song_corpus.h"
#include "core/container.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/library_folder.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"

namespace {

using namespace qzv;
using database::SqlValue;

constexpr int kEntries = 50;
constexpr const char* kUser = "user-bench";

struct BandLibrary {
  core::ScopedContainer container;
  core::TempHome* home = &core::installTempHome();
  database::Connection db = database::Connection::open(database::libraryDatabasePath().string());
  bands::OpenedCopies opened;
  BandLibrary() {
    const auto songs = bench::libraryCorpus(kEntries);
    database::runSchemaStep(db);
    db.execute("BEGIN");
    db.execute("INSERT INTO bands (id, name, owner_id, sync_status, created_at, updated_at) VALUES ('b1', 'Band', 'o', 'synced', 1, 1)");
    db.execute("INSERT INTO setlists (id, title, band_id, sync_status, created_at, updated_at) VALUES ('l1', 'Gig', 'b1', 'synced', 1, 1)");
    for (int i = 0; i < kEntries; ++i) {
      const std::string song = "s" + std::to_string(i), copy = "c" + std::to_string(i);
      db.execute("INSERT INTO band_songs (id, band_id, song_id, payload, sync_status, created_at, updated_at)"
                 " VALUES (?, 'b1', ?, 'sealed', 'synced', 1, ?)",
                 {SqlValue(copy), SqlValue(song), SqlValue(100 + i)});
      db.execute("INSERT INTO setlist_songs (id, setlist_id, song_id, position, sync_status, created_at, updated_at)"
                 " VALUES (?, 'l1', ?, ?, 'synced', 1, 1)",
                 {SqlValue("e" + std::to_string(i)), SqlValue(song), SqlValue(i)});
      db.execute("INSERT INTO band_song_prefs (id, band_id, song_id, owner_id, transpose_steps, notes, sync_status,"
                 " created_at, updated_at) VALUES (?, 'b1', ?, ?, 2, 'capo on 2', 'synced', 1, 1)",
                 {SqlValue("p" + std::to_string(i)), SqlValue(song), SqlValue(kUser)});
      const auto& s = songs[i];
      core::Json fields{{"title", s.title}, {"artist", s.artist}, {"song_key", s.key}, {"chordpro_text", s.chordPro}};
      if (s.tempo) fields["tempo"] = *s.tempo;
      if (s.capo) fields["capo"] = *s.capo;
      opened[copy] = std::move(fields);
    }
    db.execute("COMMIT");
  }
};

void BM_BandSetlistFiftyEntriesWarm(benchmark::State& state) {
  BandLibrary library;
  bands::ResolutionCounts counts;
  // Warm: the statements prepared and the pages read once.
  benchmark::DoNotOptimize(bands::resolveSetlistEntries(
      bands::setlistResolutionPlanOn(library.db, "l1", std::string(kUser)), library.opened, counts));
  for (auto _ : state) {
    bands::ResolutionCounts c;
    auto list = bands::resolveSetlistEntries(bands::setlistResolutionPlanOn(library.db, "l1", std::string(kUser)),
                                             library.opened, c);
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = kEntries;
}
BENCHMARK(BM_BandSetlistFiftyEntriesWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
