// The cycle's steps as the program carries them out: the engine's pull, catch-up and heals, the
// direction control's plan and device checks, the backend's session and the library generation,
// the network's state and the stranded rows' count. The band key steps are the band key service's
// (`BandKeyChores`); the other band steps are the bands' (`BandCycleSteps`).
#pragma once

#include <optional>
#include <string>

#include "cloud/sync_schedule/engine_cycle_steps.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "core/lifetime.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {

class SyncDirectionControl;

// What the session's data key could and could not open since the last read (each read resets the
// counts); nothing without a key.
DecryptStats takeCurrentDecryptStats();

class ProgramCycleSteps final : public SyncCycleSteps {
 public:
  ProgramCycleSteps(core::Container& container, SyncDirectionControl& direction, SyncEngine& engine);

  core::Task<void> ensureBackend() override;
  std::optional<Session> currentSession() override;
  core::Task<bool> ensureSessionUsable() override;
  bool libraryRepairRunning() override;
  core::Task<bool> checkRemoteSignOut() override;
  core::Task<bool> hasNoNetwork() override;
  void markOffline(bool offline) override;
  core::Task<void> noteReceiveOnlyPendingChanges() override;
  core::Task<SyncDirectionPlan> planDirection(std::string userId, SyncRunReason reason) override;
  core::Task<std::optional<std::int64_t>> fetchLibraryGeneration(std::string userId) override;
  core::Task<bool> receiveOnlyCatchUp(std::int64_t generation, std::string userId) override;
  core::Task<void> sharedPlaintextBackfill() override;
  core::Task<void> receiveOnlyHandover(std::string userId) override;
  core::Task<void> bandChoresAfterPush() override;
  core::Task<std::vector<std::string>> missingBandKeyCheck(bool force) override;
  core::Task<void> pullAllTables(std::vector<std::string>& errors, std::set<std::string> skip,
                                 std::set<std::string>& changed) override;
  core::Task<void> reconcileSongsAfterRestore(std::set<std::string> changed) override;
  core::Task<void> resetPullCursors(std::optional<std::string> userId) override;
  core::Task<int> scrubUnreadableSongFields(std::shared_ptr<e2ee::LibraryDataKey> key) override;
  core::Task<void> healMirroredSongs(bool pushEnabled) override;
  // The loaded key's statistics of the cycle, then cleared: per table, and the fields whose sealed
  // values did not open (each field once, its repeats counted as suppressed; the eight most).
  DecryptStats takeDecryptStats() override;
  void announceChangedTables(const std::set<std::string>& tables) override;
  void afterFirstCycleForUser(std::string userId, std::int64_t generation, std::string direction) override;
  void afterUserCycle() override;
  core::Task<void> pullBandImmediate(std::string bandId, bool force, BandPullReason reason) override;
  core::Task<nlohmann::json> fetchUserDevices(std::string userId) override;

 private:
  // The rows marked pending that no unsynced outbox entry carries, offered for review when any.
  core::Task<void> offerStrandedCount();

  core::Container& container_;
  SyncDirectionControl& direction_;
  SyncEngine& engine_;
  EngineCycleSteps engineSteps_;
  std::optional<std::string> heartbeatUser_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud
