// The bookkeeping of the sync cycles of one engine.
#include "cloud/engine/sync_cycle_state.h"

namespace qzv::cloud {

bool SyncCycleState::announceConflictCopies() {
  if (conflictCopies_.empty()) return false;
  announcedConflictCopies_ = std::exchange(conflictCopies_, {});
  return true;
}

bool SyncCycleState::beginCatchUp() {
  if (catchUpRunning_) return false;
  catchUpRunning_ = true;
  catchUpErrors_.clear();
  return true;
}

}  // namespace qzv::cloud
