// The songs data-access object and the song row rules it applies.
#include "library/song_rows.h"

#include <nlohmann/json.hpp>
#include <memory>
#include <stdexcept>

#include "core/errors.h"
#include "database/change_log.h"
#include "database/table_names.h"

namespace qzv::library {

using database::Connection;
using database::DateTime;
using database::SqlValue;
using database::Value;
using database::Where;
namespace songs = database::tables::songs;

namespace {

// Reads song rows, compares them with partial value sets and writes changes together with their
// outbox entries. A value set's slot is absent, null or filled; absent slots stay out of
// comparisons and payloads, so a save touches just what it was given. saveSong loads the live row,
// lets contentChanged decide about the timestamps and hands over to writeSongRow, which also
// serves the non-local writes of storeRowWrite. The static functions work directly on a connection
// the caller already holds, while the others queue jobs on the database.
template <class T>
std::optional<SqlValue> slotValue(const Value<T>& slot) {
  if (!slot.present()) return std::nullopt;
  if (!slot.value()) return SqlValue();
  return SqlValue(*slot.value());
}

template <class T>
SqlValue fieldValue(const std::optional<T>& v) {
  return v ? SqlValue(*v) : SqlValue();
}

// Any column not tested here falls through to capo, so it must be called with content columns
// alone. contentChanged calls contentSlot first, which throws for an unmapped name.
SqlValue rowContent(const Song& row, std::string_view column) {
  if (column == songs::kTitle) return SqlValue(row.title);
  if (column == songs::kArtist) return SqlValue(row.artist);
  if (column == songs::kAlbum) return fieldValue(row.album);
  if (column == songs::kChordproText) return fieldValue(row.chordproText);
  if (column == songs::kTempo) return fieldValue(row.tempo);
  if (column == songs::kSongKey) return fieldValue(row.songKey);
  return fieldValue(row.capo);
}

std::vector<std::string> idsWhere(Connection& db, const char* sql, const std::string& songId) {
  std::vector<std::string> ids;
  for (const auto& row : db.query(sql, {SqlValue(songId)})) ids.push_back(row.entries().front().second.text());
  return ids;
}

// The result refers into `values`. Callers that later move the value set into a job copy the id
// first.
const std::string& idOf(const SongsCompanion& values, const char* missing) {
  if (!values.id.present() || !values.id.value()) throw core::StateError(missing);
  return *values.id.value();
}

}  // namespace

Where liveRowsForOwner(const std::optional<std::string>& ownerId) {
  Where where{"deleted_at IS NULL", {}};
  // The inner parentheses matter: AND binds tighter than OR, so without them a deleted row of this
  // owner would pass the filter.
  if (ownerId) where = where && Where{"(owner_id IS NULL OR owner_id = ?)", {SqlValue(*ownerId)}};
  return where;
}

std::optional<SqlValue> contentSlot(const SongsCompanion& v, std::string_view column) {
  if (column == songs::kTitle) return slotValue(v.title);
  if (column == songs::kArtist) return slotValue(v.artist);
  if (column == songs::kAlbum) return slotValue(v.album);
  if (column == songs::kChordproText) return slotValue(v.chordproText);
  if (column == songs::kTempo) return slotValue(v.tempo);
  if (column == songs::kSongKey) return slotValue(v.songKey);
  if (column == songs::kCapo) return slotValue(v.capo);
  throw std::invalid_argument(std::string(column) + ": no songs column mapped");
}

bool contentChanged(const Song& row, const SongsCompanion& values) {
  for (auto column : kSongContentColumns) {
    const auto slot = contentSlot(values, column);
    // An absent slot is skipped, and a present one counts only when it differs. With tempo 120 in
    // the row, a slot of 120 changes nothing, while 125 returns true at once.
    if (slot && !(*slot == rowContent(row, column))) return true;
  }
  return false;
}

core::Task<std::optional<Song>> SongsDao::findById(std::string id) {
  co_return co_await database_.run([id](Connection& db) -> std::optional<Song> {
    auto rows = select<Song>(db, Where::equals(songs::kId, id) && Where{"deleted_at IS NULL", {}}, {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

core::Task<std::optional<Song>> SongsDao::loadById(std::string id) {
  co_return co_await database_.run([id](Connection& db) -> std::optional<Song> {
    auto rows = select<Song>(db, Where::equals(songs::kId, id), {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

core::Task<bool> SongsDao::isSongTitleTaken(std::string title) {
  co_return co_await database_.run([title](Connection& db) {
    return db.queryValue("SELECT 1 FROM songs WHERE title = ? LIMIT 1", {SqlValue(title)}).has_value();
  });
}

core::Task<std::vector<std::string>> SongsDao::liveIdsOf(std::vector<std::string> ids,
                                                         std::optional<std::string> ownerId) {
  // The ids come back in the database's order, not the caller's, and an id given twice appears
  // once.
  co_return co_await database_.run([ids, ownerId](Connection& db) {
    std::vector<SqlValue> values(ids.begin(), ids.end());
    const Where where = Where::in(songs::kId, std::move(values)) && liveRowsForOwner(ownerId);
    std::vector<std::string> out;
    for (const auto& row : db.query("SELECT id FROM songs WHERE " + where.sql, where.args))
      out.push_back(row.entries().front().second.text());
    return out;
  });
}

// Not a coroutine: its frame would hold another copy of the value set. The checked columns are
// what the job takes along.
core::Task<void> SongsDao::insertSongRow(SongsCompanion values) {
  const std::string& id = idOf(values, "a new song needs an id");
  // Filled in before the payload is built, so the row and its outbox entry carry the same time. A
  // slot that is present as null counts as given and stays null.
  if (!values.contentModifiedAt.present()) {
    values.contentModifiedAt = values.updatedAt.present() && values.updatedAt.value() ? *values.updatedAt.value()
                                                                                       : DateTime::now();
  }
  database::OutboxEntry entry{std::string(songs::kTable), id, "insert", songChangePayload(values), std::nullopt, "user"};
  return database::ChangeLogDao(database_).loggedRowWrite(
      std::move(entry), [columns = database::insertedColumns(values)](Connection& db) {
        database::insertColumns(db, SongsCompanion::table(), columns);
      });
}

void SongsDao::insertSongRowOn(Connection& db, SongsCompanion values, DateTime now) {
  const std::string id = idOf(values, "a new song needs an id");
  if (!values.contentModifiedAt.present()) {
    values.contentModifiedAt = values.updatedAt.present() && values.updatedAt.value() ? *values.updatedAt.value() : now;
  }
  database::OutboxEntry entry{std::string(songs::kTable), id, "insert", songChangePayload(values), std::nullopt, "user"};
  // Capturing by reference works because the write runs within this call, on the caller's
  // connection, while `values` is still alive.
  auto write = [&values](Connection& c) { insert(c, values); };
  database::ChangeLogDao::runLogged(entry, write, db);
}

core::Task<std::int64_t> SongsDao::writeSongRow(SongsCompanion values, bool stampTimes, std::string origin) {
  const std::string id = idOf(values, "a song update needs an id");
  if (stampTimes) {
    const DateTime now = DateTime::now();
    values.updatedAt = now;
    values.contentModifiedAt = now;
  }
  values.syncStatus = std::string("pending");
  auto payload = database::changePayloadJson(values);
  const std::string text = database::payloadText(payload);
  // The changed field names are taken from the text before "__text_base" joins the payload, so
  // that key is not reported as a changed column.
  database::OutboxEntry entry{songs::kTable, id, "update", text, database::changedFieldNames(text), std::move(origin)};
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedRowWrite(
      std::move(entry),
      [values = std::move(values), payload = std::move(payload), id](Connection& db, database::OutboxEntry& entry) mutable {
        if (values.chordproText.present()) {
          // The text this write replaces: the sync engine's common base for its three-way merge.
          const auto base = db.queryValue("SELECT chordpro_text FROM songs WHERE id = ?", {SqlValue(id)});
          payload["__text_base"] = base && base->isText() ? nlohmann::ordered_json(base->text()) : nullptr;
          entry.payload = database::payloadText(payload);
        }
        return update(db, values, Where::equals(songs::kId, id));
      });
}

core::Task<void> SongsDao::storeRowWrite(SongRowWrite write) {
  // Non-local writes end here, and their row count is dropped. What follows updates the row
  // without an outbox entry.
  if (!write.localOnly) {
    co_await writeSongRow(std::move(write.values), write.stamp, std::move(write.origin));
    co_return;
  }
  const std::string id = idOf(write.values, "a song update needs an id");
  // A local correction is not a change to send: the row keeps its sync status.
  write.values.syncStatus = database::Value<std::string>();
  if (write.stamp) {
    const DateTime now = DateTime::now();
    write.values.updatedAt = now;
    write.values.contentModifiedAt = now;
  }
  co_await database_.run([values = std::move(write.values), id](Connection& db) {
    update(db, values, Where::equals(songs::kId, id));
  });
}

core::Task<SongSaveResult> SongsDao::saveSong(SongsCompanion values, bool bumpTimestamps) {
  SongSaveResult result;
  // A missing id is not refused here: the lookup runs with an empty string, then writeSongRow
  // throws before it writes.
  const std::string id = values.id.present() && values.id.value() ? *values.id.value() : std::string();
  result.before = co_await findById(id);
  // Without a live row this stays false, so no times are stamped. The write still goes ahead by id
  // alone, so a soft-deleted row can be changed: `before` is then empty while rowsChanged is 1.
  result.contentChanged = result.before && contentChanged(*result.before, values);
  // The comparison has to come first, as the value set is moved away here. A save that changes
  // only the rating keeps both times as given, but still marks the row pending and queues an
  // update.
  result.rowsChanged = co_await writeSongRow(std::move(values), bumpTimestamps && result.contentChanged);
  co_return result;
}

bool SongsDao::hardDeleteSongCascade(Connection& db, const std::string& songId) {
  namespace tables = database::tables;
  // The ids are collected before anything is deleted, because queued changes are discarded by row
  // id and the dependent rows can no longer be found by song once they are gone.
  const auto tags = idsWhere(db, "SELECT id FROM song_tags WHERE song_id = ?", songId);
  const auto entries = idsWhere(db, "SELECT id FROM setlist_songs WHERE song_id = ?", songId);
  const auto notes = idsWhere(db, "SELECT id FROM song_sticky_notes WHERE song_id = ?", songId);
  database::discardQueuedChanges(db, songs::kTable, {songId});
  database::discardQueuedChanges(db, tables::song_tags::kTable, tags);
  database::discardQueuedChanges(db, tables::setlist_songs::kTable, entries);
  database::discardQueuedChanges(db, tables::song_sticky_notes::kTable, notes);
  for (const char* sql : {"DELETE FROM song_tags WHERE song_id = ?", "DELETE FROM setlist_songs WHERE song_id = ?",
                          "DELETE FROM song_sticky_notes WHERE song_id = ?"})
    db.execute(sql, {SqlValue(songId)});
  // Dependent rows go first, then the song. The result looks at this last statement alone:
  // leftover tags of a song that no longer exists are removed, yet the answer is false.
  return db.execute("DELETE FROM songs WHERE id = ?", {SqlValue(songId)}) > 0;
}

}  // namespace qzv::library
