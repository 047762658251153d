// The account's start-up tasks.
#include "cloud/account/launch_tasks.h"

#include "cloud/backend/trim_blanks.h"
#include <set>
#include <string>

#include "cloud/e2ee/account_keys.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_tables.h"
#include "core/container.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/report.h"
#include "database/library_database.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {
// Prepares account state at start-up: one task removes leftover seeded rows, another compares the
// configured backend URL with the stored one and, when they differ, drops keys and session, and a
// third restores the session. The tasks share the preference store, the container and two
// completers in LaunchTasks. The restore waits for the URL comparison, so a session of the
// previous backend is not restored before that check ends. The row cleanup runs independently of
// both.
core::Task<std::shared_ptr<core::PreferenceStore>> preferencesOf(core::Container& container) {
  auto& setup = container.get<BackendSetup>();
  if (setup.preferences) co_return setup.preferences;
  co_return co_await core::PreferenceStore::obtain();
}

// A configuration in BackendSetup wins over the one read from disk; with neither, the endpoint is
// empty. Trimming here and on the stored value keeps surrounding blanks from looking like a
// switch.
std::string configuredEndpoint(core::Container& container) {
  auto& setup = container.get<BackendSetup>();
  const auto config = setup.config ? setup.config : readBackendConfig(core::paths().applicationSupportDirectory());
  return config ? trimBlanks(config->url) : std::string();
}
}  // namespace

core::Task<void> armPendingLocalSignOut(core::Container& container) {
  auto prefs = co_await preferencesOf(container);
  co_await prefs->setBool(BackendBootstrap::kPendingLocalSignOutKey, true);
}

core::Task<void> checkBackendUrlSwitch(core::Container& container) {
  auto prefs = co_await preferencesOf(container);
  const std::string current = configuredEndpoint(container);
  const auto stored = prefs->read<std::string>(kLastBackendUrlKey);
  const std::string previous = stored ? trimBlanks(*stored) : std::string();
  // Nothing to compare with yet, so the endpoint is only recorded and the keys and session stay.
  if (previous.empty()) {
    co_await prefs->setString(kLastBackendUrlKey, current);
    co_return;
  }
  if (previous == current) co_return;
  auto& keys = e2ee::accountKeys();
  keys.clearLoadedKey();
  co_await keys.clearStoredKey();
  // Armed before the direct sign-out, so the session is still cleared at the next initialisation
  // when there is no client yet or the sign-out below throws.
  co_await armPendingLocalSignOut(container);
  if (const auto client = container.get<BackendClientProvider>().state()) {
    try {
      co_await client->auth().signOutLocally();
    } catch (...) {
      core::ignoreFailure("auth", "local sign-out on a backend switch");
    }
  }
  // Written last: if an earlier step throws, the old URL stays stored and the next launch sees the
  // difference and repeats the reset.
  co_await prefs->setString(kLastBackendUrlKey, current);
  diagnostics::logBasic("auth", "environment switch detected; session reset", {{"from", previous}, {"to", current}});
}

core::Task<void> restoreSessionOnLaunch(core::Container& container) {
  auto client = co_await container.get<BackendBootstrap>().ensure(true);
  const auto current = container.get<BackendClientProvider>().state();
  // A session counts only with a non-empty user id; a missing client or session logs has_user as
  // false.
  const bool hasUser = current && current->auth().currentSession() && !current->auth().currentSession()->user.id.empty();
  (void)client;
  diagnostics::logBasic("auth", "session restore on launch", {{"has_user", hasUser}});
}

int deleteSeedResidueRows(database::Connection& c) {
  int removed = 0;
  for (auto table : syncedTables()) {
    std::set<std::string> columns;
    // Column 1 of table_info is the column's name. A table without an "id" column, or one that
    // does not exist and so yields no rows, is skipped instead of failing the DELETE.
    auto info = c.prepare("PRAGMA table_info(" + std::string(table) + ")");
    while (info.step()) columns.insert(info.columnText(1));
    if (!columns.contains("id")) continue;
    c.execute("DELETE FROM " + std::string(table) + " WHERE id LIKE 'manual-shot-%'");
    removed += static_cast<int>(c.changes());
  }
  // These two tables refer to a library row through record_id, so the id check above does not
  // cover them.
  for (const char* table : {"sync_change_logs", "sync_dead_letter"}) {
    c.execute(std::string("DELETE FROM ") + table + " WHERE record_id LIKE 'manual-shot-%'");
    removed += static_cast<int>(c.changes());
  }
  return removed;
}

core::Task<void> seedResidueCleanupTask(core::Container& container) {
  try {
    // All deletes share one transaction, so a failure part-way leaves no half-done cleanup; the
    // failure is logged and does not reach the caller.
    co_await container.get<database::LibraryDatabase>().transaction(
        [](database::Connection& c) { return deleteSeedResidueRows(c); });
  } catch (...) {
    diagnostics::logToChannel("seed", "seed residue cleanup failed", std::current_exception());
  }
}

void LaunchTasks::start() {
  if (started_) return;
  started_ = true;
  core::spawn(seedResidueCleanupTask(container_), "seed residue cleanup", "seed");
  // The lambda captures nothing and takes its data as parameters, because a coroutine's parameters
  // live in its frame while captures would die with the temporary lambda.
  core::spawn(
      [](core::Container& c, core::Completer<void> checked) -> core::Task<void> {
        try {
          co_await checkBackendUrlSwitch(c);
        } catch (...) {
          // The error goes two ways: to the waiting restore through the completer, and by the
          // rethrow to the spawned task itself. Without completeError the restore would wait
          // forever.
          checked.completeError(std::current_exception());
          throw;
        }
        checked.complete();
      }(container_, switchChecked_),
      "backend switch check", "auth");
  core::spawn(
      [](core::Container& c, core::Task<void> checked, core::Completer<void> done) -> core::Task<void> {
        try {
          co_await std::move(checked);
          co_await restoreSessionOnLaunch(c);
        } catch (...) {
          // A failed switch check is reported by its own task, a failed initialisation by the
          // bootstrap ("Supabase initialize failed"); the restore then does nothing more.
        }
        // Reached after success and after a swallowed failure alike, so whoever awaits restored()
        // is released in both cases.
        done.complete();
      }(container_, switchChecked_.future(), restored_),
      "session restore on launch", "auth");
}

core::Task<void> LaunchTasks::restored() { return restored_.future(); }

}  // namespace qzv::cloud
