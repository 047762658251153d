// The account's three start-up tasks, each run once per process, in this order: the cleanup of
// seeded residue rows ("manual-shot-" ids), the backend switch check (a different endpoint than in
// the last run throws the old account's session and key away) and the session restore (the backend
// client with the stored session validated), which waits for the switch check.
#pragma once

#include <optional>

#include "core/completer.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::database {
class Connection;
}

namespace qzv::cloud {

inline constexpr const char* kLastBackendUrlKey = "auth_last_supabase_url";

core::Task<void> checkBackendUrlSwitch(core::Container& container);
core::Task<void> restoreSessionOnLaunch(core::Container& container);
core::Task<void> seedResidueCleanupTask(core::Container& container);
// Sets "auth_pending_local_sign_out_v1": the next backend initialisation clears the session.
core::Task<void> armPendingLocalSignOut(core::Container& container);

// Deletes every library row whose id begins with "manual-shot-", and the outbox and dead-letter
// rows of such records; answers how many rows went.
int deleteSeedResidueRows(database::Connection& c);

// Runs the three tasks once per process (a second start does nothing); the restore completes
// `restored` when it ends, whatever its outcome.
class LaunchTasks {
 public:
  explicit LaunchTasks(core::Container& container) : container_(container) {}
  void start();
  bool started() const { return started_; }
  core::Task<void> restored();

 private:
  core::Container& container_;
  bool started_ = false;
  core::Completer<void> switchChecked_;
  core::Completer<void> restored_;
};

}  // namespace qzv::cloud
