// What the sync engine shares with the screens and the services beside it: the notices it posts,
// the offline counter, the flags and the band and live-session lookups.
#include "cloud/engine/sync_providers.h"

#include <algorithm>

#include "core/container.h"
#include "core/required_parts.h"
#include "database/library_database.h"
#include "database/writes.h"

namespace qzv::cloud {

void SyncProviders::recordCycleEnd(bool online) {
  if (online) {
    offlineCounted_ = false;
    return;
  }
  if (offlineCounted_) return;
  offlineCounted_ = true;
  offlineCounter_.set(offlineCounter_.state() + 1);
}

bool SyncProviders::postReceiveOnlyReset(bool automatic, int removed) {
  if (resetPosted_ || removed <= 0) return false;
  resetPosted_ = true;
  resetNotice_.set({automatic, removed, resetNotice_.state().sequence + 1});
  return true;
}

bool SyncProviders::postReceiveOnlyLocalWrite(bool autoSyncOn, int intervalMinutes) {
  if (localWritePosted_) return false;
  localWritePosted_ = true;
  localWriteNotice_.set({autoSyncOn, intervalMinutes, localWriteNotice_.state().sequence + 1});
  return true;
}

void SyncProviders::announceBatchNotice(const std::vector<ConflictCopyEntry>& copies) {
  if (copies.empty()) return;
  const auto& first = copies.front();
  ConflictCopyNotice notice;
  if (!first.copyId.empty()) notice.copyId = first.copyId;
  notice.copyTitle = first.copyTitle;
  notice.count = static_cast<int>(copies.size());
  notice.sequence = conflictCopyNotice_.state().sequence + 1;
  notice.songTitle = first.sourceTitle;
  conflictCopyNotice_.set(std::move(notice));
}

bool raiseLanFailureNotice(LanFailureNotifier& notice, int count) {
  if (count <= 0 || notice.latched_) return false;
  notice.latched_ = true;
  notice.set({count, notice.state().sequence + 1});
  return true;
}

bool SyncProviders::announceNewerData() {
  if (newerDataPosted_) return false;
  newerDataPosted_ = true;
  newerData_.set(newerData_.state() + 1);
  return true;
}

std::vector<database::Band> visibleBandsOn(database::Connection& db, const std::optional<std::string>& userId) {
  if (!userId) return database::select<database::Band>(db, {}, "name ASC");
  database::Where mine{
      "(owner_id IS NULL OR owner_id = ?) OR EXISTS (SELECT 1 FROM band_account_memberships m WHERE m.band_id = "
      "bands.id AND m.user_id = ? AND m.status = 'active')",
      {*userId, *userId}};
  return database::select<database::Band>(db, mine, "name ASC");
}

bool isFocusedBand(const std::string& bandId, const std::optional<std::string>& liveBandId,
                   const std::optional<std::string>& liveSessionBandId) {
  return liveBandId == bandId || liveSessionBandId == bandId;
}

bool leadsSession(const LiveSessionLead& session, const std::optional<std::string>& userId,
                  const std::optional<std::string>& deviceId) {
  if (!userId || session.leaderUserId != *userId) return false;
  return !session.leaderDeviceId || (deviceId && *session.leaderDeviceId == *deviceId);
}

LiveRole liveRoleOf(const LiveRoleInputs& in, const std::string& bandId) {
  const auto takesPart = [&](const std::string& band) {
    if (!in.userId) return false;
    const auto it = in.participants.find(band);
    return it != in.participants.end() && std::find(it->second.begin(), it->second.end(), *in.userId) != it->second.end();
  };
  LiveRole role;
  for (const auto& band : in.bands) {
    if (band.deletedAt) continue;
    const auto session = in.sessions.find(band.id);
    if (session == in.sessions.end()) continue;
    if (leadsSession(session->second, in.userId, in.deviceId) || takesPart(band.id) || in.liveBandId == band.id) {
      role.activeBandId = band.id;
      break;
    }
  }
  const auto own = in.sessions.find(bandId);
  role.leader = own != in.sessions.end() && leadsSession(own->second, in.userId, in.deviceId);
  role.inSession = role.leader || takesPart(bandId) || role.activeBandId == bandId;
  role.busyElsewhere = !role.inSession && role.activeBandId && *role.activeBandId != bandId;
  return role;
}

}  // namespace qzv::cloud
