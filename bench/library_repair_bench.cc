// The library repair: the heal of set-list entries sharing a position before the whole library
// goes up (50,000 entries, 500 of them at a taken position), the fingerprint of another account's
// rows after a sign-in (10,000 rows), and against the stand-in (backend/start, started only for
// these figures and stopped at exit) the authoritative resync of 10,000 real-sized songs, 300 set
// lists with 6,000 entries and 200 tags written through the program's own write path, beside psql's
// COPY of the same server rows out and in; the whole repair from its start to its result beside
// sync_driver's push of the same rows, in the same run; and the stranded rows' scan of those rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/keys/secure_key_store.h"
#include "cloud/keys/session_keys.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/keys/data_key.h"
#include "cloud/library_repair/library_reconcile.h"
#include "cloud/library_repair/library_repair.h"
#include "cloud/library_repair/restore_resync.h"
#include "cloud/pull/local_purges.h"
#include "cloud/push/foreign_rows.h"
#include "cloud/sync_schedule/folder_engine_host.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "core/temp_home.h"
#include "corpus/song_corpus.h"
#include "corpus/song_corpus_library.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "library/song_storage_purge.h"
#include "library/tag_writes.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlists_sync.h"
#include "encrypted_device.h"
#include "stand_in.h"
#include "synced_tables_composition.h"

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

// ---- against the stand-in

namespace fs = std::filesystem;
using backend::testing::StandIn;

const std::string kEmail = "repair-bench@example.com";
const std::string kPassword = "Secret-1a repair bench";

StandIn& standIn() { return backend::testing::processStandIn(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY); }

std::string psql(const std::string& sql) {
  const auto& s = standIn();
  return backend::testing::run("psql -X -q -t -A -h " + s.socketDir + " -p " + s.port + " -U postgres -d postgres -c \"" +
                               sql + "\"");
}

// 10,000 generated songs, 200 tags (each song tagged with one), 300 set lists of 20 entries, each
// written as the program writes it, with its outbox row.
void writeRepairLibrary(database::LibraryDatabase& database) {
  core::runUntilComplete(bench::insertCorpusSongs(database, bench::libraryCorpus(10'000)));
  core::runUntilComplete(database.transaction([](Connection& db) {
    const auto now = database::DateTime::now();
    std::vector<std::string> songs;
    for (const auto& row : db.query("SELECT id FROM songs ORDER BY id")) songs.push_back(row.entries()[0].second.text());
    std::vector<std::string> tags;
    for (int t = 0; t < 200; ++t) tags.push_back(library::createTagOn(db, "Tag " + std::to_string(t), now));
    for (std::size_t i = 0; i < songs.size(); ++i) library::addTagToSongOn(db, songs[i], tags[i % tags.size()], now);
    for (int l = 0; l < 300; ++l) {
      database::SetlistsCompanion list;
      const std::string id = "bench-list-" + std::to_string(l);
      list.id = id;
      list.title = "Gig " + std::to_string(l);
      list.createdAt = now;
      list.updatedAt = now;
      setlists::insertSetlistRowOn(db, list);
      for (int e = 0; e < 20; ++e) {
        database::SetlistSongsCompanion entry;
        entry.id = id + "-" + std::to_string(e);
        entry.setlistId = id;
        entry.songId = songs[static_cast<std::size_t>(l * 20 + e) % songs.size()];
        entry.position = e;
        entry.createdAt = now;
        entry.updatedAt = now;
        setlists::insertSetlistSongRowOn(db, entry);
      }
    }
  }));
}

// This device signed in to the stand-in with the program's encryption, its library written once.
struct RepairDevice {
  fs::path root;
  std::shared_ptr<database::LibraryDatabase> database;

  RepairDevice() {
    psql("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values "
         "('77777777-7777-4777-8777-777777777777', '" + kEmail + "', crypt('" + kPassword + "', gen_salt('bf')), now())");
    backend::testing::addressStandIn(standIn());
    const auto device = backend::testing::openEncryptedDevice();
    root = device.root;
    database = device.database;
    writeRepairLibrary(*database);
    core::runUntilComplete(cloud::authService().signIn(kEmail, kPassword));
    if (cloud::authService().state().failed()) throw std::runtime_error("the bench account cannot sign in");
  }
  std::int64_t localRows() {
    return core::runUntilComplete(database->run([](Connection& db) {
      std::int64_t n = 0;
      for (const char* table : {"songs", "tags", "song_tags", "setlists", "setlist_songs"})
        n += db.queryValue(std::string("SELECT COUNT(*) FROM ") + table)->integer();
      return n;
    }));
  }
};

RepairDevice& repairDevice() {
  static RepairDevice* device = new RepairDevice();
  return *device;
}

std::int64_t serverRows() {
  return std::stoll(psql("select (select count(*) from public.songs) + (select count(*) from public.tags) + "
                         "(select count(*) from public.song_tags) + (select count(*) from public.setlists) + "
                         "(select count(*) from public.setlist_songs)"));
}

void truncateServerLibrary() {
  psql("truncate public.songs, public.tags, public.song_tags, public.setlists, public.setlist_songs, "
       "public.sync_purges cascade");
}

// The whole resync (the library pushed, the stale rows deleted, everything pulled back) from an
// empty server library; psql's COPY of the songs the resync stored, out and in, in the same run.
void BM_AuthoritativeResync(benchmark::State& state) {
  auto& device = repairDevice();
  const std::int64_t rows = device.localRows();
  for (auto _ : state) {
    state.PauseTiming();
    truncateServerLibrary();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    core::runUntilComplete(cloud::restoreResync(core::Container::global()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    const auto& sync = core::seams().get<cloud::SyncEngineHost>().syncState().state();
    if (sync.statusText || serverRows() < rows) {
      std::fprintf(stderr, "resync: %s, %lld of %lld rows on the server\n", sync.statusText.value_or("").c_str(),
                   static_cast<long long>(serverRows()), static_cast<long long>(rows));
      state.SkipWithError("the resync did not put the library on the server");
      break;
    }
    const auto& s = standIn();
    const std::string copy = "psql -X -q -h " + s.socketDir + " -p " + s.port + " -U postgres -d postgres -c ";
    const std::string file = "/tmp/qzv-repair-copy-" + std::to_string(getpid()) + ".csv";
    const auto timed = [](const std::string& command) {
      const auto at = std::chrono::steady_clock::now();
      if (std::system(command.c_str()) != 0) throw std::runtime_error("psql failed: " + command);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
    };
    const double out = timed(copy + "\"\\copy public.songs to '" + file + "' with (format csv)\"");
    psql("truncate public.songs cascade");
    const double in = timed(copy + "\"\\copy public.songs from '" + file + "' with (format csv)\"");
    fs::remove(file);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows_per_s"] = static_cast<double>(rows) / seconds;
    state.counters["songs_copy_out_s"] = out;
    state.counters["songs_copy_in_s"] = in;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AuthoritativeResync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();


// The repair as the user starts it ("Start repair") to its result: the safety copy, the rows of
// gone bands, the resync, the raised generation and the device's stamp, from an empty server
// library. Beside it, in the same run, sync_driver pushes the same rows (a copy of the library with
// every row queued) into an empty server library.
void BM_RepairStartToResultBesidePush(benchmark::State& state) {
  auto& device = repairDevice();
  auto& container = core::Container::global();
  const std::int64_t rows = device.localRows();
  for (auto _ : state) {
    state.PauseTiming();
    truncateServerLibrary();
    auto& repair = container.get<cloud::LibraryRepair>();
    repair.reset();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    core::runUntilComplete(repair.run());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    const auto result = repair.state().state();
    if (result.kind != cloud::LibraryRepairState::Kind::completed || serverRows() < rows) {
      std::fprintf(stderr, "repair: %s, %lld of %lld rows on the server\n", result.message.c_str(),
                   static_cast<long long>(serverRows()), static_cast<long long>(rows));
      state.SkipWithError("the repair did not put the library on the server");
      break;
    }
    // The same rows queued in a copy of the library, pushed by sync_driver.
    const fs::path folder = device.root / "driver-copy";
    fs::remove_all(folder);
    fs::create_directories(folder);
    core::runUntilComplete(device.database->run([folder](Connection& db) {
      db.execute("VACUUM INTO ?", {SqlValue((folder / "tamberlo.db").string())});
    }));
    {
      auto copy = Connection::open((folder / "tamberlo.db").string());
      copy.exec("BEGIN");
      copy.exec("DELETE FROM sync_change_logs");
      for (const char* table : {"tags", "songs", "song_tags", "setlists", "setlist_songs"}) {
        copy.exec(std::string("UPDATE ") + table + " SET sync_status = 'pending'");
        copy.exec(std::string("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, changed_at) "
                              "SELECT '") + table + "', id, 'insert', '{}', 0 FROM " + table);
      }
      copy.exec("DELETE FROM app_meta WHERE key LIKE 'library_generation:%'");
      copy.exec("COMMIT");
    }
    const auto key = cloud::e2ee::readCurrentDataKey();
    const fs::path keyFile = device.root / "driver-key";
    { std::ofstream(keyFile) << cloud::e2ee::base64Encode(key->key().bytes()); }
    truncateServerLibrary();
    const auto& s = standIn();
    const std::string push = std::string(QZV_SYNC_DRIVER) + " push --library " + folder.string() + " --url " +
                             s.gatewayUrl + " --key " + s.publishableKey + " --email " + kEmail + " --password '" +
                             kPassword + "' --data-key-file " + keyFile.string() + " > " + (folder / "out.json").string() +
                             " 2>/dev/null";
    const auto pushStarted = std::chrono::steady_clock::now();
    const int code = std::system(push.c_str());
    const double pushSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pushStarted).count();
    fs::remove(keyFile);
    if (code != 0 || serverRows() < rows) {
      std::fprintf(stderr, "sync_driver push: exit %d, %lld of %lld rows on the server\n", code,
                   static_cast<long long>(serverRows()), static_cast<long long>(rows));
      state.SkipWithError("sync_driver did not push the library");
      break;
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["repair_s"] = seconds;
    state.counters["repair_rows_per_s"] = static_cast<double>(rows) / seconds;
    state.counters["driver_push_s"] = pushSeconds;
    state.counters["driver_push_rows_per_s"] = static_cast<double>(rows) / pushSeconds;
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RepairStartToResultBesidePush)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The stranded rows' scan after a resync: every local id of the twelve tables against the
// server's id pages (10,000 ids of songs and set-list entries among them); nothing stranded.
void BM_StrandedScanAgainstServer(benchmark::State& state) {
  auto& device = repairDevice();
  if (serverRows() < device.localRows()) core::runUntilComplete(cloud::restoreResync(core::Container::global()));
  cloud::LibraryReconcile reconcile(core::Container::global());
  for (auto _ : state) {
    const auto rows = core::runUntilComplete(reconcile.scanStranded());
    if (!rows.labelled.empty()) state.SkipWithError("rows on the server were found stranded");
  }
}
BENCHMARK(BM_StrandedScanAgainstServer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
