// The cycle's steps that the sync engine carries out: the pull, the receive-only catch-up, the
// backfill of shared rows, the reconcile after a restore, the scrub of unreadable song fields and
// the heal of mirrored song text. The program's steps and the cycle's tests against the backend
// both run them through here.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::cloud {

class SyncEngine;

class EngineCycleSteps {
 public:
  explicit EngineCycleSteps(SyncEngine* engine = nullptr) : engine_(engine) {}
  void setEngine(SyncEngine* engine) { engine_ = engine; }
  SyncEngine* engine() const { return engine_; }

  core::Task<void> pullAllTables(std::vector<std::string>& errors, std::set<std::string> skip, std::set<std::string>& changed);
  // False when the catch-up had errors (the cycle then records no success).
  core::Task<bool> receiveOnlyCatchUp(std::int64_t generation, std::string userId);
  core::Task<void> sharedPlaintextBackfill();
  core::Task<void> reconcileSongsAfterRestore(std::set<std::string> changed);
  core::Task<int> scrubUnreadableSongFields();
  // Only a device that sends heals the cut song text; the marks stay for a later cycle otherwise.
  core::Task<void> healMirroredSongs(bool pushEnabled);

 private:
  SyncEngine* engine_;
};

}  // namespace qzv::cloud
