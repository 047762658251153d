// Small per-band state shared by the band and sync services (the bookkeeping of a band's recovery):
// when a band's self-heal pull may run again, which recovery cycle runs, when copies of the band were
// last found missing (the failure mark), and which bands converge after a re-wrap. Each map is held
// by a notifier and replaced as a whole on every change; the process holds one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/notifier.h"

namespace qzv::cloud {

// Times are microseconds since the epoch.
// Whether a band key minted at `lastMint` is less than an hour old at `now` (no new key is minted
// meanwhile); false without a last mint.
inline bool isWithinMintCooldown(std::optional<std::int64_t> lastMintMicros, std::int64_t nowMicros) {
  return lastMintMicros && nowMicros - *lastMintMicros < 3'600'000'000;
}

class BandStateMaps {
 public:
  // Band id to the time before which no recovery retry runs.
  core::Notifier<std::map<std::string, std::int64_t>>& retryBackoff() { return retryBackoff_; }
  // Band id to the token of the band-song recovery that runs for it.
  core::Notifier<std::map<std::string, std::string>>& recoveryCycles() { return recoveryCycles_; }
  // Id to the time of its last manual refresh (a band's failure mark).
  core::Notifier<std::map<std::string, std::int64_t>>& manualRefreshTimes() { return manualRefreshTimes_; }
  // The bands whose converge after a re-wrap request runs.
  core::Notifier<std::set<std::string>>& convergeMarks() { return convergeMarks_; }

  // True when no retry time is stored for the band or it has passed; then stores now + 8 s.
  bool allowBandRetry(const std::string& bandId, std::int64_t nowMicros);
  // The new token ("<now ms>-<id>"), or none while a token for the id is stored.
  std::optional<std::string> beginMissingBandSongRequest(const std::string& id, std::int64_t nowMicros);
  void endMissingBandSongRequest(const std::string& id);
  // Records a manual refresh unless the last one is less than a minute old; true when recorded.
  bool markManualRefreshIfDue(const std::string& id, std::int64_t nowMicros);
  // Whether the band's failure mark is younger than `age` at `now`.
  bool hasFailureMarkWithin(const std::string& bandId, std::int64_t nowMicros, std::int64_t ageMicros) const;
  // The band's self-heal pull may run at once (a manual refresh).
  void clearBandRetry(const std::string& bandId);
  // Marks the band as converging; true when it was not marked yet.
  bool markConverging(const std::string& bandId);
  void clearConverging(const std::string& bandId);
  // Forgets everything about a band.
  void resetBand(const std::string& bandId);

  // Whether a band copy may be opened again with a refreshed band key: false when its key
  // ("<band song id>:<updated_at in microseconds>") was let through less than 20 s ago; otherwise
  // records now (past 600 keys, those older than ten minutes are dropped) and answers true.
  bool allowBandKeyRetry(const std::string& retryKey, std::int64_t nowMicros);
  std::size_t bandKeyRetryCount() const { return bandKeyRetries_.size(); }

 private:
  core::Notifier<std::map<std::string, std::int64_t>> retryBackoff_;
  core::Notifier<std::map<std::string, std::string>> recoveryCycles_;
  core::Notifier<std::map<std::string, std::int64_t>> manualRefreshTimes_;
  core::Notifier<std::set<std::string>> convergeMarks_;
  std::map<std::string, std::int64_t> bandKeyRetries_;
};

}  // namespace qzv::cloud
