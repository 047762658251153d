// The sync engine object: the fields that every part of the engine shares (none persisted), and
// the accessors the other sync parts call. The engine's state record is `settings::SyncState`,
// published through the library's `SyncEngineState`, which the composition root hands over.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/auth_client.h"
#include "core/clock.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {

class SyncEngine {
 public:
  explicit SyncEngine(core::Container& container);
  ~SyncEngine();

  // The account for which the band memberships were last reconciled by a cycle: a sign-in clears
  // it so that the once-per-account tasks after a cycle run again.
  std::optional<std::string> reconciledBandsUser;
  std::optional<std::string> directionCheckedUser;
  std::map<std::string, core::Clock::WallTime> lastImmediateBandPull;
  std::map<std::string, core::Clock::WallTime> lastBandCheck;
  std::map<std::string, int> bandPullsSinceCheck;
  int deferredEntryCount = 0;
  bool offline = false;
  std::set<std::string> textTouchedSongs;
  struct ConflictCopy {
    std::string copyId, copyTitle, sourceTitle;
  };
  std::vector<ConflictCopy> conflictCopies;
  std::set<std::string> truncatedArtistSongs, truncatedAlbumSongs;
  bool truncationMarksStored = false;
  std::map<std::string, std::set<std::string>> localColumnCache;
  std::optional<int> generationInCheck;
  bool catchUpRunning = false;
  std::optional<int> generationPrompted;
  std::optional<std::string> signOutCheckedUser;

  // The id of the backend client's session user; none without a client or a session.
  std::optional<std::string> currentUserId() const;
  // This installation's device id (app_meta "device_id", made once as a new random id).
  core::Task<std::string> deviceId();

 private:
  core::Container& container_;
};

// False for no session; else true unless it expires within 30 s of `now`.
bool hasUsableSession(const std::optional<Session>& session, core::Clock::WallTime now);

SyncEngine& syncEngine();

}  // namespace qzv::cloud
