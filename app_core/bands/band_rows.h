// The small fixed statements and queries on the band tables that the band operations and screens
// run: row writes of one statement each, the line-up and membership queries, and the filters that
// the band removal and restore combine with their own statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/date_time.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/writes.h"

namespace qzv::bands {

using database::Connection;
using database::DateTime;
using database::Where;

// A pair of instants, both included.
struct TimeWindow {
  DateTime start;
  DateTime end;
};

// ---- writes (on the database thread; each gives the number of rows changed)
// `updateBandRow`: the bands row with the value set's id (a value set without an id is an error).
std::int64_t updateBandRowOn(Connection& db, const database::BandsCompanion& values);
// `withUpdatedAt`: the value set with updated_at replaced.
database::BandsCompanion withUpdatedAt(database::BandsCompanion values, DateTime now);
std::int64_t softDeleteBandRowOn(Connection& db, const std::string& bandId, DateTime now);
std::int64_t restoreBandRowOn(Connection& db, const std::string& bandId, DateTime now);
std::int64_t softDeleteBandMemberRowOn(Connection& db, const std::string& memberId, DateTime now);
std::int64_t restoreBandMemberRowOn(Connection& db, const std::string& memberId, DateTime now);
std::int64_t softDeleteBandSongPrefRowOn(Connection& db, const std::string& prefId, DateTime now);
std::int64_t restoreBandSongPrefRowOn(Connection& db, const std::string& prefId, DateTime now);

// ---- queries
std::optional<database::BandMember> findBandMemberByIdOn(Connection& db, const std::string& memberId);
// The band's live line-up: by position, then name.
std::vector<database::BandMember> bandLineUpOn(Connection& db, const std::string& bandId);
// The band's active memberships (status "active", not deleted), oldest first.
std::vector<database::BandAccountMembership> activeBandMembershipsOn(Connection& db, const std::string& bandId);
// The user's active memberships of every band, oldest first.
std::vector<database::BandAccountMembership> activeMembershipsOfUserOn(Connection& db, const std::string& userId);
std::optional<database::Artist> findArtistByIdOn(Connection& db, const std::string& artistId);
// The number of the band's live line-up entries.
std::int64_t countLiveMembersOn(Connection& db, const std::string& bandId);

// ---- filters
// Without a user: owner_id is null; with one: owner_id is null or the user's.
Where ownedOrUnownedFilter(const std::optional<std::string>& userId);
Where myBandSongPrefsFilter(const std::string& bandId, const std::optional<std::string>& userId);
Where bandSongPrefsRestoreWindowFilter(const std::string& bandId, TimeWindow window,
                                       const std::optional<std::string>& userId);
Where bandSetlistsFilter(const std::string& bandId);
Where bandSongsFilter(const std::string& bandId);
Where bandSetlistsDeletedInWindowFilter(const std::string& bandId, TimeWindow window);
Where bandSongsDeletedInWindowFilter(const std::string& bandId, TimeWindow window);
// The set list's entries deleted at exactly the set list's own deleted_at.
Where setlistSongsDeletedWithFilter(const database::Setlist& setlist);

// `BandsPayloadJson`: the present columns among id, name, description, owner_id, sync_status and
// version, in that order.
std::string bandsPayloadJson(const database::BandsCompanion& values);
// The same for a line-up entry: id, band_id, name, artist_id, user_id, account_role, role,
// position, sync_status, version.
std::string bandMembersPayloadJson(const database::BandMembersCompanion& values);

}  // namespace qzv::bands
