// The cycle's steps as the program carries them out.
#include "cloud/sync_schedule/program_cycle_steps.h"

#include <nlohmann/json.hpp>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/keys/data_key.h"
#include "cloud/library_repair/library_reconcile.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/push/dead_letters.h"
#include "cloud/sync_schedule/band_cycle_steps.h"
#include "cloud/sync_schedule/band_key_chores.h"
#include "cloud/sync_schedule/sync_direction.h"
#include "core/seams.h"
#include "cloud/sync_schedule/sync_hooks.h"
#include "core/app_state.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/enums.h"
#include "database/library_database.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

// The backend client once the backend is set up (none before).
std::shared_ptr<BackendClient> readBackendClient(core::Container& c) {
  // Asking initialized() first keeps requireClient() from being called before the set-up is done.
  // The callers read the null as "no backend": no session, no generation, an empty device list.
  auto& bootstrap = c.get<BackendBootstrap>();
  return bootstrap.initialized() ? bootstrap.requireClient() : nullptr;
}

}  // namespace

ProgramCycleSteps::ProgramCycleSteps(core::Container& container, SyncDirectionControl& direction, SyncEngine& engine)
    : container_(container), direction_(direction), engine_(engine), engineSteps_(&engine) {}

// A failed set-up is logged and goes no further. The cycle then asks currentSession(), which gives
// none while the backend is not initialized, so syncNow ends as skipped instead of failed.
core::Task<void> ProgramCycleSteps::ensureBackend() {
  try {
    co_await container_.get<BackendBootstrap>().ensure();
  } catch (...) {
    diagnostics::logAdvanced("sync", "backend not set up", {{"kind", diagnostics::logErrorText(std::current_exception())}});
  }
}

std::optional<Session> ProgramCycleSteps::currentSession() {
  const auto client = readBackendClient(container_);
  if (!client) return std::nullopt;
  return client->auth().currentSession();
}

core::Task<bool> ProgramCycleSteps::ensureSessionUsable() {
  // The session is read afresh on each call and judged against the wall clock of that moment. The
  // cycle relies on this, because it asks again after waits.
  co_return hasUsableSession(currentSession(), container_.get<core::Clock>().wallNow());
}

bool ProgramCycleSteps::libraryRepairRunning() { return container_.get<core::LibraryRepairFlag>().state(); }

core::Task<bool> ProgramCycleSteps::checkRemoteSignOut() { co_return co_await direction_.checkRemoteSignOut(); }

core::Task<bool> ProgramCycleSteps::hasNoNetwork() { co_return !container_.get<NetworkConnectivity>().online(); }

// The flag is turned round on the way: markOffline(true) becomes recordCycleEnd(false).
void ProgramCycleSteps::markOffline(bool offline) { container_.get<SyncProviders>().recordCycleEnd(!offline); }

core::Task<void> ProgramCycleSteps::noteReceiveOnlyPendingChanges() { co_await direction_.noteReceiveOnlyPendingChanges(); }

core::Task<SyncDirectionPlan> ProgramCycleSteps::planDirection(std::string userId, SyncRunReason reason) {
  // The direction control learns one thing about the reason, whether the run is scheduled or
  // automatic. Every other reason arrives as false.
  const auto plan = co_await direction_.planDirection(std::move(userId), reason == SyncRunReason::scheduledOrAutomatic);
  co_return SyncDirectionPlan{plan.push, plan.handover};
}

// None stands both for "no backend" and for a fetch that failed. checkLibraryGeneration then falls
// back to the local number, so a server out of reach does not look like a repaired library.
core::Task<std::optional<std::int64_t>> ProgramCycleSteps::fetchLibraryGeneration(std::string userId) {
  const auto client = readBackendClient(container_);
  if (!client) co_return std::nullopt;
  co_return co_await LibraryGeneration::fetch(*client, std::move(userId));
}

core::Task<bool> ProgramCycleSteps::receiveOnlyCatchUp(std::int64_t generation, std::string userId) {
  return engineSteps_.receiveOnlyCatchUp(generation, std::move(userId));
}

core::Task<void> ProgramCycleSteps::sharedPlaintextBackfill() { return engineSteps_.sharedPlaintextBackfill(); }

core::Task<void> ProgramCycleSteps::receiveOnlyHandover(std::string userId) {
  co_await direction_.handOverReceiveOnly(std::move(userId));
}

core::Task<void> ProgramCycleSteps::bandChoresAfterPush() {
  // The band key service's provisioning retry, then the bands' own chores (owed publishes, trash
  // states of band copies).
  try {
    // The retry has its own catch so that a failure in it does not cost the bands their chores
    // below. Those chores are not caught here, so their exception fails the cycle.
    co_await core::seams().get<BandKeyChores>().retryProvisionAfterPush();
  } catch (...) {
    diagnostics::logToChannel("band_keys", "retryProvisionAfterPush failed", std::current_exception());
  }
  co_await core::seams().get<BandCycleSteps>().bandChoresAfterPush();
}

core::Task<std::vector<std::string>> ProgramCycleSteps::missingBandKeyCheck(bool force) {
  co_return co_await core::seams().get<BandKeyChores>().missingBandKeyCheck(force);
}

// This is no coroutine: it hands back the engine step's task. `errors` and `changed` are
// references that must live until that task ends, which holds in runCycleSteps because it awaits
// the task with both as its own locals.
core::Task<void> ProgramCycleSteps::pullAllTables(std::vector<std::string>& errors, std::set<std::string> skip,
                                                  std::set<std::string>& changed) {
  return engineSteps_.pullAllTables(errors, std::move(skip), changed);
}

core::Task<void> ProgramCycleSteps::reconcileSongsAfterRestore(std::set<std::string> changed) {
  return engineSteps_.reconcileSongsAfterRestore(std::move(changed));
}

core::Task<void> ProgramCycleSteps::resetPullCursors(std::optional<std::string> userId) {
  // Without a user nothing is reset. The `cloud::` prefix is needed because this method has the
  // same name as the free function and would hide it.
  if (userId) co_await cloud::resetPullCursors(container_.get<database::LibraryDatabase>(), *userId);
}

// The key parameter is there for the interface; the engine step is called without it.
core::Task<int> ProgramCycleSteps::scrubUnreadableSongFields(std::shared_ptr<e2ee::LibraryDataKey>) {
  return engineSteps_.scrubUnreadableSongFields();
}

core::Task<void> ProgramCycleSteps::healMirroredSongs(bool pushEnabled) { return engineSteps_.healMirroredSongs(pushEnabled); }

DecryptStats takeCurrentDecryptStats() {
  DecryptStats out;
  const auto key = e2ee::readCurrentDataKey();
  // Without a loaded key the result is the default one, with no tables and no fields.
  if (!key) return out;
  std::int64_t failures = 0;
  // This loop runs before the take calls below, because taking the statistics resets the counts.
  for (const auto& [field, count] : key->unchangedCounts()) {
    ++out.unique;
    failures += count;
  }
  // Each field's first failure counts as unique and its repeats as suppressed. With counts of 5
  // for one field and 1 for another, unique is 2, the failures are 6 and suppressed is 4.
  out.suppressed = static_cast<int>(failures - out.unique);
  for (const auto& [field, count] : takeUnchangedFieldStats(*key)) out.topFields.push_back(field + " (" + std::to_string(count) + ")");
  for (const auto& [table, stats] : takeDecryptStatsByTable(*key))
    out.tables.push_back({table, static_cast<int>(stats.rows), static_cast<int>(stats.fields), static_cast<int>(stats.failed)});
  return out;
}

DecryptStats ProgramCycleSteps::takeDecryptStats() { return takeCurrentDecryptStats(); }

void ProgramCycleSteps::announceChangedTables(const std::set<std::string>& tables) {
  // An empty set announces nothing, so a cycle that changed no table does not wake those who watch
  // the database.
  if (!tables.empty()) container_.get<database::LibraryDatabase>().announceTablesChanged(tables);
}

void ProgramCycleSteps::afterFirstCycleForUser(std::string userId, std::int64_t, std::string) {
  // Spawned on lifetime_ and not awaited, so the cycle can end while the clean-up still runs, and
  // an error in it does not become the cycle's error.
  lifetime_.spawn(engine_.tidyServerRowsOnce(userId), "seed fingerings clean-up", "sync");
  direction_.heartbeatAfterCycle(heartbeatUser_);
}

// Counting runs beside the cycle's end, so syncNow can clear the syncing flag without waiting for
// it.
void ProgramCycleSteps::afterUserCycle() { lifetime_.spawn(offerStrandedCount(), "stranded rows count", "sync"); }

core::Task<void> ProgramCycleSteps::pullBandImmediate(std::string bandId, bool force, BandPullReason reason) {
  co_await core::seams().get<BandCycleSteps>().pullBandForTrigger(std::move(bandId), force, reason);
}

core::Task<nlohmann::json> ProgramCycleSteps::fetchUserDevices(std::string userId) {
  const auto client = readBackendClient(container_);
  // No backend gives an empty JSON array and not null, so a caller can loop over the result either
  // way. It can't tell this case from a user without devices. Exceptions from the query below are
  // not caught here.
  if (!client) co_return nlohmann::json::array();
  co_return co_await client->from("user_devices").select("*").eq("user_id", userId).execute();
}

core::Task<void> ProgramCycleSteps::offerStrandedCount() {
  co_await publishStrandedCount(container_.get<SyncProviders>(), container_.get<LibraryReconcile>());
}

}  // namespace qzv::cloud
