// When the user stops being a member of a band: the band's shared songs turned into own songs
// (`applyBandSongsSnapshot`) and the band's rows removed from this device (`deleteBandLocalData`).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bands/band_copy_access.h"
#include "core/task.h"
#include "database/library_database.h"

namespace qzv::bands {

struct BandSnapshotResult {
  int converted = 0;   // new own songs
  int keptOwn = 0;     // copies whose song is already an own song
  int unreadable = 0;  // copies that did not open: no song was made of them
  bool operator==(const BandSnapshotResult&) const = default;
};

// `ownSongIdsAmong`, on the database thread: the ids among `songIds` of live songs owned by the
// user or by nobody.
std::set<std::string> ownSongIdsAmongOn(database::Connection& db, const std::vector<std::string>& songIds,
                                        const std::string& userId);

// `applyBandSongsSnapshot`: every live copy of the band whose song is not an own song becomes a
// new own song with the member's preferences of it; then the band's copies and preferences are
// removed from this device. The songs and the removal are one transaction; the copies that do not
// open are counted (and logged), never turned into empty songs. Nothing without a user.
core::Task<BandSnapshotResult> applyBandSongsSnapshot(database::LibraryDatabase& database, BandCopyAccess& opening,
                                                      std::string bandId, std::optional<std::string> userId);

// `deleteBandLocalData`: one transaction of plain deletes (no outbox rows): the entries of the
// band's set lists, its set lists, copies, preferences, line-up, memberships and the band row.
void deleteBandLocalDataOn(database::Connection& db, const std::string& bandId);
core::Task<void> deleteBandLocalData(database::LibraryDatabase& database, std::string bandId);

// `purgeLocalBand`: the snapshot, then the removal.
core::Task<BandSnapshotResult> purgeLocalBand(database::LibraryDatabase& database, BandCopyAccess& opening,
                                              std::string bandId, std::optional<std::string> userId);

}  // namespace qzv::bands
