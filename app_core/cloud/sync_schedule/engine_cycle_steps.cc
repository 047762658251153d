// The cycle's steps that the sync engine carries out (pull, catch-up, heals, reconcile), shared by
// the program's cycle and the tests'.
#include "cloud/sync_schedule/engine_cycle_steps.h"

#include "cloud/engine/sync_engine.h"

namespace qzv::cloud {

// Every step forwards to the engine in engine_, which must be set first because no step tests it
// for null. Arguments taken by value live in the step's coroutine frame, while the error list and
// the set of changed names belong to the caller and must outlive the await.
core::Task<void> EngineCycleSteps::pullAllTables(std::vector<std::string>& errors, std::set<std::string> skip,
                                                 std::set<std::string>& changed) {
  co_await engine_->pullAllTables(errors, std::move(skip), true, &changed);
}

core::Task<bool> EngineCycleSteps::receiveOnlyCatchUp(std::int64_t generation, std::string userId) {
  co_await engine_->receiveOnlyCatchUp(generation, std::move(userId));
  // The outcome is read from the engine's error list directly after the await.
  co_return engine_->lastCatchUpErrors.empty();
}

core::Task<void> EngineCycleSteps::sharedPlaintextBackfill() { co_await engine_->sharedPlaintextBackfill(); }

core::Task<void> EngineCycleSteps::reconcileSongsAfterRestore(std::set<std::string> changed) {
  co_await engine_->reconcileSongsAfterRestore(&changed);
}

core::Task<int> EngineCycleSteps::scrubUnreadableSongFields() { co_return co_await engine_->scrubUnreadableSongFields(); }

core::Task<void> EngineCycleSteps::healMirroredSongs(bool pushEnabled) {
  if (!pushEnabled) co_return;
  co_await engine_->healMirroredSongs();
  // If the heal throws, the marks stay.
  co_await engine_->clearTruncationMarks();
}

}  // namespace qzv::cloud
