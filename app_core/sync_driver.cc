// The sync engine from the command line, for checks from outside the application (the crash and
// two-device tests, and a developer looking at a library):
//
//   sync_driver push|pull|cycle --library FOLDER --url URL --key KEY --email E --password P
//               [--data-key-file F]
//   sync_driver catch-up GENERATION --library FOLDER ... (the same options)
//
// opens the library database in FOLDER ("tamberlo.db", made when the folder holds none), signs in
// through the backend client, records the account in the outbox owners ledger and then
// - push: pushes everything pending (push runs until the outbox is empty or a run moves nothing);
// - pull: pulls every table above its cursors, then the purge markers;
// - cycle: push, then pull;
// - catch-up: the receive-only catch-up to GENERATION (safety copy in FOLDER, wipe, pull, the
//   generation recorded locally and in the device registry);
// and prints one JSON object:
//   push:     {"pushed": n, "failed": n, "dead_letters": n, "pending": n, "degraded": bool, "errors": [...]}
//   pull:     {"pulled": n, "purged": n, "withheld": n, "pending": n, "degraded": bool, "errors": [...]}
//   cycle:    the keys of both
//   catch-up: {"pulled": n, "purged": n, "generation": acknowledged generation or null, "errors": [...]}
// "dead_letters" counts the library's dead letters after the push, "pending" its unsynced entries.
// The library data key is read from --data-key-file (standard Base64 of its 32 bytes); without it
// the run is degraded: the tables with sealed columns are kept back, as a cycle without a loaded
// key does. Exit status: 0 after a run (whatever it moved), 1 when it could not run, 2 for a wrong
// command line.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cloud/backend/backend_client.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/pull/local_purges.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/sync_schedule/folder_engine_host.h"
#include "database/app_meta.h"
#include "library/song_rows.h"
#include "library/song_storage_purge.h"
#include "setlists/setlist_dao.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/worker.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "diagnostics/log.h"
#include "synced_tables_composition.h"

using namespace qzv;

namespace {

constexpr int kMaxRuns = 20;

int usage() {
  std::fprintf(stderr,
               "usage: sync_driver push|pull|cycle --library FOLDER --url URL --key KEY --email E --password P "
               "[--data-key-file FILE]\n"
               "       sync_driver catch-up GENERATION --library FOLDER ... (the same options)\n");
  return 2;
}



struct Counts {
  std::int64_t pending = 0;
  std::int64_t deadLetters = 0;
};

core::Task<Counts> countOutbox(database::LibraryDatabase& db) {
  co_return co_await db.run([](database::Connection& c) {
    Counts counts;
    counts.pending = c.queryValue("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL")->integer();
    counts.deadLetters = c.queryValue("SELECT COUNT(*) FROM sync_dead_letter")->integer();
    return counts;
  });
}

struct Command {
  std::string name;
  std::int64_t generation = 0;
};

// `scratch` is the folder of the run's session, for the caller to remove once everything that may
// still write to it is gone.
core::Task<nlohmann::json> runCommand(Command command, std::map<std::string, std::string> options,
                                      std::filesystem::path& scratch) {
  const std::filesystem::path folder = options["--library"];
  const std::filesystem::path file = folder / "tamberlo.db";
  if (command.name == "push" && !std::filesystem::exists(file))
    throw std::runtime_error("no library database at " + file.string());
  std::filesystem::create_directories(folder);

  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  if (options.count("--data-key-file")) {
    std::ifstream in(options["--data-key-file"]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto bytes = cloud::e2ee::base64Decode(text);
    cloud::e2ee::wipeBytes(text);
    if (!bytes || bytes->size() != cloud::e2ee::kKeyLength)
      throw std::runtime_error("the data key file does not hold the Base64 of 32 bytes");
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(std::move(*bytes)));
  }

  // The session lives in a preference file of this run only.
  std::string pattern = (std::filesystem::temp_directory_path() / "qzv-sync-driver-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  scratch = pattern;
  auto setup = std::make_shared<cloud::BackendSetup>();
  setup->config = cloud::BackendConfig{options["--url"], options["--key"]};
  setup->preferences = core::PreferenceStore::open(scratch / "prefs.json");
  core::Container::global().override(setup);

  auto db = std::make_shared<database::LibraryDatabase>(
      [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  std::exception_ptr failure;
  nlohmann::json out;
  try {
    auto client = co_await cloud::backendBootstrap().ensure();
    const cloud::Session session = co_await client->auth().signInWithPassword(options["--email"], options["--password"]);
    co_await cloud::recordOutboxAccount(*db, session.user.id);

    // Sheet files go up after their songs, as in the program.
    cloud::SheetAttachment sheets(cloud::SheetAttachment::Links{
        db.get(), [client] { return client; }, [key] { return key; }, folder,
        [db](std::string songId, std::string attachmentJson) -> core::Task<void> {
          database::SongsCompanion values;
          values.id = std::move(songId);
          values.attachmentJson = std::move(attachmentJson);
          co_await library::SongsDao(*db).writeSongRow(std::move(values), false, "user");
        }});
    const auto tables = app::makeSyncedTables([&sheets](std::string songId) -> core::Task<void> {
      co_await sheets.uploadSheetAfterPush(std::move(songId));
    });
    cloud::SyncCycleState cycle;
    cloud::FolderSyncEngineHost host(folder, folder, [](database::Connection& c, const std::string& setlistId,
                                                       const std::vector<std::string>& ids) {
      setlists::reorderSetlistEntriesOn(c, setlistId, ids, database::DateTime::now());
    });
    library::SongStoragePurge songPurge;
    cloud::SyncEngine engine(*db, *tables, [client] { return client; }, [key] { return key; }, {cycle, host, songPurge});
    std::set<std::string> heldBack;
    if (!key)
      for (auto& table : tables->sealedTables()) heldBack.insert(std::move(table));
    int pushed = 0, failed = 0;
    std::vector<std::string> errors;
    if (command.name == "catch-up") {
      co_await engine.receiveOnlyCatchUp(command.generation, session.user.id);
      const auto generation =
          co_await database::AppMetaDao(*db).getValue(cloud::libraryGenerationKey(session.user.id));
      out = {{"pulled", cycle.lastPull().pulled},
             {"purged", cycle.lastPull().purged},
             {"generation", generation && !generation->empty() ? nlohmann::json(std::stoll(*generation)) : nlohmann::json()},
             {"errors", cycle.lastCatchUpErrors()}};
    }
    std::int64_t before = (co_await countOutbox(*db)).pending;
    const bool pushes = command.name == "push" || command.name == "cycle";
    // The first run goes even with an empty outbox: it queues the rows left pending without an
    // entry, as the program's cycle does.
    for (int run = 0; pushes && run < kMaxRuns && (run == 0 || before > 0); ++run) {
      std::set<std::string> touched;
      std::vector<std::string> cycleErrors;
      const cloud::PushSummary summary = co_await engine.pushOutbox(cycleErrors, heldBack, touched);
      pushed += summary.pushed;
      failed += summary.failed;
      errors.insert(errors.end(), cycleErrors.begin(), cycleErrors.end());
      const std::int64_t after = (co_await countOutbox(*db)).pending;
      if (summary.paused || after >= before) break;
      before = after;
    }
    if (command.name == "pull" || command.name == "cycle") {
      std::set<std::string> touched;
      const cloud::PullSummary pulled = co_await engine.pullAllTables(errors, heldBack, true, &touched);
      out["pulled"] = pulled.pulled;
      out["purged"] = pulled.purged;
      out["withheld"] = pulled.withheld;
    }
    if (command.name != "catch-up") {
      const Counts counts = co_await countOutbox(*db);
      if (pushes) {
        out["pushed"] = pushed;
        out["failed"] = failed;
        out["dead_letters"] = counts.deadLetters;
      }
      out["pending"] = counts.pending;
      out["degraded"] = !key;
      out["errors"] = errors;
    }
    co_await client->auth().signOutLocally();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await db->close();
  if (failure) std::rethrow_exception(failure);
  co_return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Command command{argv[1]};
  int first = 2;
  if (command.name == "catch-up") {
    if (argc < 3) return usage();
    char* end = nullptr;
    command.generation = std::strtoll(argv[2], &end, 10);
    if (!end || *end != '\0' || command.generation < 1) return usage();
    first = 3;
  } else if (command.name != "push" && command.name != "pull" && command.name != "cycle") {
    return usage();
  }
  std::map<std::string, std::string> options;
  for (int i = first; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc || !name.starts_with("--")) return usage();
    options[name] = argv[++i];
  }
  for (const char* required : {"--library", "--url", "--key", "--email", "--password"})
    if (!options.count(required)) return usage();
  for (const auto& [name, _] : options) {
    static const std::set<std::string> known{"--library", "--url", "--key", "--email", "--password", "--data-key-file"};
    if (!known.count(name)) return usage();
  }
  // Debug events print to standard output: while the push runs they go to standard error, so
  // that standard output holds the one JSON object.
  std::fflush(stdout);
  const int output = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  const auto answer = [output](const nlohmann::json& out) {
    std::fflush(stdout);
    dup2(output, STDOUT_FILENO);
    close(output);
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
  };
  std::filesystem::path scratch;
  int code = 0;
  {
    core::ScopedContainer container;
    try {
      answer(core::runUntilComplete(runCommand(std::move(command), std::move(options), scratch)));
    } catch (const std::exception& e) {
      answer(nlohmann::json{{"error", e.what()}});
      code = 1;
    }
  }
  // The session's last preference writes (some come as its services go) end before their folder
  // goes: a late one would make it again.
  core::waitForWorkerJobs(std::chrono::seconds(2));
  if (!scratch.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }
  return code;
}
