// The sync cycle: `SyncEngine.syncNow`, the one entry that runs a cycle, and the cycle itself with
// its gates (session, interval, network, direction, key, library generation), the push, the band
// chores, the pull, cursor recovery, mirror repair and the outcome in the sync state. One cycle at
// a time: callers that arrive while one runs wait for one follow-up cycle and share its outcome.
// Beside the cycle: the persisted state load (once per engine), the periodic timer, the interval
// change, the unreadable rows and the real-session guard.
//
// The steps that belong to other services of the sync (pull and catch-up, the device registry, the
// direction plan, the band chores) are reached through `SyncCycleSteps`, the data key's through
// `CycleKeySteps`; the push is the engine's own. Everything runs on the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud/backend/auth_client.h"
#include "cloud/keys/cycle_key_steps.h"
#include "cloud/sync_schedule/sync_trigger.h"
#include "cloud/sync_schedule/sync_watchdog.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::cloud {

// When `a` equals `c`: `whenSame` if `b` is the very object `d` is, else `whenDiffers`; when `a`
// differs from `c`: `otherwise`.
template <class A, class B, class T>
T pickByEquality(const A& a, const B& b, const A& c, const B& d, T whenDiffers, T whenSame, T otherwise) {
  if (!(a == c)) return otherwise;
  return b == d ? whenSame : whenDiffers;
}

class SyncEngine;
class ManualSyncGate;

// What the direction plan allows this cycle.
struct SyncDirectionPlan {
  bool push = true;
  bool handover = false;
};

// Decrypt statistics a cycle logs.
struct DecryptStats {
  struct Table {
    std::string table;
    int rows = 0, fields = 0, failed = 0;
  };
  std::vector<Table> tables;
  int unique = 0, suppressed = 0;
  std::vector<std::string> topFields;
};

// The decrypt statistics in the log: a "<table> decrypted" line per table on "decryptRow" (advanced
// level), and, when any field stayed unopened, "decrypt_failures_detected" on "sync" with
// `fixed` (the mirror repair's count) and, when given, the run's `mode`, and the user's line
// "Decrypt failures detected during <during>".
void logDecryptStats(const DecryptStats& stats, int fixed, std::string_view during,
                     std::optional<std::string_view> mode = std::nullopt);

// The cycle's steps that other services of the program carry out. Each names the step it serves.
class SyncCycleSteps {
 public:
  virtual ~SyncCycleSteps() = default;
  // syncNow 3: the backend is set up (none: no backend).
  virtual core::Task<void> ensureBackend() = 0;
  // syncNow 4, runCycle 1 and 8: the backend's current session.
  virtual std::optional<Session> currentSession() = 0;
  // syncNow 5, runCycle 3: a session usable now (refreshed within 6 s when it expires).
  virtual core::Task<bool> ensureSessionUsable() = 0;
  // syncNow 2: a library repair runs.
  virtual bool libraryRepairRunning() = 0;
  // syncNow 7: this device was signed out remotely (device registry).
  virtual core::Task<bool> checkRemoteSignOut() = 0;
  // runCycle 6: the platform has no network (asked with a 2 s time-out; failure counts as connected).
  virtual core::Task<bool> hasNoNetwork() = 0;
  virtual void markOffline(bool offline) = 0;
  // runCycle 6: a receive-only device offline with local changes (deferred reset flag).
  virtual core::Task<void> noteReceiveOnlyPendingChanges() = 0;
  // runCycle 9: the direction plan of this cycle.
  virtual core::Task<SyncDirectionPlan> planDirection(std::string userId, SyncRunReason reason) = 0;
  // runCycle 16: the server's library generation of the user (none: no row or no answer).
  virtual core::Task<std::optional<std::int64_t>> fetchLibraryGeneration(std::string userId) = 0;
  // runCycle 20: the receive-only catch-up to the server's generation; false when it had errors.
  virtual core::Task<bool> receiveOnlyCatchUp(std::int64_t generation, std::string userId) = 0;
  // runCycle 21.
  virtual core::Task<void> sharedPlaintextBackfill() = 0;
  // runCycle 22: after the push, the receive-only handover and the band retries (each failure
  // logged by the step itself).
  virtual core::Task<void> receiveOnlyHandover(std::string userId) = 0;
  virtual core::Task<void> bandChoresAfterPush() = 0;
  // runCycle 23: bands whose key is missing (forced for a user's run).
  virtual core::Task<std::vector<std::string>> missingBandKeyCheck(bool force) = 0;
  // runCycle 24 and 26: the pull of every table.
  virtual core::Task<void> pullAllTables(std::vector<std::string>& errors, std::set<std::string> skipTables,
                                         std::set<std::string>& changedTables) = 0;
  // runCycle 25.
  virtual core::Task<void> reconcileSongsAfterRestore(std::set<std::string> changedTables) = 0;
  // runCycle 26: the pull cursors of the user (none: the last sync stamp) start again.
  virtual core::Task<void> resetPullCursors(std::optional<std::string> userId) = 0;
  // runCycle 27 and 28.
  virtual core::Task<int> scrubUnreadableSongFields(std::shared_ptr<e2ee::LibraryDataKey> key) = 0;
  virtual core::Task<void> healMirroredSongs(bool pushEnabled) = 0;
  // runCycle 29.
  virtual DecryptStats takeDecryptStats() = 0;
  // runCycle 30.
  virtual void announceChangedTables(const std::set<std::string>& tables) = 0;
  // runCycle 33: once per user, started without waiting: the band reconcile, the seed fingerings'
  // clean-up and the device heartbeat with the generation and the stored direction.
  virtual void afterFirstCycleForUser(std::string userId, std::int64_t generation, std::string direction) = 0;
  // syncNow 12: after a user's run, the quick count of stranded rows.
  virtual void afterUserCycle() = 0;
  // A band-scope trigger's run: one band's tables at once.
  virtual core::Task<void> pullBandImmediate(std::string bandId, bool force, BandPullReason reason) = 0;
  // requireRealSession: the user's device roster (as JSON rows).
  virtual core::Task<nlohmann::json> fetchUserDevices(std::string userId) = 0;
};

// How long a cycle waits for the work of a cycle the watchdog gave up on, and the status it
// leaves when that work has still not ended.
inline constexpr std::chrono::seconds kAbandonedCycleWait{30};
inline constexpr std::string_view kAbandonedCycleStatus =
    "The last sync has not ended yet; sync runs again on its own once it has.";

// The cycle and its schedule of one engine.
class SyncCycleRunner {
 public:
  // Each is required (the clocks' fields excepted).
  struct Parts {
    core::Notifier<settings::SyncState>* state = nullptr;
    SyncEngine* engine = nullptr;
    database::LibraryDatabase* database = nullptr;
    SyncCycleSteps* steps = nullptr;
    CycleKeySteps* keys = nullptr;
    ManualSyncGate* gate = nullptr;
    SyncWatchdogClocks clocks;
    // The push with the drafts written first.
    std::function<core::Task<void>(std::vector<std::string>&, std::set<std::string>, std::set<std::string>&)> push;
    // The preference "sync_manual_permission_never_ask_v1" and its write.
    std::function<bool()> neverAskPreference;
    std::function<core::Task<void>(bool)> writeNeverAskPreference;
    // The signed-in user (the current user provider's).
    std::function<std::optional<std::string>()> signedInUser;
    // Hands a trigger to the scheduler without waiting (the band-scope triggers of a cycle).
    std::function<void(SyncTrigger)> fireTrigger;
  };
  explicit SyncCycleRunner(Parts parts);
  ~SyncCycleRunner();

  // See the file comment. Fails with the cycle's error (a `CycleTimeoutError` among them).
  core::Task<SyncCycleOutcome> syncNow(SyncRunReason reason = SyncRunReason::scheduledOrAutomatic);

  // The persisted state, loaded once; every later call shares the same wait.
  core::Task<void> ensureLoaded();
  core::Task<void> loadPersistedState();
  core::Task<void> refreshUnreadableRows();
  // Table → (rows not flagged, rows flagged) of the signed-in user's withheld entries.
  core::Task<std::map<std::string, std::pair<int, int>>> loadWithheldRows();
  void armIntervalTimer(settings::SyncInterval interval);
  core::Task<void> runPeriodic();
  // While the sync server does not answer (the network is there), cycles come again after 30 s,
  // 1 min, 2 min and then every 5 min; a cycle that reached the server, or a device gone offline
  // (the connectivity hook takes over), ends the retries.
  bool serverRetryArmed() const { return serverRetryTimer_.active(); }
  // Stores the interval (and the never-ask preference), publishes it and re-arms the timer.
  core::Task<void> setSyncInterval(settings::SyncInterval interval);
  // The user's device roster, for a real and usable session of that user only.
  core::Task<nlohmann::json> requireRealSession(std::string userId);
  // The signed-in account changed: the key's attention stays only for the same account, and the
  // unreadable rows are read again for the new one.
  void signedInUserChanged(const std::optional<std::string>& userId);

  // Whether the last cycle's push or pull could not reach the server.
  bool wentOffline() const { return wentOffline_; }
  // The server generation the running cycle works under, while it runs.
  const std::optional<std::int64_t>& generationInFlight() const { return generationInFlight_; }
  // The user agreed to catch up with the server's library of that generation: the next cycle that
  // finds it replaces the local library.
  void approveCatchUp(std::int64_t generation) { approvedCatchUpGeneration_ = generation; }
  const std::optional<std::int64_t>& approvedCatchUpGeneration() const { return approvedCatchUpGeneration_; }
  // The server generation a cycle found this device behind, waiting for the user's answer (the
  // catch-up prompt watches it and clears it).
  core::Notifier<std::optional<std::int64_t>>& pendingGenerationPrompt() { return pendingGenerationPrompt_; }
  // Counts the cycles that completed without errors (what follows a completed cycle, such as the
  // Wi-Fi sync offer, watches it).
  core::Notifier<int>& completedCycles() { return completedCycles_; }
  // The next cycle runs the first-cycle work for its user again (after a resync replaced the library).
  void forgetPostCycleUser() { lastPostCycleUser_.reset(); }

  const settings::SyncState& state() const { return parts_.state->state(); }
  core::Notifier<settings::SyncState>& stateNotifier() { return *parts_.state; }

 private:
  core::Task<SyncCycleOutcome> runCycle(SyncRunReason reason);
  core::Task<void> runScheduled(const char* label);
  std::chrono::seconds armServerRetry();
  void cancelServerRetry();
  core::Task<SyncCycleOutcome> runCycleSteps(SyncRunReason reason, std::string userId, SyncDirectionPlan plan,
                                             bool pullEnabled, bool keyNeedsAttentionAtStart);
  core::Task<void> publishOutcome(const std::vector<std::string>& errors, bool serverDown);
  core::Task<void> settleKeyAttention(const std::string& userId, const CycleKeyCheck& keyCheck,
                                      const std::optional<std::string>& signedIn, bool keyAtStart);
  void endCycle(const std::string& userId, const std::vector<std::string>& errors, bool serverDown);
  core::Task<std::optional<SyncCycleOutcome>> checkLibraryGeneration(const std::string& userId, bool pullEnabled,
                                                                     int songsBefore, std::int64_t& serverGeneration);
  core::Task<SyncCycleOutcome> failCycle(std::exception_ptr error);
  core::Task<SyncCycleOutcome> watched(SyncRunReason reason);
  core::Task<int> countSongs();
  core::Task<int> countPendingOutbox();
  void publish(const std::function<void(settings::SyncState&)>& change);
  // After a key check: `encryptionLocked` becomes `whenSame` while the cycle's account is signed in
  // and its key is still the one loaded, `keyAtStart` when another key was loaded meanwhile; it
  // stays as it is once another account signed in.
  void settleEncryptionLocked(const std::optional<std::string>& signedIn, const std::string& userId,
                              const std::shared_ptr<e2ee::LibraryDataKey>& key, bool whenSame, bool keyAtStart);
  core::Task<void> loadSyncInterval();
  core::Task<void> loadSyncDirection();
  core::Task<void> loadLastSuccess();

  Parts parts_;
  std::optional<core::Completer<void>> stateLoad_;
  std::optional<core::Completer<SyncCycleOutcome>> followUpRun_;
  int deferredCount_ = 0;
  bool wentOffline_ = false;
  std::optional<std::int64_t> generationInFlight_;
  std::optional<std::int64_t> approvedCatchUpGeneration_;
  core::Notifier<std::optional<std::int64_t>> pendingGenerationPrompt_{std::nullopt};
  std::optional<std::string> lastPostCycleUser_;
  core::Notifier<int> completedCycles_{0};
  // The watched cycle that the watchdog gave up on, while its work still runs.
  std::shared_ptr<WatchedCycle> abandonedCycle_;
  // A cycle is asked for once that abandoned work ends (one ask per abandoned cycle).
  std::shared_ptr<WatchedCycle> rerunAfter_;
  // False once the runner is gone, for the chains that outlive it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int cyclesStarted_ = 0;
  std::optional<std::string> lastSignedInUser_;
  core::Timer intervalTimer_;
  core::Timer serverRetryTimer_;
  std::size_t serverRetries_ = 0;
  core::Lifetime lifetime_;
};

class BackendClient;

// The account's library generation on the server (user_library_sync_state); none without a row,
// or when the server does not answer (logged).
struct LibraryGeneration {
  static core::Task<std::optional<std::int64_t>> fetch(BackendClient& client, std::string userId);
  // The server's generation (1 without a row) into the local mirror; a failure changes nothing
  // (logged at the advanced level).
  static core::Task<void> refresh(BackendClient& client, database::LibraryDatabase& database, std::string userId);
  // Raises the account's generation on the server and writes the result into the mirror; none
  // when the call or the write failed (logged; the mirror unchanged).
  static core::Task<std::optional<std::int64_t>> bump(BackendClient& client, database::LibraryDatabase& database,
                                                      std::string userId);
};

// The local mirror "library_generation:<user>" (`key`): none when absent, not an integer or below 1.
core::Task<std::optional<std::int64_t>> readPositiveMetaInt(database::LibraryDatabase& database, std::string key);
// The mirror of the user, or 1.
core::Task<std::int64_t> readLocalGenerationOrOne(database::LibraryDatabase& database, std::string userId);

}  // namespace qzv::cloud
