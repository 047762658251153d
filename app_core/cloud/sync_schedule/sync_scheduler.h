// Every sync request enters as a `SyncTrigger` handed to `SyncScheduler.trigger`, whose gates drop
// it (paused, version gate, a periodic interval that makes it redundant, a receive-only direction)
// or pass it to the manual-mode gate. In manual mode `ManualSyncGate` lets a request through, drops
// it, or queues it for the user's permission (`ManualSyncPrompt`, cloud/ui/). A request that runs
// pulls one band (band-scope) or runs `SyncEngine.syncNow`.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/sync_schedule/sync_trigger.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::cloud {

class SyncCycleRunner;
class SyncCycleSteps;

// A queued request and what runs it (completes when the run is over).
struct ManualSyncRequest {
  SyncTrigger trigger;
  std::function<core::Task<void>(SyncRunReason)> run;
  // Two lists are the same when they queue the same triggers.
  bool operator==(const ManualSyncRequest& o) const { return trigger == o.trigger; }
};

// Whether a trigger runs at once in manual mode: the manual and encryption-unlock triggers, a
// band-scope trigger that recovers or joins, or whose band passes (`bandPasses`).
// Off, or off without asking: syncs wait for the user's permission.
bool isManualInterval(settings::SyncInterval interval);
// The direction the triggers follow: a paused receive-only device counts as bidirectional.
settings::SyncDirection effectiveDirection(const settings::SyncState& state);
// Whether the request queues a trigger with the same label (a new one is then coalesced into it).
bool hasPendingRequestForTrigger(const ManualSyncRequest& request, const SyncTrigger& trigger);
// A periodic interval (neither off nor off without asking) carries the sync: the auth,
// connectivity and local-write triggers are dropped.
bool isSuppressedByPeriodicInterval(settings::SyncInterval interval, const SyncTrigger& trigger);
// A receive-only device drops local-write triggers (the caller counts a paused receive-only
// device as bidirectional).
bool isSuppressedByDirection(settings::SyncDirection effective, const SyncTrigger& trigger);

bool bypassesManualGate(const SyncTrigger& trigger, const std::function<bool(const std::string& bandId)>& bandPasses);

// What the band rule of manual mode reads: the band the user selected in the bands section, and the
// live session this device has with a band (its band and whether it ended).
struct RunningLiveSession {
  std::string bandId;
  bool ended = false;
};
struct ManualGateBands {
  std::optional<std::string> selectedBandId;
  std::optional<RunningLiveSession> liveSession;
};
// A band-scope trigger passes manual mode without a prompt when its band is the selected band, or
// the band of a live session that runs and has not ended.
bool bandPassesManualGate(const std::string& bandId, const ManualGateBands& bands);

// The pending requests in arrival order; the list is replaced on every change.
class ManualSyncGate : public core::Notifier<std::vector<ManualSyncRequest>> {
 public:
  struct Parts {
    std::function<core::Task<void>()> ensureLoaded;
    std::function<const settings::SyncState&()> state;
    std::function<bool()> signedIn;
    // A band of this device's live session or the selected band (none: no band passes).
    std::function<bool(const std::string& bandId)> bandPasses;
  };
  ManualSyncGate() : core::Notifier<std::vector<ManualSyncRequest>>({}) {}
  // Each part is required (the construction stops, named, without one).
  void setParts(Parts parts);
  bool ready() const { return static_cast<bool>(parts_.state); }

  // Completes after the run (let through) or at once (suppressed, coalesced or queued). A full
  // sync that ran to success serves the requests waiting for one.
  core::Task<void> request(SyncTrigger trigger, std::function<core::Task<void>(SyncRunReason)> run);
  // Takes the pending requests, publishing an empty list.
  std::vector<ManualSyncRequest> takeAll();
  // "manual_mode: user declined sync"; the declined requests never run.
  void declineAll();
  // A full sync succeeded: the requests it served (all but band-scope ones) leave the list unrun.
  void servedBySync();

 private:
  Parts parts_;
};

class SyncScheduler {
 public:
  // Each is required.
  struct Parts {
    SyncCycleRunner* runner = nullptr;
    SyncCycleSteps* steps = nullptr;
    ManualSyncGate* gate = nullptr;
    // The service gate of "sync": the running and the minimum version while it blocks (none: open).
    std::function<std::optional<std::pair<std::string, std::string>>()> syncBlocked;
    // The connections' refresh an auth trigger starts (not awaited; its failures are its own).
    std::function<void(const SyncTrigger&)> refreshConnections;
  };
  static constexpr std::size_t kRecentTriggers = 64;

  explicit SyncScheduler(Parts parts);

  // Completes after the trigger was dropped, queued or run; a `CycleTimeoutError` is reported and
  // absorbed, any other error of the run propagates.
  core::Task<void> trigger(SyncTrigger trigger);
  // Starts `trigger` without waiting; its failure is logged.
  void fire(SyncTrigger trigger);

  // While a pause reason is held every trigger is dropped ("paused" / "resumed" on "sync_engine").
  void pause(std::string reason);
  void resume();
  const std::optional<std::string>& pausedReason() const { return pausedReason_; }
  const std::deque<SyncTrigger>& recentTriggers() const { return recent_; }

 private:
  core::Task<void> runTriggeredSync(SyncTrigger trigger, SyncRunReason reason);
  Parts parts_;
  std::optional<std::string> pausedReason_;
  std::deque<SyncTrigger> recent_;
};

}  // namespace qzv::cloud

namespace qzv::cloud {

// Where the screens reach the process's schedule (filled by the program's composition; empty
// until then).
struct SyncScheduleLinks {
  SyncScheduler* scheduler = nullptr;
  SyncCycleRunner* runner = nullptr;
  // The library-key unlock prompt for the signed-in account, and the clearing of the automatic
  // prompt's pending mark (until the schedule connects them: no prompt).
  std::function<void()> openUnlockPrompt = [] {};
  std::function<void()> clearUnlockPromptMark = [] {};
};

// What a press of the sync status control does: unlock while the key is locked and no sync runs,
// else sync (a press during a cycle joins it).
enum class SyncStatusTapAction { sync, unlockEncryption };
SyncStatusTapAction syncStatusTapAction(const settings::SyncState& state);

// The sync buttons' and the menu's action: a manual trigger to the scheduler, not awaited (its
// failure is logged). Does nothing before the schedule is part of the program.
void runManualSync(core::Container& container);
// The status control's press: its action (`syncStatusTapAction`); without an unlock prompt the
// press syncs.
void onSyncStatusTap(core::Container& container, const settings::SyncState& state);

}  // namespace qzv::cloud
