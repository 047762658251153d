// The sync engine's push and the local work around it: the push of 1,000, 10,000 and 50,000 sealed
// songs of 1 to 4 KB (written through the program's own write path, with their outbox entries)
// against the stand-in, beside psql's COPY of the same rows into and out of the same table in the
// same run (songs a second, requests an entry, peak resident memory); the backend vendor's
// JavaScript client sending rows one by one; a change-logged write with 10,000 entries pending
// while the outbox's three watchers re-run; the outbox compaction (10,000 entries over 1,000
// records), the stranded-row scan of the 25 synced tables with 50,000 rows, and the sealing and
// opening of a songs row with its eight sealed columns. The stand-in (backend/start) starts only
// for the figures against it and stops at exit.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cloud/push/dead_letters.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/push/outbox_compaction.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/engine/outbox_queries.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "library/song_rows.h"
#include "library/testing/sync_engine_links.h"
#include "cloud/engine/sync_tables.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "database/writes.h"
#include "settings/navigation_state.h"
#include "corpus/song_corpus.h"
#include "corpus/song_corpus_library.h"
#include "peak_memory.h"
#include "stand_in.h"
#include "program_tables.h"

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
  const auto& songs = programTables().rulesOf("songs");
  for (auto _ : state) benchmark::DoNotOptimize(cloud::sealRowFields(key, songs, row));
}
BENCHMARK(BM_SealSongRow)->Unit(benchmark::kMicrosecond);

void BM_DecryptSongRow(benchmark::State& state) {
  cloud::e2ee::LibraryDataKey key(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
  const auto& songs = programTables().rulesOf("songs");
  const core::Json sealed = cloud::sealRowFields(key.key(), songs, songRow());
  for (auto _ : state) benchmark::DoNotOptimize(cloud::decryptRowFields(key, songs, sealed));
}
BENCHMARK(BM_DecryptSongRow)->Unit(benchmark::kMicrosecond);

// ---- against the stand-in

namespace fs = std::filesystem;
using qzv::backend::testing::StandIn;

const std::string kEmail = "push-bench@example.com";
const std::string kPassword = "Secret-1a";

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

// A loopback relay in front of the gateway that counts the HTTP requests passing through it (one
// "Host" header each), so that both clients' requests are counted alike.
class CountingRelay {
 public:
  explicit CountingRelay(int targetPort) : target_(targetPort) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(listen_, 64) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      throw std::runtime_error("the relay cannot listen");
    port_ = ntohs(at.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~CountingRelay() {
    stopping_ = true;
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    acceptor_.join();
    for (auto& pipe : pipes_) pipe.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::int64_t requests() const { return requests_.load(); }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int client = accept(listen_, nullptr, nullptr);
      if (client < 0) return;
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(static_cast<std::uint16_t>(target_));
      if (connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(client);
        close(server);
        continue;
      }
      pipes_.emplace_back([this, client, server] { relay(client, server); });
    }
  }
  void relay(int client, int server) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    std::string tail;
    std::vector<char> buffer(1 << 16);
    while (!stopping_ && poll(fds, 2, 100) >= 0) {
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
        if (n <= 0) goto done;
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w = write(fds[1 - i].fd, buffer.data() + sent, static_cast<std::size_t>(n - sent));
          if (w <= 0) goto done;
          sent += w;
        }
        if (i == 0) count(tail, buffer.data(), static_cast<std::size_t>(n));
      }
    }
  done:
    close(client);
    close(server);
  }
  void count(std::string& tail, const char* data, std::size_t n) {
    std::string text = tail;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>(std::tolower(static_cast<unsigned char>(data[i])));
    for (std::size_t at = text.find("\r\nhost:"); at != std::string::npos; at = text.find("\r\nhost:", at + 1)) ++requests_;
    tail = text.size() > 6 ? text.substr(text.size() - 6) : text;
  }

  int target_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> requests_{0};
  std::thread acceptor_;
  std::vector<std::thread> pipes_;
};

CountingRelay& relay() {
  static CountingRelay* r = [] {
    const std::string& url = standIn().gatewayUrl;
    return new CountingRelay(std::stoi(url.substr(url.rfind(':') + 1)));
  }();
  return *r;
}

// The stand-in's database as its superuser: the account and the server rows between runs.
struct Server {
  PGconn* admin = nullptr;
  Server() {
    const auto& s = standIn();
    admin = PQconnectdb(("host=" + s.socketDir + " port=" + s.port + " dbname=postgres user=postgres").c_str());
    if (PQstatus(admin) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(admin));
    exec("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values "
         "('66666666-6666-4666-8666-666666666666', '" + kEmail + "', crypt('" + kPassword + "', gen_salt('bf')), now())");
  }
  std::string exec(const std::string& sql) {
    PGresult* r = PQexec(admin, sql.c_str());
    const auto status = PQresultStatus(r);
    std::string value = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    const std::string error = PQresultErrorMessage(r);
    PQclear(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(sql.substr(0, 80) + ": " + error);
    return value;
  }
  void reset() { exec("truncate public.songs, public.sync_purges cascade"); }
};
Server& server() {
  static Server* s = new Server();
  return *s;
}

core::Json benchSong(int i) {
  std::string text = "{title: Song " + std::to_string(i) + "}\n";
  while (text.size() < 600) text += "[C]la la [G]la, [Am]la la [F]la\n";
  return core::Json{{"id", "s" + std::to_string(i)}, {"title", "Song " + std::to_string(i)}, {"artist", "Artist"},
                    {"chordpro_text", text}};
}

// A library of `n` songs of 1 to 4 KB, written once per size through the program's own
// change-logged insert (each song's row with its outbox entry); each run pushes a copy of it.
const fs::path& pendingLibrary(int n) {
  static std::map<int, fs::path> files;
  auto [it, made] = files.try_emplace(n);
  if (made) {
    char pattern[] = "/tmp/qzv-push-library-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    it->second = folder / "tamberlo.db";
    bench::writeLibraryFile(it->second, bench::libraryCorpus(n));
    static std::vector<fs::path> folders;
    if (folders.empty()) std::atexit([] {
        for (const auto& f : folders) fs::remove_all(f);
      });
    folders.push_back(folder);
  }
  return it->second;
}

// A signed-in engine over a copy of the library of `pending` songs, in a folder of its own.
struct PushDevice {
  core::ScopedContainer container;
  fs::path folder;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  std::unique_ptr<library::testing::SyncEngineLinks> links;
  std::unique_ptr<cloud::SyncEngine> engine;

  PushDevice(const cloud::e2ee::SecretKey& secret, int pending) {
    char pattern[] = "/tmp/qzv-push-bench-XXXXXX";
    folder = mkdtemp(pattern);
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{relay().url(), standIn().publishableKey};
    setup->preferences = core::PreferenceStore::open(folder / "prefs.json");
    core::Container::global().override(setup);
    const fs::path file = folder / "tamberlo.db";
    const fs::path& library = pendingLibrary(pending);
    fs::copy_file(library, file);
    for (const char* suffix : {"-wal", "-shm"})
      if (fs::exists(library.string() + suffix)) fs::copy_file(library.string() + suffix, file.string() + suffix);
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    core::runUntilComplete(client->auth().signInWithPassword(kEmail, kPassword));
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(secret));
    links = std::make_unique<library::testing::SyncEngineLinks>();
    engine = std::make_unique<cloud::SyncEngine>(*db, programTables(), [this] { return client; }, [this] { return key; }, links->links());
  }
  ~PushDevice() {
    core::runUntilComplete(db->close());
    core::drainMainLoop();
    fs::remove_all(folder);
  }
};

const cloud::e2ee::SecretKey& benchKey() {
  static const cloud::e2ee::SecretKey key(cloud::e2ee::randomBytes(32));
  return key;
}

// psql's COPY of the server's songs table out to a file and back in: the rows the push just
// stored, so both sides move the same sealed rows (the table's triggers run for each row as
// they do for the push). Gives the seconds of each, psql's start included.
std::pair<double, double> copyOutAndIn() {
  const auto& s = standIn();
  const std::string file = "/tmp/qzv-push-copy-" + std::to_string(getpid()) + ".csv";
  const std::string psql = "psql -X -q -h " + s.socketDir + " -p " + s.port + " -U postgres -d postgres -c ";
  const auto timed = [](const std::string& command) {
    const auto started = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("psql failed: " + command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const double out = timed(psql + "\"\\copy public.songs to '" + file + "' with (format csv)\"");
  server().reset();
  const double in = timed(psql + "\"\\copy public.songs from '" + file + "' with (format csv)\"");
  fs::remove(file);
  return {out, in};
}

// The engine's push of 1,000, 10,000 or 50,000 pending song inserts of 1 to 4 KB (title, artist
// and text sealed), beside psql's COPY of the same rows into and out of the same table.
void BM_PushSongs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    server().reset();
    PushDevice device(benchKey(), n);
    const std::int64_t before = relay().requests();
    qzv::bench::resetPeakResident();
    const double residentBefore = qzv::bench::residentMb();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> errors;
    std::set<std::string> touched;
    const auto summary = core::runUntilComplete(device.engine->pushOutbox(errors, {}, touched));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    const double peak = qzv::bench::peakResidentMb();
    const std::int64_t requests = relay().requests() - before;
    if (!errors.empty() || summary.pushed != n || server().exec("select count(*) from songs") != std::to_string(n)) {
      std::fprintf(stderr, "push: %d pushed, %s\n", summary.pushed, errors.empty() ? "" : errors.front().c_str());
      state.SkipWithError("the push did not deliver every entry");
      break;
    }
    const auto [copyOut, copyIn] = copyOutAndIn();
    state.counters["songs_per_s"] = n / seconds;
    state.counters["requests_per_entry"] = static_cast<double>(requests) / n;
    state.counters["peak_rss_MB"] = peak;
    state.counters["rss_before_MB"] = residentBefore;
    state.counters["copy_in_s"] = copyIn;
    state.counters["copy_out_s"] = copyOut;
    state.counters["x_copy_in"] = seconds / copyIn;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PushSongs)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The push of 5,000 outbox updates of songs the server holds, each retitled through the program's
// own rename write (the title, its change times and the sync status named), beside the push of the
// same rows as inserts, measured first on the same device in the same run. (state.range(0): 1 when
// the entries' payloads name only the id and no fields, so that the whole row goes field by field.)
void BM_PushSongUpdates(benchmark::State& state) {
  constexpr int n = 5'000;
  const bool idOnly = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    server().reset();
    PushDevice device(benchKey(), n);
    std::vector<std::string> errors;
    std::set<std::string> touched;
    auto started = std::chrono::steady_clock::now();
    const auto inserted = core::runUntilComplete(device.engine->pushOutbox(errors, {}, touched));
    const double insertSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!errors.empty() || inserted.pushed != n) {
      state.SkipWithError("the inserts' push did not deliver every entry");
      break;
    }
    const auto ids = core::runUntilComplete(device.db->run([](Connection& db) {
      std::vector<std::string> out;
      for (const auto& row : db.query("SELECT id FROM songs ORDER BY id")) out.push_back(row.find("id")->text());
      return out;
    }));
    library::SongsDao songs(*device.db);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      database::SongsCompanion values;
      values.id = ids[i];
      values.title = "Retitled " + std::to_string(i);
      core::runUntilComplete(songs.writeSongRow(std::move(values), true));
    }
    if (idOnly)
      core::runUntilComplete(device.db->run([](Connection& db) {
        db.execute("UPDATE sync_change_logs SET payload = json_object('id', record_id), changed_fields = NULL");
      }));
    const std::int64_t before = relay().requests();
    state.ResumeTiming();
    started = std::chrono::steady_clock::now();
    const auto updated = core::runUntilComplete(device.engine->pushOutbox(errors, {}, touched));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    const std::int64_t requests = relay().requests() - before;
    if (!errors.empty() || updated.pushed != n ||
        server().exec("select count(*) from songs") != std::to_string(n)) {
      std::fprintf(stderr, "update push: %d pushed, %s\n", updated.pushed, errors.empty() ? "" : errors.front().c_str());
      state.SkipWithError("the updates' push did not deliver every entry");
      break;
    }
    state.counters["insert_push_s"] = insertSeconds;
    state.counters["x_inserts"] = seconds / insertSeconds;
    state.counters["requests_per_entry"] = static_cast<double>(requests) / n;
    state.ResumeTiming();
  }
  state.SetLabel(idOnly ? "payloads naming only the id" : "retitled");
}
BENCHMARK(BM_PushSongUpdates)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The vendor's JavaScript client (node) sealing the same rows with node's crypto and sending them
// one upsert a row; its own clock times the sending.
void BM_SupabaseJsOneByOne(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path npm = QZV_NPM_DIR;
  if (!fs::exists(npm / "node_modules/@supabase/supabase-js/package.json")) {
    state.SkipWithError("the vendor client is not installed (scripts/test_tools.sh)");
    return;
  }
  fs::copy_file(QZV_OTHER_DEVICE_SCRIPT, npm / "other_device.mjs", fs::copy_options::overwrite_existing);
  char pattern[] = "/tmp/qzv-push-peer-XXXXXX";
  const int fd = mkstemp(pattern);
  close(fd);
  core::Json rows = core::Json::array();
  for (int i = 0; i < n; ++i) rows.push_back(benchSong(i));
  std::ofstream(pattern) << core::Json{{"table", "songs"}, {"rows", rows}, {"sealed", {"title", "artist", "chordpro_text"}}}.dump();
  const std::string command = "QZV_BACKEND_URL='" + relay().url() + "' QZV_BACKEND_PUBLISHABLE_KEY='" +
                              standIn().publishableKey + "' QZV_EMAIL='" + kEmail + "' QZV_PASSWORD='" + kPassword +
                              "' QZV_DATA_KEY='" + cloud::e2ee::base64Encode(benchKey().bytes()) + "' node " +
                              (npm / "other_device.mjs").string() + " send " + pattern;
  for (auto _ : state) {
    server().reset();
    const std::int64_t before = relay().requests();
    const std::string out = qzv::backend::testing::run(command + " 2>/dev/null");
    const std::int64_t requests = relay().requests() - before;
    core::Json answer = core::Json::parse(out, nullptr, false);
    if (!answer.is_object() || !answer.contains("ms") || server().exec("select count(*) from songs") != std::to_string(n)) {
      std::fprintf(stderr, "supabase-js: %s\n", out.c_str());
      state.SkipWithError("the vendor client did not send every row");
      break;
    }
    state.SetIterationTime(answer["ms"].get<double>() / 1'000);
    state.counters["entries_per_s"] = n / (answer["ms"].get<double>() / 1'000);
    state.counters["requests_per_entry"] = static_cast<double>(requests - 1) / n;  // its sign-in left out
  }
  fs::remove(pattern);
}
BENCHMARK(BM_SupabaseJsOneByOne)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// One change-logged song edit after another while 10,000 entries are pending and the outbox's
// three watchers (the pending entries' count of the local-write trigger, the pending records of the sync
// status, the pending count of the navigation) re-run after each: the time each edit waits for
// its commit (the re-run that is running when it comes included; those still queued run after it).
// (state.range(0): 1 with the watchers, 0 without them, the write alone.)
void BM_LoggedWriteTenThousandPending(benchmark::State& state) {
  char pattern[] = "/tmp/qzv-logged-write-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  {
    auto db = std::make_shared<database::LibraryDatabase>(
        [file = folder / "tamberlo.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    core::runUntilComplete(db->transaction([](Connection& c) {
      for (int i = 0; i < 10'000; ++i) {
        const std::string id = "s" + std::to_string(i % 2'000);
        if (i < 2'000) c.execute("INSERT INTO songs (id, title, sync_status) VALUES (?, 'x', 'pending')", {SqlValue(id)});
        database::ChangeLogDao::recordChangeOn(c, {"songs", id, "update", R"({"title":"x"})", database::FieldNames{"title"}, "user"});
      }
    }));
    const bool watched = state.range(0) != 0;
    const auto entries = watched ? cloud::pendingOutboxCountQuery(*db) : nullptr;
    const auto records = watched ? cloud::outboxOwnersLedgerQuery(*db) : nullptr;
    const auto count = watched ? std::make_unique<settings::PendingChangesCount>(*db) : nullptr;
    if (watched) {
      core::runUntilComplete(entries->first());
      core::runUntilComplete(records->first());
    }
    database::ChangeLogDao log(*db);
    int i = 0;
    for (auto _ : state) {
      const std::string title = "Title " + std::to_string(++i);
      core::runUntilComplete(log.loggedWrite(
          "songs", "s1", "update", R"({"title":")" + title + R"("})",
          [title](Connection& c) { c.execute("UPDATE songs SET title = ? WHERE id = 's1'", {SqlValue(title)}); },
          database::FieldNames{"title"}));
    }
    core::drainMainLoop();
    if (watched) state.counters["watcher_runs"] = entries->runs() + records->runs();
    core::runUntilComplete(db->close());
    core::drainMainLoop();
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_LoggedWriteTenThousandPending)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each watcher's query alone over the 10,000 pending entries: where a write's wait goes.
void BM_OutboxWatcherQuery(benchmark::State& state) {
  auto db = Connection::openInMemory();
  database::createSchema(db);
  database::inTransaction(db, [&] {
    for (int i = 0; i < 10'000; ++i)
      database::ChangeLogDao::recordChangeOn(
          db, {"songs", "s" + std::to_string(i % 2'000), "update", R"({"title":"x"})", database::FieldNames{"title"}, "user"});
  });
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(db.queryValue("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL")); break;
      case 1: benchmark::DoNotOptimize(cloud::countCurrentAccountPendingRecords(db)); break;
      default: benchmark::DoNotOptimize(db.queryValue(settings::PendingChangesCount::query())); break;
    }
  }
  state.SetLabel(state.range(0) == 0 ? "pending entries' count" : state.range(0) == 1 ? "pending records" : "pending count");
}
BENCHMARK(BM_OutboxWatcherQuery)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
