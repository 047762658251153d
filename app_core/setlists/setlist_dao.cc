// The set-list data-access objects.
#include "setlists/setlist_dao.h"

#include <nlohmann/json.hpp>

#include "chordpro/music/transpose.h"
#include "chordpro/text_util.h"
#include "core/uuid.h"
#include "database/change_log.h"
#include "database/conditions.h"
#include "database/table_names.h"
#include "database/writes.h"

namespace qzv::setlists {

using database::ChangeLogDao;
using database::OutboxEntry;
using database::SqlValue;
using database::Where;
namespace entries = database::tables::setlist_songs;
namespace lists = database::tables::setlists;

namespace {

// Reads and writes the rows of set lists and their entries, and pairs the writes with outbox
// entries that describe the change. The free functions work on the connection they are given, so
// several can share one transaction; the two DAO classes wrap them, sending reads through run and
// writes through transaction. Deletion only stamps deleted_at, so reads of live rows filter on it,
// while the lookups by id that must also see removed rows do not. DAO methods that need the
// current time take it before the transaction starts and pass it down.
constexpr std::string_view kLiveEntryOrder = "\"position\" ASC";

// nextSetlistPositionOn spells out the same two conditions in its own SQL, so a change to what
// counts as a live entry has to be made in both places.
Where liveEntriesOf(const std::string& setlistId) {
  return Where::equals(entries::kSetlistId, setlistId) && Where{"deleted_at IS NULL", {}};
}

// Hands the row write and its outbox entry to runLogged as a pair. The callers' lambdas capture
// locals by reference, so the write has to run before the calling function returns; it must not be
// kept for later.
template <class F>
void logged(Connection& db, OutboxEntry entry, F write) {
  ChangeLogDao::runLogged(entry, write, db);
}

}  // namespace

// With 0 steps the stored key is returned exactly as it is, without going through the transposer.
std::optional<std::string> initialEntryKey(const Song& song) {
  if (!song.songKey || chordpro::isBlank(*song.songKey)) return std::nullopt;
  const int steps = static_cast<int>(song.transposeSteps);
  if (steps == 0) return *song.songKey;
  std::string key = chordpro::transposeChordText(*song.songKey, steps, *song.songKey);
  // A transposition that yields no text counts as having no key, so the caller gets none rather
  // than an empty string.
  if (key.empty()) return std::nullopt;
  return key;
}

// The upper bounds are inclusive: 16 characters give "s", 17 give "m", and 4097 give "xxl". Only
// an empty title gives "e"; one made of spaces is counted like any other.
std::string titleLengthClass(const std::string& title) {
  std::size_t n = 0;
  // In UTF-8 every continuation byte has the form 10xxxxxx, so counting the other bytes counts
  // code points. "é" stored as C3 A9 adds 1, not 2.
  for (unsigned char c : title)
    if ((c & 0xC0) != 0x80) ++n;
  if (n == 0) return "e";
  if (n <= 16) return "s";
  if (n <= 64) return "m";
  if (n <= 256) return "l";
  if (n <= 4096) return "xl";
  return "xxl";
}

// The one-off read, the watch and the copy all go through here, so they agree on which entries are
// live and on their order.
std::vector<SetlistSong> setlistSongRowsOn(Connection& db, const std::string& setlistId) {
  return database::select<SetlistSong>(db, liveEntriesOf(setlistId), kLiveEntryOrder);
}

// Gaps are not filled: live positions 0, 1 and 4 give 5. Call it in the same transaction as the
// insert that uses the result, or another insert can take the position in between.
std::int64_t nextSetlistPositionOn(Connection& db, const std::string& setlistId) {
  auto& s = db.cached("SELECT MAX(position) FROM setlist_songs WHERE setlist_id = ? AND deleted_at IS NULL");
  s.bind(1, std::string_view(setlistId));
  std::int64_t next = 0;
  // MAX over no rows still returns one row, holding NULL, so the null test is what leaves next at
  // 0 for a set list without live entries.
  if (s.step() && !s.columnIsNull(0)) next = s.columnInt(0) + 1;
  // The cached statement outlives this call and is still in the middle of its result after one
  // step; it must be reset before it can be bound again.
  s.reset();
  return next;
}

// A trashed set list gives none, just like an unknown id. softDeleteSetlist relies on this to
// answer false when the list is already in the trash.
std::optional<Setlist> getSetlistOn(Connection& db, const std::string& setlistId) {
  auto rows = database::select<Setlist>(db, Where::equals(lists::kId, setlistId) && Where{"deleted_at IS NULL", {}});
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<Setlist> findSetlistOn(Connection& db, const std::string& setlistId) {
  auto rows = database::select<Setlist>(db, Where::equals(lists::kId, setlistId));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// A removed entry comes back with its deletedAt set, so a caller that wants only live entries has
// to check that field.
std::optional<SetlistSong> getEntryOn(Connection& db, const std::string& entryId) {
  auto rows = database::select<SetlistSong>(db, Where::equals(entries::kId, entryId));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// The values should carry an id, since the outbox entry takes its row id from them and falls back
// to an empty one.
void insertSetlistSongRowOn(Connection& db, const SetlistSongsCompanion& values) {
  const std::string id = values.id.value().value_or("");
  logged(db, OutboxEntry{entries::kTable, id, "insert", database::changePayload(values), std::nullopt, "user"},
         [&](Connection& c) { database::insert(c, values); });
}

void insertSetlistRowOn(Connection& db, const SetlistsCompanion& values) {
  const std::string id = values.id.value().value_or("");
  logged(db, OutboxEntry{lists::kTable, id, "insert", database::changePayload(values), std::nullopt, "user"},
         [&](Connection& c) { database::insert(c, values); });
}

// The ids should be the complete live order of this set list. The update matches by entry id
// alone, and an entry left out keeps its old position, which may then equal a new one. For ids c,
// a, b the positions become c 0, a 1, b 2.
void reorderSetlistEntriesOn(Connection& db, const std::string& setlistId, const std::vector<std::string>& ids,
                             DateTime now) {
  if (ids.empty()) return;
  // The rows are updated directly rather than through logged, because the whole move is recorded
  // as one outbox entry and not one per row.
  auto& s = db.cached("UPDATE setlist_songs SET position = ?, updated_at = ?, sync_status = 'pending' WHERE id = ?");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    s.bind(1, static_cast<std::int64_t>(i)).bind(2, now.unixSeconds()).bind(3, std::string_view(ids[i]));
    s.run();
    s.reset();
  }
  // The position numbers are not sent; the order of ordered_ids carries them. The outbox entry
  // names the entries table but uses the set list's id as its row id.
  nlohmann::ordered_json payload{{"setlist_id", setlistId}, {"ordered_ids", ids}};
  ChangeLogDao::recordChangeOn(db, OutboxEntry{entries::kTable, setlistId, "reorder", payload.dump(), std::nullopt, "user"});
}

void deleteSetlistSongRowOn(Connection& db, const std::string& entryId, DateTime now) {
  auto entry = getEntryOn(db, entryId);
  if (!entry) return;
  // The lookup includes trashed set lists, so an entry removed from one is still recognised as
  // belonging to a band.
  auto list = findSetlistOn(db, entry->setlistId);
  std::optional<database::FieldNames> changed;
  // An empty band id counts as personal, the same as a null one, and leaves the changed fields
  // unset.
  if (list && list->bandId && !list->bandId->empty()) changed = database::FieldNames{"deleted_at"};
  SetlistSongsCompanion v;
  v.updatedAt = now;
  v.deletedAt = now;
  v.syncStatus = std::string("pending");
  logged(db, OutboxEntry{entries::kTable, entryId, "delete", database::idPayload(entryId), changed, "user"},
         [&](Connection& c) { database::update(c, v, Where::equals(entries::kId, entryId)); });
}

// The entry returns with the position it had before it was removed; the other entries are not
// shifted to make room.
void restoreSetlistSongRowOn(Connection& db, const std::string& entryId, DateTime now) {
  SetlistSongsCompanion v;
  v.updatedAt = now;
  // Assigning an empty optional makes the column present with NULL. Leaving the field unassigned
  // would keep the old deletion time.
  v.deletedAt = std::optional<DateTime>();
  v.syncStatus = std::string("pending");
  nlohmann::ordered_json payload{{"id", entryId}, {"deleted_at", nullptr}};
  logged(db,
         OutboxEntry{entries::kTable, entryId, "update", payload.dump(), database::FieldNames{"deleted_at"}, "user"},
         [&](Connection& c) { database::update(c, v, Where::equals(entries::kId, entryId)); });
}

// The sync status is not set here, unlike in the delete and restore functions; it is written only
// when the caller put it in the values.
void updateEntryOn(Connection& db, SetlistSongsCompanion values, DateTime now) {
  const std::string id = values.id.value().value_or("");
  // The stamp has to come before the payload is built, so that the outbox entry is made from the
  // same values as the row.
  values.updatedAt = now;
  const std::string payload = database::changePayload(values);
  SetlistSongsCompanion write = values;
  // The payload has already been taken with the id in it. A default field is an absent one, so the
  // id now serves only to find the row and is not among the columns written.
  write.id = SetlistSongsCompanion{}.id;
  logged(db, OutboxEntry{entries::kTable, id, "update", payload, database::changedFieldNames(payload), "user"},
         [&](Connection& c) { database::update(c, write, Where::equals(entries::kId, id)); });
}

void updateSetlistRowOn(Connection& db, SetlistsCompanion values, DateTime now) {
  const std::string id = values.id.value().value_or("");
  values.updatedAt = now;
  const std::string payload = database::changePayload(values);
  SetlistsCompanion write = values;
  write.id = SetlistsCompanion{}.id;
  logged(db, OutboxEntry{lists::kTable, id, "update", payload, database::changedFieldNames(payload), "user"},
         [&](Connection& c) { database::update(c, write, Where::equals(lists::kId, id)); });
}

// The entries are left untouched, so restoring the set list brings back those that were live when
// it was trashed. There is no check that the list exists; softDeleteSetlist makes it first.
void deleteSetlistRowOn(Connection& db, const std::string& setlistId, DateTime now) {
  auto list = findSetlistOn(db, setlistId);
  std::optional<database::FieldNames> changed;
  if (list && list->bandId && !list->bandId->empty()) changed = database::FieldNames{"deleted_at"};
  SetlistsCompanion v;
  v.updatedAt = now;
  v.deletedAt = now;
  v.syncStatus = std::string("pending");
  logged(db, OutboxEntry{lists::kTable, setlistId, "delete", database::idPayload(setlistId), changed, "user"},
         [&](Connection& c) { database::update(c, v, Where::equals(lists::kId, setlistId)); });
}

// The archive time is separate from now, so it can differ from the modification time.
void setArchivedOn(Connection& db, const std::string& setlistId, std::optional<DateTime> archivedAt, DateTime now) {
  SetlistsCompanion v;
  v.updatedAt = now;
  v.archivedAt = archivedAt;
  v.syncStatus = std::string("pending");
  // The payload starts with null, which stands when the archive mark is being cleared, and gets
  // the ISO 8601 text only when there is a time.
  nlohmann::ordered_json payload{{"id", setlistId}, {"archived_at", nullptr}};
  if (archivedAt) payload["archived_at"] = archivedAt->toIso8601();
  logged(db,
         OutboxEntry{lists::kTable, setlistId, "update", payload.dump(), database::FieldNames{"archived_at"}, "user"},
         [&](Connection& c) { database::update(c, v, Where::equals(lists::kId, setlistId)); });
}

void copySetlistEntriesOn(Connection& db, const std::string& fromId, const std::string& toId,
                          const std::optional<std::string>& owner, DateTime now) {
  // The rows are read into a vector before the first insert, so the new entries cannot extend the
  // loop. Positions are copied with their gaps, and entries already in the target are not moved.
  for (const auto& e : setlistSongRowsOn(db, fromId)) {
    SetlistSongsCompanion v;
    v.id = core::newUuid();
    v.setlistId = toId;
    v.songId = e.songId;
    v.position = e.position;
    v.keyOverride = e.keyOverride;
    v.notes = e.notes;
    v.createdAt = now;
    v.updatedAt = now;
    // Without an owner the column stays absent from the insert instead of being written as NULL.
    if (owner) v.ownerId = *owner;
    insertSetlistSongRowOn(db, v);
  }
}

// Entries that were removed one by one before the set list was trashed stay removed.
void restoreSetlistRowOn(Connection& db, const std::string& setlistId, DateTime now) {
  SetlistsCompanion v;
  v.updatedAt = now;
  v.deletedAt = std::optional<DateTime>();
  v.syncStatus = std::string("pending");
  nlohmann::ordered_json payload{{"id", setlistId}, {"deleted_at", nullptr}};
  logged(db,
         OutboxEntry{lists::kTable, setlistId, "update", payload.dump(), database::FieldNames{"deleted_at"}, "user"},
         [&](Connection& c) { database::update(c, v, Where::equals(lists::kId, setlistId)); });
}

// ---- SetlistsDao

core::Task<std::optional<Setlist>> SetlistsDao::getSetlist(std::string id) {
  co_return co_await database_.run([id](Connection& db) { return getSetlistOn(db, id); });
}

core::Task<void> SetlistsDao::insertSetlistRow(SetlistsCompanion values) {
  co_await database_.transaction([values](Connection& db) { insertSetlistRowOn(db, values); });
}

core::Task<void> SetlistsDao::updateSetlistRow(SetlistsCompanion values) {
  // Taking the time here means that waiting for the database does not shift the stamp.
  const DateTime now = DateTime::now();
  co_await database_.transaction([values, now](Connection& db) { updateSetlistRowOn(db, values, now); });
}

core::Task<bool> SetlistsDao::softDeleteSetlist(std::string id) {
  const DateTime now = DateTime::now();
  // The check and the delete share one transaction, so no other write can trash the list between
  // them.
  co_return co_await database_.transaction([id, now](Connection& db) {
    if (!getSetlistOn(db, id)) return false;
    deleteSetlistRowOn(db, id, now);
    return true;
  });
}

core::Task<void> SetlistsDao::restoreSetlist(std::string id) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([id, now](Connection& db) { restoreSetlistRowOn(db, id, now); });
}

std::shared_ptr<database::WatchedQuery<std::vector<Setlist>>> SetlistsDao::watchSetlists() {
  return database_.watch<std::vector<Setlist>>({lists::kTable}, [](Connection& db) {
    // NOCASE folds only ASCII letters in SQLite. The id settles equal titles, which keeps the
    // order stable between runs of the query.
    return database::select<Setlist>(db, Where{"deleted_at IS NULL", {}}, "\"title\" COLLATE NOCASE ASC, \"id\" ASC");
  });
}

std::shared_ptr<database::WatchedQuery<std::vector<Setlist>>> SetlistsDao::watchTrashedSetlists() {
  return database_.watch<std::vector<Setlist>>({lists::kTable}, [](Connection& db) {
    return database::select<Setlist>(db, database::conditions::trashedSetlists(), database::conditions::kTrashOrder);
  });
}

// ---- SetlistSongsDao

core::Task<std::vector<SetlistSong>> SetlistSongsDao::setlistSongRows(std::string setlistId) {
  co_return co_await database_.run([setlistId](Connection& db) { return setlistSongRowsOn(db, setlistId); });
}

std::shared_ptr<database::WatchedQuery<std::vector<SetlistSong>>> SetlistSongsDao::watchSetlistSongRows(
    std::string setlistId) {
  return database_.watch<std::vector<SetlistSong>>(
      {entries::kTable}, [setlistId](Connection& db) { return setlistSongRowsOn(db, setlistId); });
}

core::Task<std::int64_t> SetlistSongsDao::nextSetlistPosition(std::string setlistId) {
  // This read is a transaction of its own at most, so the number can be out of date by the time of
  // a later insert. Code that inserts should use nextSetlistPositionOn inside its transaction.
  co_return co_await database_.run([setlistId](Connection& db) { return nextSetlistPositionOn(db, setlistId); });
}

core::Task<std::optional<SetlistSong>> SetlistSongsDao::getEntry(std::string entryId) {
  co_return co_await database_.run([entryId](Connection& db) { return getEntryOn(db, entryId); });
}

core::Task<void> SetlistSongsDao::insertSetlistSongRow(SetlistSongsCompanion values) {
  co_await database_.transaction([values](Connection& db) { insertSetlistSongRowOn(db, values); });
}

core::Task<void> SetlistSongsDao::deleteSetlistSongRows(std::string entryId) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([entryId, now](Connection& db) { deleteSetlistSongRowOn(db, entryId, now); });
}

core::Task<void> SetlistSongsDao::restoreSetlistSongRow(std::string entryId) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([entryId, now](Connection& db) { restoreSetlistSongRowOn(db, entryId, now); });
}

core::Task<void> SetlistSongsDao::reorderSetlistEntries(std::string setlistId, std::vector<std::string> ids) {
  // Returning here avoids opening a transaction that would do nothing.
  if (ids.empty()) co_return;
  const DateTime now = DateTime::now();
  co_await database_.transaction(
      [setlistId, ids, now](Connection& db) { reorderSetlistEntriesOn(db, setlistId, ids, now); });
}

core::Task<void> SetlistSongsDao::updateEntry(SetlistSongsCompanion values) {
  const DateTime now = DateTime::now();
  co_await database_.transaction([values, now](Connection& db) { updateEntryOn(db, values, now); });
}

core::Task<void> SetlistSongsDao::updateById(std::string entryId, SetlistSongsCompanion values) {
  // The separate id replaces whatever id the values already carried.
  values.id = entryId;
  co_await updateEntry(std::move(values));
}

}  // namespace qzv::setlists
