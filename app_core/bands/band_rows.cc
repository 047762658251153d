// The fixed statements and queries on the band tables.
#include "bands/band_rows.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "database/conditions.h"
#include "database/table_names.h"

namespace qzv::bands {

namespace {

namespace t = database::tables;
using database::SqlValue;

// Runs the single-statement writes and reads on the band tables and builds the conditions that
// larger operations join to their own. Soft deletes and restores share stampRow, which sets the
// times and marks the row pending in the same statement. Reads pass a Where to database::select,
// and firstOf narrows id lookups to one optional row. Each filter carries its bound values in the
// order of its question marks. No function here opens a transaction, so a caller that needs
// several of these writes to hold together must provide one.
template <class T>
void putSlot(nlohmann::ordered_json& out, const char* key, const database::Value<T>& slot) {
  // Absent means the value set does not touch the column, so the key is left out; a present slot
  // that holds null becomes an explicit JSON null.
  if (!slot.present()) return;
  if (!slot.value()) {
    out[key] = nullptr;
  } else {
    out[key] = *slot.value();
  }
}

// The current deleted_at is not looked at: deleting a row twice moves its deletion time to the
// later `now` and counts as a change again. An id that matches no row gives 0.
std::int64_t stampRow(Connection& db, std::string_view table, const std::string& id, DateTime now, bool deleted) {
  const std::string sql = std::string("UPDATE \"") + std::string(table) +
                          (deleted ? "\" SET updated_at = ?, deleted_at = ?, sync_status = 'pending' WHERE id = ?"
                                   : "\" SET updated_at = ?, deleted_at = NULL, sync_status = 'pending' WHERE id = ?");
  auto statement = db.prepare(sql);
  // The running index keeps both texts aligned: a delete binds updated_at to 1, deleted_at to 2
  // and the id to 3, a restore binds updated_at to 1 and the id to 2.
  int i = 1;
  statement.bind(i++, now.unixSeconds());
  if (deleted) statement.bind(i++, now.unixSeconds());
  statement.bind(i, std::string_view(id));
  statement.step();
  // SQLite reports the count of the latest write on the connection, so it must be read before
  // another write runs.
  return db.changes();
}

// Compares whole seconds with both ends included: a window from 100 to 160 takes 100 and 160 but
// not 161. A null column never satisfies BETWEEN, so a window on deleted_at leaves out live rows
// without a further condition.
Where windowCondition(std::string_view column, TimeWindow window) {
  return Where{"\"" + std::string(column) + "\" BETWEEN ? AND ?",
               {SqlValue(window.start.unixSeconds()), SqlValue(window.end.unixSeconds())}};
}

template <class Row>
std::optional<Row> firstOf(std::vector<Row> rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace

std::int64_t updateBandRowOn(Connection& db, const database::BandsCompanion& values) {
  // Both an absent and a null id are refused before any statement runs, since the id is what
  // confines the update to one band.
  if (!values.id.present() || !values.id.value()) throw std::invalid_argument("updateBandRow: the value set has no id");
  return database::update(db, values, Where::equals(t::bands::kId, *values.id.value()));
}

database::BandsCompanion withUpdatedAt(database::BandsCompanion values, DateTime now) {
  values.updatedAt = now;
  return values;
}

std::int64_t softDeleteBandRowOn(Connection& db, const std::string& bandId, DateTime now) {
  return stampRow(db, t::bands::kTable, bandId, now, true);
}
std::int64_t restoreBandRowOn(Connection& db, const std::string& bandId, DateTime now) {
  return stampRow(db, t::bands::kTable, bandId, now, false);
}
std::int64_t softDeleteBandMemberRowOn(Connection& db, const std::string& memberId, DateTime now) {
  return stampRow(db, t::band_members::kTable, memberId, now, true);
}
std::int64_t restoreBandMemberRowOn(Connection& db, const std::string& memberId, DateTime now) {
  return stampRow(db, t::band_members::kTable, memberId, now, false);
}
std::int64_t softDeleteBandSongPrefRowOn(Connection& db, const std::string& prefId, DateTime now) {
  return stampRow(db, t::band_song_prefs::kTable, prefId, now, true);
}
std::int64_t restoreBandSongPrefRowOn(Connection& db, const std::string& prefId, DateTime now) {
  return stampRow(db, t::band_song_prefs::kTable, prefId, now, false);
}

// Has no live condition, so a soft-deleted entry is found too, unlike findArtistByIdOn.
std::optional<database::BandMember> findBandMemberByIdOn(Connection& db, const std::string& memberId) {
  return firstOf(database::select<database::BandMember>(db, Where::equals(t::band_members::kId, memberId)));
}

std::vector<database::BandMember> bandLineUpOn(Connection& db, const std::string& bandId) {
  return database::select<database::BandMember>(
      db, Where::equals(t::band_members::kBandId, bandId) && database::conditions::live(),
      "\"position\" ASC, \"name\" ASC");
}

// The id settles the order of memberships with the same created_at, so repeated reads list them
// alike.
std::vector<database::BandAccountMembership> activeBandMembershipsOn(Connection& db, const std::string& bandId) {
  return database::select<database::BandAccountMembership>(
      db, Where::equals(t::band_account_memberships::kBandId, bandId) && database::conditions::activeMemberships(),
      "\"created_at\" ASC, \"id\" ASC");
}

std::vector<database::BandAccountMembership> activeMembershipsOfUserOn(Connection& db, const std::string& userId) {
  return database::select<database::BandAccountMembership>(
      db, Where::equals(t::band_account_memberships::kUserId, userId) && database::conditions::activeMemberships(),
      "\"created_at\" ASC, \"id\" ASC");
}

std::optional<database::Artist> findArtistByIdOn(Connection& db, const std::string& artistId) {
  return firstOf(
      database::select<database::Artist>(db, Where::equals(t::artists::kId, artistId) && database::conditions::live()));
}

std::int64_t countLiveMembersOn(Connection& db, const std::string& bandId) {
  auto statement = db.prepare("SELECT COUNT(id) FROM band_members WHERE band_id = ? AND deleted_at IS NULL");
  statement.bind(1, std::string_view(bandId));
  return statement.step() ? statement.columnInt(0) : 0;
}

Where ownedOrUnownedFilter(const std::optional<std::string>& userId) {
  // A separate text is needed because `owner_id = NULL` is never true in SQL.
  if (!userId) return Where{"\"owner_id\" IS NULL", {}};
  // The parentheses keep the OR one term; without them, a plain AND with a band condition would
  // let the user's rows of other bands through.
  return Where{"(\"owner_id\" IS NULL OR \"owner_id\" = ?)", {SqlValue(*userId)}};
}

Where myBandSongPrefsFilter(const std::string& bandId, const std::optional<std::string>& userId) {
  return Where::equals(t::band_song_prefs::kBandId, bandId) && database::conditions::live() &&
         ownedOrUnownedFilter(userId);
}

Where bandSongPrefsRestoreWindowFilter(const std::string& bandId, TimeWindow window,
                                       const std::optional<std::string>& userId) {
  return Where::equals(t::band_song_prefs::kBandId, bandId) && windowCondition("deleted_at", window) &&
         ownedOrUnownedFilter(userId);
}

Where bandSetlistsFilter(const std::string& bandId) {
  return Where::equals(t::setlists::kBandId, bandId) && database::conditions::live();
}

Where bandSongsFilter(const std::string& bandId) {
  return Where::equals(t::band_songs::kBandId, bandId) && database::conditions::live();
}

Where bandSetlistsDeletedInWindowFilter(const std::string& bandId, TimeWindow window) {
  return Where::equals(t::setlists::kBandId, bandId) && windowCondition("deleted_at", window);
}

Where bandSongsDeletedInWindowFilter(const std::string& bandId, TimeWindow window) {
  return Where::equals(t::band_songs::kBandId, bandId) && windowCondition("deleted_at", window);
}

Where setlistSongsDeletedWithFilter(const database::Setlist& setlist) {
  // A live set list has no deletion time to match, so the constant false condition selects no
  // rows.
  if (!setlist.deletedAt) return Where{"0", {}};
  // Entries removed on their own earlier stay out: for a set list deleted at 500, an entry stamped
  // 500 matches and one stamped 420 does not. This holds only if both were stamped with the same
  // second.
  return Where::equals(t::setlist_songs::kSetlistId, setlist.id) &&
         Where{"\"deleted_at\" = ?", {SqlValue(setlist.deletedAt->unixSeconds())}};
}

std::string bandsPayloadJson(const database::BandsCompanion& v) {
  // ordered_json keeps insertion order, so the order of the putSlot calls is the order of the keys
  // in the text. A set updated_at or deleted_at is not carried over.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  putSlot(out, "id", v.id);
  putSlot(out, "name", v.name);
  putSlot(out, "description", v.description);
  putSlot(out, "owner_id", v.ownerId);
  putSlot(out, "sync_status", v.syncStatus);
  putSlot(out, "version", v.version);
  return database::payloadText(out);
}

std::string bandMembersPayloadJson(const database::BandMembersCompanion& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  putSlot(out, "id", v.id);
  putSlot(out, "band_id", v.bandId);
  putSlot(out, "name", v.name);
  putSlot(out, "artist_id", v.artistId);
  putSlot(out, "user_id", v.userId);
  putSlot(out, "account_role", v.accountRole);
  putSlot(out, "role", v.role);
  putSlot(out, "position", v.position);
  putSlot(out, "sync_status", v.syncStatus);
  putSlot(out, "version", v.version);
  return database::payloadText(out);
}

}  // namespace qzv::bands
