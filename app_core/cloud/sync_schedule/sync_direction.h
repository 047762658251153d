// The device's sync direction and receive-only mode. A receive-only device mirrors the account's
// library as other devices shape it: its own edits are temporary and are reset to the server's
// state. That only makes sense while another device of the account sends, so receive-only has an
// effect per account (active, paused while nobody else sends, undecided), decided from the device
// roster and re-planned at the start of every cycle; the plan says whether the cycle pushes and
// runs the reset and baseline (library_reset.cc) of a receive-only device in force.
//
// The direction control also holds the interval setting and the device's re-registration, the
// two other settings actions the account page calls. Main thread only; the cycle calls
// `planDirection`, `noteReceiveOnlyPendingChanges` and, after its push, `handOverReceiveOnly`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/engine/sync_providers.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/engine/sync_cycle_state.h"
#include "cloud/engine/device_registry.h"
#include "core/clock.h"
#include "core/notifier.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::database {
class LibraryDatabase;
}
namespace qzv::settings {
struct SyncManualPermissionNeverAsk;
}

namespace qzv::cloud {

class BackendClient;
class SyncedTables;
namespace e2ee {
class LibraryDataKey;
}

// Whether another device of the account sends.
enum class OtherSenderVerdict { unknown, present, absent };

// What a cycle does on a receive-only device: push or not, reset the temporary changes, move the
// effect, hand over to active after the push, go back to paused once the account's outbox is empty.
struct ReceiveOnlyPlan {
  bool push = true;
  bool reset = false;
  std::optional<settings::ReceiveOnlyEffect> nextEffect;
  bool handover = false;
  bool closing = false;
  bool operator==(const ReceiveOnlyPlan&) const = default;
};

// The nine-row table of (effect, sender).
ReceiveOnlyPlan receiveOnlyPlanTable(settings::ReceiveOnlyEffect effect, OtherSenderVerdict sender);

// Why a reset runs; its label is logged as "when".
enum class ReceiveOnlyResetOccasion { cycleAutomatic, cycleManual, explicitReset, seed, flip, localWrite, bandRealtime };
std::string_view resetOccasionLabel(ReceiveOnlyResetOccasion occasion);


// One pending outbox row of the current account.
struct OwnPendingEntry {
  std::string operation;
  std::string payload;
  std::string recordId;
  std::string table;
};

// What a reset asks the server for: rows by table, set lists whose entries are read whole, and
// tables whose bulk changes name no ids (read whole as well).
struct StrandedRefetchRequest {
  std::map<std::string, std::set<std::string>> rowsByTable;
  std::set<std::string> setlistIds;
  std::set<std::string> legacyBulkTables;
  // Tables in the order the entries first named them.
  std::vector<std::string> tableOrder;
};
StrandedRefetchRequest buildStrandedRefetchRequest(const std::vector<OwnPendingEntry>& entries);

struct StrandedRefetchOutcome {
  bool ok = false;
  std::map<std::string, std::set<std::string>> fetchedIdsByTable;
  std::int64_t rowsFetched = 0;
  std::optional<std::string> kind;
};

// The tables whose locally inserted, unpushed rows a reset deletes when the server does not know
// them, in deletion order.
const std::vector<std::string_view>& receiveOnlyDropList();

class SyncDirectionControl {
 public:
  // Pointers (but `neverAsk`) and `client` are required (the construction stops, named, without one); the
  // functions the schedule connects at its start have the behaviour of a device whose schedule
  // has not started until then.
  struct Links {
    database::LibraryDatabase* database = nullptr;
    // The synced tables' bridges (how a row read again from the server is opened): the program's
    // registered set, read when a refetch needs it.
    std::function<const SyncedTables&()> tables = defaultSyncedTables;
    std::function<std::shared_ptr<BackendClient>()> client;
    // The loaded library data key (none: locked).
    std::function<std::shared_ptr<e2ee::LibraryDataKey>()> dataKey = [] { return std::shared_ptr<e2ee::LibraryDataKey>(); };
    // The sync state the lock and the screens read, and the deferred-reset flag.
    core::Notifier<settings::SyncState>* state = nullptr;
    core::Notifier<bool>* resetDeferred = nullptr;
    DeviceRegistry* registry = nullptr;
    DeviceRegistrationState* registration = nullptr;
    core::Notifier<ReceiveOnlyResetNotice>* resetNotice = nullptr;
    // The never-ask state of the manual sync gate (none: only the preference is written).
    settings::SyncManualPermissionNeverAsk* neverAsk = nullptr;
    // Requests a sync as the user's own (the scheduler's manual trigger).
    std::function<void()> requestManualSync = [] {};
    // The cycles' bookkeeping: the library generation of the cycle in flight (none: 1 is
    // acknowledged) and the songs a restore arms for the reconcile after the next pull.
    SyncCycleState* cycle = nullptr;
    // Stores, publishes and arms the interval (the scheduler's).
    std::function<core::Task<void>(settings::SyncInterval)> setSyncInterval = [](settings::SyncInterval) -> core::Task<void> {
      co_return;
    };
    // The one-time load of the persisted sync state.
    std::function<core::Task<void>()> ensureLoaded = []() -> core::Task<void> { co_return; };
    // Sends the pending changes now (a sync of the user's own); what is still pending afterwards
    // was not sent.
    std::function<core::Task<void>()> sendPendingChanges = []() -> core::Task<void> { co_return; };
    std::function<std::chrono::system_clock::time_point()> now = [] { return core::clock().wallNow(); };
  };

  static const SyncedTables& defaultSyncedTables();
  explicit SyncDirectionControl(Links links);
  ~SyncDirectionControl();

  // The signed-in user (none without a client or a session).
  std::optional<std::string> currentUserId() const;

  // Direction and effect.
  core::Task<ReceiveOnlyPlan> planDirection(std::string userId, bool scheduledOrAutomatic);
  core::Task<OtherSenderVerdict> checkReceiveOnlySender(std::string userId);
  core::Task<settings::ReceiveOnlyEffect> readReceiveOnlyEffect(std::string userId);
  core::Task<void> applyReceiveOnlyEffect(std::string userId, settings::ReceiveOnlyEffect effect);
  core::Task<void> settleUndecidedEffect(std::string userId);
  // Never fails.
  core::Task<void> refreshReceiveOnlyEffect();
  // Stores and publishes the direction; gives the outbox rows a reset it ran removed.
  core::Task<std::int64_t> setSyncDirection(settings::SyncDirection direction);
  core::Task<void> noteReceiveOnlyPendingChanges();
  core::Task<void> handOverReceiveOnly(std::string userId);
  // True while the direction is receive-only and its effect is not paused.
  bool receiveOnlyInForce() const;

  // Settings actions (the interval through the scheduler's link).
  core::Task<void> setSyncInterval(settings::SyncInterval interval);
  core::Task<void> setManualSyncNeverAsk(bool neverAsk);
  // The temporary changes: pending outbox rows of the current account (0 while the library
  // closes).
  core::Task<std::int64_t> temporaryChangesCount();
  // A heartbeat now, its outcome applied.
  core::Task<DeviceRegistrationOutcome> reregisterDevice();
  // The heartbeat a completed cycle or a direction change starts, not awaited.
  void startHeartbeat(settings::SyncDirection direction);
  // After a completed cycle: the heartbeat, once per signed-in user (the engine keeps the user it
  // last sent one for in `lastPostCycleUser`).
  void heartbeatAfterCycle(std::optional<std::string>& lastPostCycleUser);
  // The sync entry's remote sign-out check, at every sync run: a removal by another device while
  // this one runs is found at its next cycle and applied as `deregistered`. True while this device
  // is signed out remotely.
  core::Task<bool> checkRemoteSignOut();

  // Reset and baseline (library_reset.cc).
  core::Task<std::optional<std::vector<OutboxIdRange>>> ownOutboxRanges(std::optional<std::string> userId);
  core::Task<std::vector<OwnPendingEntry>> readOwnPendingEntries(std::optional<std::vector<OutboxIdRange>> ranges);
  core::Task<StrandedRefetchOutcome> refetchFromServer(StrandedRefetchRequest request);
  core::Task<std::int64_t> dropLocalOnlyInserts(std::vector<OwnPendingEntry> entries,
                                                std::map<std::string, std::set<std::string>> fetched);
  struct ResetOptions {
    bool automatic = false;
    bool notice = true;
    bool drop = true;
  };
  core::Task<std::int64_t> receiveOnlyReset(ReceiveOnlyResetOccasion occasion, ResetOptions options);
  core::Task<std::int64_t> receiveOnlyBaseline(bool afterReset);
  core::Task<void> postRestoreReconcile();
  // The (record id, table) pairs the last armed reconcile keeps for the pull after it.
  const std::vector<std::pair<std::string, std::string>>& postRestoreCandidates() const {
    return links_.cycle->postRestoreCandidates();
  }

  const Links& links() const { return links_; }
  // Where the composition root completes the links that the scheduler and the engine provide.
  Links& links() { return links_; }

 private:
  settings::SyncState state() const;
  void updateState(const std::function<void(settings::SyncState&)>& change);
  void setReceiveOnlyEffect(const std::string& userId, settings::ReceiveOnlyEffect effect);
  std::shared_ptr<BackendClient> realSession(const std::string& userId) const;
  std::chrono::system_clock::time_point now() const;
  core::Task<std::int64_t> countPendingOutboxEntries(std::optional<std::vector<OutboxIdRange>> ranges);
  // No pending entry in the ranges (every account's without them); false when the count fails.
  core::Task<bool> outboxIsDrained(std::optional<std::vector<OutboxIdRange>> ranges);
  core::Task<void> applyFetchedRows(const std::string& table, const nlohmann::json& rows, e2ee::LibraryDataKey* key,
                                    StrandedRefetchOutcome& outcome, std::set<std::string>& touched);
  core::Task<void> refetchWholeTable(BackendClient& client, const std::string& table, const std::string& userId,
                                     e2ee::LibraryDataKey* key, StrandedRefetchOutcome& outcome,
                                     std::set<std::string>& touched);

  Links links_;
  bool resetAnnounced_ = false;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud
