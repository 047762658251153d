/*
 * Loads, compares, writes and deletes songs rows, keeping the sync change log in step with them.
 * Inserts and updates record a change for the row, while the hard delete clears the song's queued
 * changes instead. A save goes through findById, contentChanged and writeSongRow in that order,
 * because the comparison needs the row as it was before the update.
 */
#include "database/song_rows.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/errors.h"
#include "database/change_log.h"

namespace qzv::database {

namespace {

// Keeps the three states of a slot apart: absent gives no value, present but null gives an SQL
// NULL, and otherwise the value itself comes back. A slot set to null therefore still counts as a
// change against a row that holds something.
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

// The last return serves capo, so an unknown name would read as capo too. contentChanged asks
// contentSlot first, which throws on an unmapped name. A new content column needs a branch in both
// functions.
SqlValue rowContent(const Song& row, std::string_view column) {
  if (column == "title") return SqlValue(row.title);
  if (column == "artist") return SqlValue(row.artist);
  if (column == "album") return fieldValue(row.album);
  if (column == "chordpro_text") return fieldValue(row.chordproText);
  if (column == "tempo") return fieldValue(row.tempo);
  if (column == "song_key") return fieldValue(row.songKey);
  return fieldValue(row.capo);
}

std::vector<std::string> idsWhere(Connection& db, const char* sql, const std::string& songId) {
  std::vector<std::string> ids;
  for (const auto& row : db.query(sql, {SqlValue(songId)})) ids.push_back(row.entries().front().second.text());
  return ids;
}

}  // namespace

// Without an owner, only deletion is filtered and rows of all owners match. With one, rows that
// have no owner match too. The parentheses keep the OR together when it is joined to other
// conditions.
Where liveRowsForOwner(const std::optional<std::string>& ownerId) {
  Where where{"deleted_at IS NULL", {}};
  if (ownerId) where = where && Where{"(owner_id IS NULL OR owner_id = ?)", {SqlValue(*ownerId)}};
  return where;
}

std::optional<SqlValue> contentSlot(const SongsCompanion& v, std::string_view column) {
  if (column == "title") return slotValue(v.title);
  if (column == "artist") return slotValue(v.artist);
  if (column == "album") return slotValue(v.album);
  if (column == "chordpro_text") return slotValue(v.chordproText);
  if (column == "tempo") return slotValue(v.tempo);
  if (column == "song_key") return slotValue(v.songKey);
  if (column == "capo") return slotValue(v.capo);
  throw std::invalid_argument(std::string(column) + ": no songs column mapped");
}

// An absent slot is skipped. A tempo of 120 is unchanged by a slot of 120 or by no slot, and
// changed by a slot holding null.
bool contentChanged(const Song& row, const SongsCompanion& values) {
  for (auto column : kSongContentColumns) {
    const auto slot = contentSlot(values, column);
    if (slot && !(*slot == rowContent(row, column))) return true;
  }
  return false;
}

core::Task<std::optional<Song>> SongsDao::findById(std::string id) {
  co_return co_await database_.run([id](Connection& db) -> std::optional<Song> {
    auto rows = select<Song>(db, Where::equals("id", id) && Where{"deleted_at IS NULL", {}}, {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

// Finds soft-deleted rows as well, since it leaves out the deleted_at condition of findById.
core::Task<std::optional<Song>> SongsDao::loadById(std::string id) {
  co_return co_await database_.run([id](Connection& db) -> std::optional<Song> {
    auto rows = select<Song>(db, Where::equals("id", id), {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

core::Task<bool> SongsDao::songTitleTaken(std::string title) {
  co_return co_await database_.run([title](Connection& db) {
    return db.queryValue("SELECT 1 FROM songs WHERE title = ? LIMIT 1", {SqlValue(title)}).has_value();
  });
}

// Ids that are missing, soft-deleted or outside the owner filter drop out, and the result follows
// the query's order, not that of the given ids.
core::Task<std::vector<std::string>> SongsDao::liveIdsOf(std::vector<std::string> ids,
                                                         std::optional<std::string> ownerId) {
  co_return co_await database_.run([ids, ownerId](Connection& db) {
    std::vector<SqlValue> values(ids.begin(), ids.end());
    const Where where = Where::in("id", std::move(values)) && liveRowsForOwner(ownerId);
    std::vector<std::string> out;
    for (const auto& row : db.query("SELECT id FROM songs WHERE " + where.sql, where.args))
      out.push_back(row.entries().front().second.text());
    return out;
  });
}

core::Task<void> SongsDao::insertSongRow(SongsCompanion values) {
  if (!values.id.present() || !values.id.value()) throw core::StateError("a new song needs an id");
  // The content time falls back to a non-null updatedAt first and to the clock only after that.
  if (!values.contentModifiedAt.present()) {
    values.contentModifiedAt = values.updatedAt.present() && values.updatedAt.value() ? *values.updatedAt.value()
                                                                                       : DateTime::now();
  }
  const std::string id = *values.id.value();
  ChangeLogDao log(database_);
  co_await log.loggedWrite("songs", id, "insert", songChangePayload(values),
                           [values](Connection& db) { insert(db, values); });
}

core::Task<std::int64_t> SongsDao::writeSongRow(SongsCompanion values, bool stampTimes, std::string origin) {
  if (!values.id.present() || !values.id.value()) throw core::StateError("a song update needs an id");
  if (stampTimes) {
    const DateTime now = DateTime::now();
    values.updatedAt = now;
    values.contentModifiedAt = now;
  }
  values.syncStatus = std::string("pending");
  const std::string id = *values.id.value();
  co_return co_await database_.transaction([values, id, origin](Connection& db) -> std::int64_t {
    // Must be read before the update overwrites it. It stays empty when the write carries no text
    // or no row matches; a row whose text is NULL gives a present NULL, which goes out as JSON
    // null.
    std::optional<SqlValue> textBase;
    if (values.chordproText.present()) {
      textBase = db.queryValue("SELECT chordpro_text FROM songs WHERE id = ?", {SqlValue(id)});
    }
    const std::int64_t changed = update(db, values, Where::equals("id", id));
    if (changed == 0) return 0;  // no such song: nothing to tell the sync engine
    auto payload = nlohmann::ordered_json::parse(songChangePayload(values));
    if (textBase) payload["__text_base"] = textBase->isText() ? nlohmann::ordered_json(textBase->text()) : nullptr;
    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw here, after
    // the row was updated.
    const std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    ChangeLogDao::recordChangeOn(db, OutboxEntry{"songs", id, "update", text, changedFieldNames(text), origin});
    return changed;
  });
}

core::Task<SongSaveResult> SongsDao::saveSong(SongsCompanion values, bool bumpTimestamps) {
  SongSaveResult result;
  const std::string id = values.id.present() && values.id.value() ? *values.id.value() : std::string();
  result.before = co_await findById(id);
  // Without a live row there is nothing to compare, so this stays false and the times are not
  // stamped, yet writeSongRow still runs.
  result.contentChanged = result.before && contentChanged(*result.before, values);
  result.rowsChanged = co_await writeSongRow(std::move(values), bumpTimestamps && result.contentChanged);
  co_return result;
}

void discardQueuedChanges(Connection& db, std::string_view table, const std::vector<std::string>& recordIds) {
  for (const auto& id : recordIds) {
    db.execute("DELETE FROM sync_change_logs WHERE table_name = ? AND record_id = ? AND synced_at IS NULL",
               {SqlValue(table), SqlValue(id)});
    db.execute("DELETE FROM sync_dead_letter WHERE table_name = ? AND record_id = ?", {SqlValue(table), SqlValue(id)});
  }
}

bool SongsDao::hardDeleteSongCascade(Connection& db, const std::string& songId) {
  // The ids are collected first because the queue is keyed by record id, and the rows that supply
  // them are deleted below.
  const auto tags = idsWhere(db, "SELECT id FROM song_tags WHERE song_id = ?", songId);
  const auto entries = idsWhere(db, "SELECT id FROM setlist_songs WHERE song_id = ?", songId);
  const auto notes = idsWhere(db, "SELECT id FROM song_sticky_notes WHERE song_id = ?", songId);
  discardQueuedChanges(db, "songs", {songId});
  discardQueuedChanges(db, "song_tags", tags);
  discardQueuedChanges(db, "setlist_songs", entries);
  discardQueuedChanges(db, "song_sticky_notes", notes);
  for (const char* sql : {"DELETE FROM song_tags WHERE song_id = ?", "DELETE FROM setlist_songs WHERE song_id = ?",
                          "DELETE FROM song_sticky_notes WHERE song_id = ?"})
    db.execute(sql, {SqlValue(songId)});
  return db.execute("DELETE FROM songs WHERE id = ?", {SqlValue(songId)}) > 0;
}

}  // namespace qzv::database
