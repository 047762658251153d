// Test support: the cycle's other services as a signed-in account with a usable session and
// nothing to pull; they record what the cycle asked, and the pull can be held open, fail or add
// errors. Not part of the program.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/engine/sync_engine.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "core/completer.h"

namespace qzv::cloud::testing {

// The cycle's other services, answering as a signed-in account with a usable session and no data
// key (a runner's `keys` as well as its `steps`); the pull can be held open, fail or add errors.
struct RecordingCycleSteps : SyncCycleSteps, CycleKeySteps {
  std::optional<Session> session = Session{"t", "r", 0, {"u1", "u1@example.com"}, {}};
  bool noNetwork = false;
  std::vector<bool> offlineMarks;  // one per cycle end: whether it counted as offline
  std::optional<std::int64_t> serverGeneration;
  bool catchUpClean = true;
  std::vector<SyncRunReason> cycles;  // one per cycle that reached the direction plan
  std::vector<std::set<std::string>> pullSkips;
  std::vector<std::pair<std::string, BandPullReason>> bandPulls;
  std::optional<core::Completer<void>> holdPull;
  int pullsRunning = 0, mostPullsAtOnce = 0, catchUps = 0;
  std::function<void(std::vector<std::string>&)> onPull;

  core::Task<void> ensureBackend() override { co_return; }
  std::optional<Session> currentSession() override { return session; }
  core::Task<bool> ensureSessionUsable() override { co_return true; }
  bool libraryRepairRunning() override { return false; }
  core::Task<bool> checkRemoteSignOut() override { co_return false; }
  core::Task<bool> hasNoNetwork() override { co_return noNetwork; }
  void markOffline(bool offline) override { offlineMarks.push_back(offline); }
  core::Task<void> noteReceiveOnlyPendingChanges() override { co_return; }
  core::Task<SyncDirectionPlan> planDirection(std::string, SyncRunReason reason) override {
    cycles.push_back(reason);
    co_return SyncDirectionPlan{};
  }
  core::Task<std::shared_ptr<e2ee::LibraryDataKey>> restoreKeyFromStorage() override { co_return nullptr; }
  std::shared_ptr<e2ee::LibraryDataKey> currentKey() override { return nullptr; }
  core::Task<void> resumeRekey() override { co_return; }
  core::Task<bool> rekeyPending(std::string) override { co_return false; }
  core::Task<AccountKeyProbe> probeAccountKey(std::string, std::shared_ptr<e2ee::LibraryDataKey>) override {
    co_return AccountKeyProbe::unknown;
  }
  core::Task<RemoteEncryption> probeRemoteEncryption(std::string) override { co_return RemoteEncryption::unknown; }
  core::Task<KeyVerification> verifyKeyAgainstRemote(std::string, std::shared_ptr<e2ee::LibraryDataKey>) override {
    co_return KeyVerification::unknown;
  }
  core::Task<void> ensureWrapInCycle(std::optional<AccountKeyProbe>) override { co_return; }
  core::Task<std::optional<std::int64_t>> fetchLibraryGeneration(std::string) override { co_return serverGeneration; }
  core::Task<bool> receiveOnlyCatchUp(std::int64_t, std::string) override {
    ++catchUps;
    co_return catchUpClean;
  }
  core::Task<void> sharedPlaintextBackfill() override { co_return; }
  core::Task<void> receiveOnlyHandover(std::string) override { co_return; }
  core::Task<void> bandChoresAfterPush() override { co_return; }
  core::Task<std::vector<std::string>> missingBandKeyCheck(bool) override { co_return std::vector<std::string>{}; }
  core::Task<void> pullAllTables(std::vector<std::string>& errors, std::set<std::string> skip,
                                 std::set<std::string>&) override {
    pullSkips.push_back(skip);
    ++pullsRunning;
    mostPullsAtOnce = std::max(mostPullsAtOnce, pullsRunning);
    if (holdPull) {
      const auto hold = *holdPull;
      co_await hold.future();
    }
    --pullsRunning;
    if (onPull) onPull(errors);
  }
  core::Task<void> reconcileSongsAfterRestore(std::set<std::string>) override { co_return; }
  core::Task<void> resetPullCursors(std::optional<std::string>) override { co_return; }
  core::Task<int> scrubUnreadableSongFields(std::shared_ptr<e2ee::LibraryDataKey>) override { co_return 0; }
  core::Task<void> healMirroredSongs(bool) override { co_return; }
  DecryptStats takeDecryptStats() override { return {}; }
  void announceChangedTables(const std::set<std::string>&) override {}
  void afterFirstCycleForUser(std::string, std::int64_t, std::string) override {}
  void afterUserCycle() override {}
  core::Task<void> pullBandImmediate(std::string bandId, bool, BandPullReason reason) override {
    bandPulls.emplace_back(bandId, reason);
    co_return;
  }
  core::Task<nlohmann::json> fetchUserDevices(std::string) override { co_return nlohmann::json::array(); }
};

// The engine's own push, without drafts to write first.
inline core::Task<void> pushOutboxOf(SyncEngine& engine, std::vector<std::string>& errors, std::set<std::string> skip,
                                     std::set<std::string>& changed) {
  co_await engine.pushOutbox(errors, std::move(skip), changed);
}

// Completes the parts of a runner that a test leaves open, as a program with no say in them: the
// engine's own push, the steps' account as the signed-in one, the never-ask preference unset (its
// write dropped) and the band triggers of a cycle dropped.
inline void completeRunnerParts(SyncCycleRunner::Parts& parts) {
  if (!parts.push)
    parts.push = [engine = parts.engine](std::vector<std::string>& errors, std::set<std::string> skip,
                                         std::set<std::string>& changed) {
      return pushOutboxOf(*engine, errors, std::move(skip), changed);
    };
  if (!parts.signedInUser)
    parts.signedInUser = [steps = parts.steps]() -> std::optional<std::string> {
      const auto session = steps->currentSession();
      return session ? std::optional(session->user.id) : std::nullopt;
    };
  if (!parts.neverAskPreference) parts.neverAskPreference = [] { return false; };
  if (!parts.writeNeverAskPreference) parts.writeNeverAskPreference = [](bool) -> core::Task<void> { co_return; };
  if (!parts.fireTrigger) parts.fireTrigger = [](SyncTrigger) {};
}

}  // namespace qzv::cloud::testing
