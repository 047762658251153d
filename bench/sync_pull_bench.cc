// The sync engine's pull against the stand-in: 50,000 sealed songs rows in 50 pages into an
// empty library (rows a second, the growth of the peak resident memory), beside libpq reading
// the same 50 pages as the signed-in account; 2,500 purge markers replayed; and a receive-only
// catch-up of 10,000 songs (safety copy, wipe, pull). Starts one stand-in (backend/start) and
// stops it at exit.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/backend_client.h"
#include "cloud/e2ee/library_data_key.h"
#include "cloud/local_purges.h"
#include "cloud/row_decryption.h"
#include "cloud/supabase_bootstrap.h"
#include "cloud/sync_engine.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "library/song_storage_purge.h"
#include "stand_in.h"

namespace {

using qzv::backend::testing::StandIn;
namespace cloud = qzv::cloud;
namespace core = qzv::core;
namespace database = qzv::database;
namespace fs = std::filesystem;

const std::string kUser = "55555555-5555-4555-8555-555555555555";

StandIn& standIn() {
  static StandIn* s = [] {
    auto* started = new StandIn(StandIn::start(QZV_BACKEND_DIR, QZV_BACKEND_GATEWAY, false));
    std::atexit([] { standIn().stop(QZV_BACKEND_DIR); });
    std::set_terminate([] {
      standIn().stop(QZV_BACKEND_DIR);
      std::abort();
    });
    return started;
  }();
  return *s;
}

PGconn* connect(const std::string& user) {
  const auto& s = standIn();
  const std::string info = "host=" + s.socketDir + " port=" + s.port + " dbname=postgres user=" + user;
  PGconn* c = PQconnectdb(info.c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  return c;
}

PGresult* exec(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {}) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  const auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string error = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error(sql.substr(0, 80) + ": " + error);
  }
  return r;
}
void must(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {}) { PQclear(exec(c, sql, params)); }

std::int64_t peakResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

// `n` songs of the bench account with their title, artist and text sealed (after `first`).
void seedSongs(PGconn* admin, const cloud::e2ee::SecretKey& key, int n, int first = 0) {
  const std::string text = cloud::sealFieldValue(key, [] {
    std::string t = "{title: Bench}\n";
    while (t.size() < 1'500) t += "[C]la la [G]la, [Am]la la [F]la\n";
    return t;
  }());
  const std::string artist = cloud::sealFieldValue(key, "Artist");
  for (int i = first; i < first + n; i += 1'000) {
    std::string values;
    for (int j = i; j < std::min(first + n, i + 1'000); ++j) {
      values += (values.empty() ? "" : ",") + std::string("('s") + std::to_string(j) + "','" +
                cloud::sealFieldValue(key, "Song " + std::to_string(j)) + "','" + artist + "','" + text + "','" + kUser +
                "')";
    }
    must(admin, "insert into songs (id, title, artist, chordpro_text, owner_id) values " + values);
  }
}


// A signed-in engine over a fresh library in a folder of its own.
struct Device {
  core::ScopedContainer container;
  fs::path folder;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  qzv::library::SongStoragePurge purge;
  std::unique_ptr<cloud::SyncEngine> engine;

  explicit Device(const cloud::e2ee::SecretKey& secret) {
    char pattern[] = "/tmp/qzv-pull-bench-XXXXXX";
    folder = mkdtemp(pattern);
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{standIn().gatewayUrl, standIn().publishableKey};
    setup->preferences = core::PreferenceStore::open(folder / "prefs.json");
    core::Container::global().override(setup);
    const fs::path file = folder / "tamberlo.db";
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    client = core::runUntilComplete(cloud::supabaseBootstrap().ensure());
    core::runUntilComplete(client->auth().signInWithPassword("pull-bench@example.com", "Secret-1a"));
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(secret));
    engine = std::make_unique<cloud::SyncEngine>(*db, [this] { return client; }, [this] { return key; });
    engine->localSongPurge = &purge;
    engine->libraryFolder = [this] { return folder; };
    engine->attachmentsRoot = [this] { return folder; };
  }
  ~Device() {
    core::runUntilComplete(db->close());
    core::drainMainLoop();
    fs::remove_all(folder);
  }
  std::int64_t count(const std::string& sql) {
    return core::runUntilComplete(db->run([sql](database::Connection& c) { return c.queryValue(sql)->integer(); }));
  }
};

struct Seed {
  PGconn* admin = nullptr;
  cloud::e2ee::SecretKey key{cloud::e2ee::randomBytes(32)};
  Seed() {
    admin = connect("postgres");
    must(admin,
         "insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, "
         "'pull-bench@example.com', crypt('Secret-1a', gen_salt('bf')), now())",
         {kUser});
  }
  void reset() { must(admin, "truncate public.songs, public.sync_purges cascade"); }
};
Seed& seed() {
  static Seed* s = new Seed();
  return *s;
}

// The pull of 50,000 sealed rows (50 pages) into an empty library.
void BM_PullFiftyThousandSealedSongs(benchmark::State& state) {
  seed().reset();
  seedSongs(seed().admin, seed().key, 50'000);
  for (auto _ : state) {
    state.PauseTiming();
    Device device(seed().key);
    const std::int64_t before = peakResidentKb();
    state.ResumeTiming();
    std::vector<std::string> errors;
    const auto summary = core::runUntilComplete(device.engine->pullAllTables(errors));
    state.PauseTiming();
    if (!errors.empty() || summary.pulled != 50'000) {
      std::fprintf(stderr, "pull: %d rows, %s\n", summary.pulled, errors.empty() ? "" : errors.front().c_str());
      state.SkipWithError("the pull did not bring every row");
      break;
    }
    state.counters["rows"] = summary.pulled;
    state.counters["peak_rss_growth_kb"] = static_cast<double>(peakResidentKb() - before);
    state.counters["rows_per_s"] = benchmark::Counter(summary.pulled, benchmark::Counter::kIsRate);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PullFiftyThousandSealedSongs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// libpq reading the same 50 pages as the signed-in account (row security on), as text.
void BM_LibpqFiftyPages(benchmark::State& state) {
  PGconn* reader = connect("authenticator");
  const std::string claims = nlohmann::json{{"sub", kUser}, {"role", "authenticated"}}.dump();
  for (auto _ : state) {
    std::int64_t cursor = 0, rows = 0;
    while (true) {
      must(reader, "begin");
      must(reader, "set local role authenticated");
      must(reader, "select set_config('request.jwt.claims', $1, true)", {claims});
      PGresult* r = exec(reader,
                         "select * from songs where owner_id = $1 and sync_rev > $2 order by sync_rev asc nulls last "
                         "limit 1000",
                         {kUser, std::to_string(cursor)});
      must(reader, "commit");
      const int n = PQntuples(r);
      const int column = PQfnumber(r, "sync_rev");
      if (n > 0) cursor = std::stoll(PQgetvalue(r, n - 1, column));
      rows += n;
      PQclear(r);
      if (n < 1000) break;
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  }
  PQfinish(reader);
}
BENCHMARK(BM_LibpqFiftyPages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 2,500 purge markers above the cursor replayed over 2,500 local songs.
void BM_ReplayTwentyFiveHundredPurgeMarkers(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    seed().reset();
    seedSongs(seed().admin, seed().key, 2'500);
    Device device(seed().key);
    std::vector<std::string> errors;
    core::runUntilComplete(device.engine->pullAllTables(errors, {}, false));
    must(seed().admin, "delete from songs");
    state.ResumeTiming();
    core::runUntilComplete(device.engine->pullPurges(kUser, errors, nullptr));
    state.PauseTiming();
    if (!errors.empty()) {
      std::fprintf(stderr, "purges: %s\n", errors.front().c_str());
      state.SkipWithError("the purge pull failed");
      break;
    }
    state.counters["dropped"] = static_cast<double>(device.engine->lastPurgeDropped);
    state.counters["left"] = static_cast<double>(device.count("SELECT COUNT(*) FROM songs"));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReplayTwentyFiveHundredPurgeMarkers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A receive-only catch-up over a library of 10,000 songs: safety copy, wipe, pull of 10,000.
void BM_CatchUpTenThousandSongs(benchmark::State& state) {
  seed().reset();
  seedSongs(seed().admin, seed().key, 10'000);
  for (auto _ : state) {
    state.PauseTiming();
    Device device(seed().key);
    std::vector<std::string> errors;
    core::runUntilComplete(device.engine->pullAllTables(errors));
    state.ResumeTiming();
    core::runUntilComplete(device.engine->receiveOnlyCatchUp(2, kUser));
    state.PauseTiming();
    if (!device.engine->lastCatchUpErrors.empty()) {
      std::fprintf(stderr, "catch-up: %s\n", device.engine->lastCatchUpErrors.front().c_str());
      state.SkipWithError("the catch-up failed");
      break;
    }
    state.counters["songs"] = static_cast<double>(device.count("SELECT COUNT(*) FROM songs"));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CatchUpTenThousandSongs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
