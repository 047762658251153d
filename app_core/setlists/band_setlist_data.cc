// The set-list data of band flows.
#include "setlists/band_setlist_data.h"

#include <algorithm>

#include "cloud/engine/receive_only.h"
#include "database/change_log.h"
#include "database/conditions.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "setlists/setlist_dao.h"

namespace qzv::setlists {

using database::Connection;
using database::DateTime;
using database::SqlValue;
using database::Where;

// Answers which role a user holds in a band and carries out the set-list reads and writes that
// depend on it. The free functions ending in "On" work on a connection the caller already holds,
// so they can be combined inside one query or transaction; the coroutine members bring such work
// to the database through run or transaction. The role lookup feeds both the editor check and the
// list of assignable bands, so the two agree on who may edit. Deletion times are compared in whole
// seconds, which is how a restore finds the rows that were deleted together.
std::optional<BandRole> bandRoleFromName(const std::string& name) {
  if (name == "owner") return BandRole::owner;
  if (name == "admin") return BandRole::admin;
  if (name == "member") return BandRole::member;
  if (name == "viewer") return BandRole::viewer;
  return std::nullopt;
}

std::string bandRoleName(BandRole role) {
  switch (role) {
    case BandRole::owner: return "owner";
    case BandRole::admin: return "admin";
    case BandRole::member: return "member";
    case BandRole::viewer: return "viewer";
  }
  // Reached only with a value outside the four enumerators; "viewer" is a role that does not pass
  // the editor check.
  return "viewer";
}

std::optional<database::Band> bandRowByIdOn(Connection& db, const std::string& bandId) {
  auto rows = database::select<database::Band>(db, database::conditions::bandById(bandId));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// No order is asked for, so if several active memberships matched the pair, whichever row comes
// first would count.
std::optional<database::BandAccountMembership> bandMembershipsForOn(Connection& db, const std::string& bandId,
                                                                    const std::string& userId) {
  namespace m = database::tables::band_account_memberships;
  auto rows = database::select<database::BandAccountMembership>(
      db, Where::equals(m::kBandId, bandId) && Where::equals(m::kUserId, userId) &&
              database::conditions::activeMemberships());
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<BandRole> myBandRoleOn(Connection& db, const std::string& bandId, const std::optional<std::string>& userId) {
  if (!userId) return std::nullopt;
  // A membership that is found settles the answer alone. A user named as the band's owner whose
  // membership says "member" gets member, and a role text that bandRoleFromName does not know
  // gives none without falling through to the owner column.
  if (auto membership = bandMembershipsForOn(db, bandId, *userId)) return bandRoleFromName(membership->role);
  if (auto band = bandRowByIdOn(db, bandId); band && band->ownerId == *userId) return BandRole::owner;
  return std::nullopt;
}

void requireBandSetlistEditorOn(Connection& db, const std::string& setlistId, const std::optional<std::string>& userId,
                                bool receiveOnly) {
  auto list = findSetlistOn(db, setlistId);
  // A missing set list, or one with a null or empty band id, passes before the device and the role
  // are looked at, so personal set lists stay editable on a receive-only device.
  if (!list || !list->bandId || list->bandId->empty()) return;
  if (receiveOnly) throw cloud::ReceiveOnlyLockedException("band", "bandSetlist");
  const auto role = myBandRoleOn(db, *list->bandId, userId);
  // A role of none differs from both values, so a user who is signed out or not in the band is
  // refused too. The receive-only check comes earlier, so even an owner gets that exception on
  // such a device.
  if (role != BandRole::owner && role != BandRole::admin) throw SetlistNotEditableByMeException(setlistId);
}

std::shared_ptr<database::WatchedQuery<std::vector<database::Band>>> BandSetlistData::watchBands() {
  return database_.watch<std::vector<database::Band>>({database::tables::bands::kTable}, [](Connection& db) {
    return database::select<database::Band>(db, database::Where{"1", {}}, "\"name\" COLLATE NOCASE ASC, \"id\" ASC");
  });
}

std::shared_ptr<database::WatchedQuery<std::vector<database::Band>>> BandSetlistData::watchAssignableBands(
    std::optional<std::string> userId) {
  // The role comes from either table, so both are watched: a changed membership must refresh the
  // list even when no band row changes.
  return database_.watch<std::vector<database::Band>>(
      {database::tables::bands::kTable, database::tables::band_account_memberships::kTable},
      [userId](Connection& db) {
        std::vector<database::Band> out;
        if (!userId) return out;
        for (auto& band : database::select<database::Band>(db, database::Where{"deleted_at IS NULL", {}},
                                                           "\"name\" COLLATE NOCASE ASC, \"id\" ASC")) {
          // Each live band costs its own role lookup, on the same connection as the band query.
          const auto role = myBandRoleOn(db, band.id, userId);
          if (role == BandRole::owner || role == BandRole::admin) out.push_back(std::move(band));
        }
        return out;
      });
}

BandChooser bandChooserFor(const std::vector<database::Band>& assignable, const std::vector<database::Band>& known,
                           const std::optional<std::string>& setlistBandId, const std::string& noBandText) {
  BandChooser out;
  out.items.push_back({std::nullopt, noBandText, true});
  // An assignable current band gets its enabled item from the loop further down; this flag keeps
  // it from being added a second time as a disabled one.
  const bool listed = setlistBandId && std::any_of(assignable.begin(), assignable.end(),
                                                   [&](const auto& b) { return b.id == *setlistBandId; });
  if (setlistBandId && !setlistBandId->empty() && !listed) {
    for (const auto& b : known)
      if (b.id == *setlistBandId) out.items.push_back({b.id, b.name, false});
  }
  for (const auto& b : assignable) out.items.push_back({b.id, b.name, true});
  // The current value is set only to a band that has an item. If the set list's band is neither
  // assignable nor known, it stays none and the no-band item shows as chosen.
  for (const auto& item : out.items)
    if (item.bandId && item.bandId == setlistBandId) out.current = item.bandId;
  return out;
}

bool eventDateOffered(int year, int month, int day, int currentYear) {
  // With a current year of 2025 the range runs from 2020 to 2035: 31 December 2034 and 1 January
  // 2035 are offered, 2 January 2035 is not. Month and day matter only in the last year; whether
  // they form a real date is not checked.
  const int first = currentYear - 5, last = currentYear + 10;
  if (year < first || year > last) return false;
  return year < last || (month == 1 && day == 1);
}

core::Task<std::optional<database::Band>> BandSetlistData::bandRowById(std::string bandId) {
  co_return co_await database_.run([bandId](Connection& db) { return bandRowByIdOn(db, bandId); });
}

core::Task<std::optional<database::BandAccountMembership>> BandSetlistData::bandMembershipsFor(std::string bandId,
                                                                                              std::string userId) {
  co_return co_await database_.run([bandId, userId](Connection& db) { return bandMembershipsForOn(db, bandId, userId); });
}

core::Task<std::optional<BandRole>> BandSetlistData::myBandRole(std::string bandId, std::optional<std::string> userId) {
  if (!userId) co_return std::nullopt;
  co_return co_await database_.run([bandId, userId](Connection& db) { return myBandRoleOn(db, bandId, userId); });
}

core::Task<int> BandSetlistData::applySetlistEntryChanges(std::string bandId, std::string oldSongId,
                                                          std::string newSongId) {
  // Taken once, so all entries changed by this call carry the same time.
  const DateTime now = DateTime::now();
  co_return co_await database_.transaction([=](Connection& db) {
    // Only live entries in live set lists of this band are read. The order by position decides
    // which entry survives when a set list holds the old song more than once.
    const std::string sql = "SELECT e.id, e.setlist_id FROM setlist_songs e JOIN setlists l ON l.id = e.setlist_id"
                            " WHERE e.song_id = ? AND e.deleted_at IS NULL AND l.band_id = ? AND l.deleted_at IS NULL"
                            " ORDER BY e.setlist_id, e.position";
    int handled = 0;
    for (const auto& row : db.query(sql, {SqlValue(oldSongId), SqlValue(bandId)})) {
      const std::string entryId = row.find("id")->text();
      const std::string setlistId = row.find("setlist_id")->text();
      bool holdsNew = false;
      // Read again for each entry because an earlier turn may have changed the same set list. With
      // the old song at positions 2 and 5 and the new song absent, the entry at 2 is re-pointed,
      // then the one at 5 finds the new song present and is removed; the result is 2.
      for (const auto& e : setlistSongRowsOn(db, setlistId)) holdsNew = holdsNew || e.songId == newSongId;
      if (holdsNew) {
        deleteSetlistSongRowOn(db, entryId, now);
      } else {
        SetlistSongsCompanion v;
        v.id = entryId;
        v.songId = newSongId;
        v.syncStatus = std::string("pending");
        updateEntryOn(db, v, now);
      }
      ++handled;
    }
    return handled;
  });
}

core::Task<DateTime> BandSetlistData::bandDeletionStamp(std::string bandId, DateTime deletedAt) {
  co_return co_await database_.run([bandId, deletedAt](Connection& db) {
    auto deletedAtSecond = [&](std::int64_t seconds) {
      // Asks for one row from either table with exactly this second; ?1 and ?2 are each bound once
      // and serve both halves of the union.
      auto& s = db.cached(
          "SELECT 1 FROM band_songs WHERE band_id = ?1 AND deleted_at = ?2"
          " UNION ALL SELECT 1 FROM band_song_prefs WHERE band_id = ?1 AND deleted_at = ?2 LIMIT 1");
      s.bind(1, std::string_view(bandId)).bind(2, seconds);
      const bool found = s.step();
      // The statement is cached and may be used again at once for the second before, so it is
      // reset before it gets new values.
      s.reset();
      return found;
    };
    const std::int64_t t = deletedAt.unixSeconds();
    // The exact second wins over the one before. For t = 1000, rows stamped 1000 give 1000; with
    // none there but some at 999, the result is 999; with neither, the given time comes back
    // unchanged.
    if (deletedAtSecond(t)) return deletedAt;
    if (deletedAtSecond(t - 1)) return DateTime::fromUnixSeconds(t - 1);
    return deletedAt;
  });
}

void BandSetlistData::restoreBandSetlistsOn(Connection& db, const std::string& bandId,
                                            const std::optional<DeletionWindow>& songCopies,
                                            const std::optional<DeletionWindow>& setlists, DateTime now) {
  if (songCopies) {
    // A table name cannot be a bound parameter, so it is joined into the text from this fixed
    // pair; the values are bound. Copies deleted outside the window, such as a song removed long
    // before the band, stay deleted.
    for (const char* table : {"band_songs", "band_song_prefs"}) {
      db.query(std::string("UPDATE ") + table +
                   " SET deleted_at = NULL, sync_status = 'pending' WHERE band_id = ? AND deleted_at BETWEEN ? AND ?",
               {SqlValue(bandId), SqlValue(songCopies->from.unixSeconds()), SqlValue(songCopies->to.unixSeconds())});
    }
  }
  if (!setlists) return;
  // BETWEEN never matches a null deleted_at, so each row read here has a deletion time and can be
  // dereferenced below.
  const auto lists = database::select<database::Setlist>(
      db, database::conditions::setlistsOfBand(bandId) &&
              Where{"deleted_at BETWEEN ? AND ?",
                    {SqlValue(setlists->from.unixSeconds()), SqlValue(setlists->to.unixSeconds())}});
  for (const auto& list : lists) {
    // The ids are gathered before the set list is restored, by its own deletion second. For a set
    // list deleted at 500, entries stamped 500 return, while one removed by hand at 450 stays
    // deleted.
    std::vector<std::string> entryIds;
    for (const auto& e : database::select<SetlistSong>(
             db, Where::equals(database::tables::setlist_songs::kSetlistId, list.id) &&
                     Where::equals(database::tables::setlist_songs::kDeletedAt, list.deletedAt->unixSeconds())))
      entryIds.push_back(e.id);
    restoreSetlistRowOn(db, list.id, now);
    for (const auto& id : entryIds) restoreSetlistSongRowOn(db, id, now);
  }
}

}  // namespace qzv::setlists
