// The sync engine's local work around a push: the outbox compaction (10,000 entries over 1,000
// records), the stranded-row scan of the 25 synced tables with 50,000 rows, and the sealing and
// opening of a songs row with its eight sealed columns. (The push's requests are measured against
// the stand-in by the backend tests' timings; these need no server.)
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cloud/dead_letters.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/e2ee/library_data_key.h"
#include "cloud/outbox_compaction.h"
#include "cloud/row_decryption.h"
#include "cloud/sync_tables.h"
#include "database/sqlite.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"

namespace {

using namespace qzv;
using database::Connection;
using database::SqlValue;

Connection outboxOf(int entries, int records) {
  auto db = Connection::openInMemory();
  database::createSchema(db);
  database::inTransaction(db, [&] {
    for (int i = 0; i < entries; ++i) {
      const bool fieldWise = i % 3 != 0;
      db.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, changed_at, changed_fields, "
                 "mutation_id) VALUES ('songs', ?, 'update', '{}', ?, ?, 'm')",
                 {SqlValue("s" + std::to_string(i % records)), SqlValue(1'700'000'000 + i),
                  fieldWise ? SqlValue(i % 2 ? R"(["title"])" : R"(["notes"])") : SqlValue()});
    }
  });
  return db;
}

// Merging 10,000 unsynced entries of 1,000 songs in one transaction.
void BM_CoalesceOutbox(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Connection db = outboxOf(10'000, 1'000);
    state.ResumeTiming();
    database::inTransaction(db, [&] { benchmark::DoNotOptimize(cloud::coalescePendingChangesOn(db)); });
  }
}
BENCHMARK(BM_CoalesceOutbox)->Unit(benchmark::kMillisecond)->Iterations(5);

// The stranded-row scan of every synced table, 50,000 songs of them synced, 2,000 entries pending.
void BM_StrandedScan(benchmark::State& state) {
  auto db = Connection::openInMemory();
  database::createSchema(db);
  database::inTransaction(db, [&] {
    for (int i = 0; i < 50'000; ++i)
      db.execute("INSERT INTO songs (id, title, sync_status) VALUES (?, 'x', ?)",
                 {SqlValue("s" + std::to_string(i)), SqlValue(i % 25 ? "synced" : "pending")});
    for (int i = 0; i < 2'000; ++i)
      db.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id) VALUES "
                 "('songs', ?, 'update', '{}', 'm')",
                 {SqlValue("s" + std::to_string(i * 25))});
  });
  for (auto _ : state) {
    std::size_t stranded = 0;
    for (const auto table : cloud::syncedTables()) stranded += cloud::strandedPendingRowsOn(db, table).size();
    benchmark::DoNotOptimize(stranded);
  }
}
BENCHMARK(BM_StrandedScan)->Unit(benchmark::kMillisecond);

core::Json songRow() {
  return core::Json{{"id", "s1"},
                    {"title", "Amazing Grace"},
                    {"artist", "John Newton"},
                    {"album", "Hymns"},
                    {"chordpro_text", std::string(2'000, 'a')},
                    {"notes", "Slow, with feeling"},
                    {"display_settings", R"({"fontScale":1.2,"showChords":true})"},
                    {"playback_settings", R"({"duration":240})"},
                    {"attachment_json", R"({"mime":"application/pdf"})"}};
}

void BM_SealSongRow(benchmark::State& state) {
  const cloud::e2ee::SecretKey key(cloud::e2ee::randomBytes(32));
  const core::Json row = songRow();
  for (auto _ : state) benchmark::DoNotOptimize(cloud::sealRowFields(key, "songs", row));
}
BENCHMARK(BM_SealSongRow)->Unit(benchmark::kMicrosecond);

void BM_DecryptSongRow(benchmark::State& state) {
  cloud::e2ee::LibraryDataKey key(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
  const core::Json sealed = cloud::sealRowFields(key.key(), "songs", songRow());
  for (auto _ : state) benchmark::DoNotOptimize(cloud::decryptRowFields(key, "songs", sealed));
}
BENCHMARK(BM_DecryptSongRow)->Unit(benchmark::kMicrosecond);

}  // namespace
