// The sync's schedule as the program runs it, alive for the process: the engine's cycles with the
// program's steps and the account's key steps, the scheduler and its manual-mode gate, the hooks
// that fire triggers (network back, local writes, sign-in), the links of the direction control
// and of the data key's unlock. `start` builds it all at its start-up step.
//
// What it needs of the program around it comes through `SyncScheduleHost` (a seam the composition
// root implements, checked at start); the rest are the container's services of cloud/.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/sync_schedule/sync_cycle.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
class PreferenceStore;
}  // namespace qzv::core

namespace qzv::cloud {

class AuthSyncHook;
class ConnectivityTriggerHook;
class LocalWriteDebounce;
class SyncDirectionControl;
class SyncEngine;
class SyncScheduler;

class SyncScheduleHost {
 public:
  static constexpr std::string_view kSeamName = "cloud::SyncScheduleHost";
  virtual ~SyncScheduleHost() = default;

  // The sync state the screens watch (the cycle publishes into it).
  virtual core::Notifier<settings::SyncState>& syncState() = 0;
  // The direction control of the account's screens (receive-only, the device roster).
  virtual SyncDirectionControl& directionControl() = 0;
  // How long the machine slept or the program stood still since `start` (the watchdog's allowance).
  virtual std::chrono::microseconds suspendedSince(core::Clock::WallTime start) = 0;
  // The running and the minimum version while the version gate blocks sync (none: open).
  virtual std::optional<std::pair<std::string, std::string>> syncBlocked() = 0;
  // The unlock prompt over the root screen for a tap on the sync status, and the clearing of the
  // automatic prompt's mark that any tap ends.
  virtual void openUnlockPrompt() = 0;
  virtual void clearUnlockPromptMark() = 0;
  // The manual mode's permission prompt starts watching the gate's requests.
  virtual void startManualSyncPrompt() = 0;
  // The selected band and this device's live session, which the manual mode's band rule reads.
  virtual ManualGateBands manualGateBands() = 0;
};

// Wi-Fi sync beside the cloud's cycles (the Wi-Fi sync implements it): started with the schedule
// and given the count of cycles that completed, after each of which it looks again for files the
// account's other devices on this network hold for this device.
class LanSyncSchedule {
 public:
  static constexpr std::string_view kSeamName = "cloud::LanSyncSchedule";
  virtual ~LanSyncSchedule() = default;
  virtual void start(core::Notifier<int>& completedCycles) = 0;
};

class SyncSchedule {
 public:
  // The container's schedule with the program's host (a seam; a missing one stops it, named).
  static std::shared_ptr<SyncSchedule> create(core::Container& container);
  SyncSchedule(core::Container& container, SyncScheduleHost& host);
  ~SyncSchedule();
  SyncSchedule(const SyncSchedule&) = delete;
  SyncSchedule& operator=(const SyncSchedule&) = delete;

  // Builds the cycles, the scheduler and the hooks; `preferences` holds the never-ask preference.
  void start(std::shared_ptr<core::PreferenceStore> preferences);
  // The scheduler's pause (every trigger dropped while a reason is held) and its end; nothing
  // before the start.
  void pauseTriggers(std::string reason);
  void resumeTriggers();

 private:
  void connectDirectionControl();
  void connectDataKey();
  void connectHooks();
  bool anyoneSignedIn() const;
  std::optional<std::string> signedInUser() const;
  core::Task<void> push(std::vector<std::string>& errors, std::set<std::string> skip, std::set<std::string>& changed);

  core::Container& container_;
  SyncScheduleHost& host_;
  std::unique_ptr<SyncCycleSteps> steps_;
  std::unique_ptr<CycleKeySteps> keys_;
  std::shared_ptr<SyncEngine> engine_;
  std::shared_ptr<SyncCycleRunner> runner_;
  std::unique_ptr<SyncScheduler> scheduler_;
  std::unique_ptr<ConnectivityTriggerHook> connectivity_;
  std::unique_ptr<LocalWriteDebounce> localWrites_;
  std::unique_ptr<AuthSyncHook> auth_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud
