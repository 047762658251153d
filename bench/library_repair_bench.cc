// The library repair's local work: the heal of set-list entries sharing a position before the whole
// library goes up (50,000 entries, 500 of them at a taken position), and the fingerprint of another
// account's rows after a sign-in (10,000 rows).
#include <benchmark/benchmark.h>

#include <string>

#include "cloud/push/foreign_rows.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "setlists/setlists_sync.h"

namespace {

using namespace qzv;
using database::Connection;
using database::SqlValue;

// 500 set lists of 100 entries at positions 0..99; in each, one entry sits at the position of
// the one before it.
Connection setlistLibrary() {
  auto db = Connection::openInMemory();
  database::createSchema(db);
  db.exec("BEGIN");
  for (int l = 0; l < 500; ++l) {
    const auto list = "list-" + std::to_string(l);
    db.execute("INSERT INTO setlists (id, title, sync_status) VALUES (?, ?, 'synced')", {SqlValue(list), SqlValue(list)});
    for (int p = 0; p < 100; ++p)
      db.execute("INSERT INTO setlist_songs (id, setlist_id, song_id, position, sync_status) VALUES (?, ?, 'song', ?, 'synced')",
                 {SqlValue(list + "-" + std::to_string(p)), SqlValue(list), SqlValue(p == 50 ? 49 : p)});
  }
  db.exec("COMMIT");
  return db;
}

void BM_HealSetlistPositions(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = setlistLibrary();
    state.ResumeTiming();
    db.exec("BEGIN");
    const int moved = setlists::healSetlistPositionsOn(db);
    db.exec("COMMIT");
    if (moved != 500) state.SkipWithError("the heal did not move the 500 entries");
    benchmark::DoNotOptimize(moved);
  }
}
BENCHMARK(BM_HealSetlistPositions)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ForeignRowsFingerprint(benchmark::State& state) {
  auto db = Connection::openInMemory();
  database::createSchema(db);
  db.exec("BEGIN");
  for (int i = 0; i < 10000; ++i)
    db.execute("INSERT INTO songs (id, title, owner_id, updated_at, sync_status) VALUES (?, 'x', ?, ?, 'synced')",
               {SqlValue("song-" + std::to_string(i)), SqlValue(i % 2 ? "other-account" : "this-account"),
                SqlValue(static_cast<std::int64_t>(1'700'000'000 + i))});
  db.exec("COMMIT");
  for (auto _ : state) benchmark::DoNotOptimize(cloud::foreignRowsFingerprintOn(db, "this-account"));
}
BENCHMARK(BM_ForeignRowsFingerprint)->Unit(benchmark::kMillisecond);

}  // namespace
