// The songs data-access object's writes of a song's life in the library: the existence test and
// prepared batches, trash, restore, purge, archive, and the bulk writes over many songs.
#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"
#include "core/uuid.h"
#include "database/change_log.h"
#include "database/conditions.h"
#include "database/table_names.h"
#include "library/song_rows.h"

namespace qzv::library {

using database::Connection;
using database::DateTime;
using database::OutboxEntry;
using database::payloadText;
using database::SqlValue;
using database::Where;
namespace songs = database::tables::songs;
using Json = nlohmann::ordered_json;

namespace {

// Matches on the id alone, whether the song is trashed, archived or neither, so a caller that
// cares about the state must add its own condition, as purgeTrashedSong does.
Where byId(const std::string& id) { return Where::equals(songs::kId, id); }

// The remote location of a sheet attachment: "remote" must hold non-empty "bucket" and "object".
std::optional<std::pair<std::string, std::string>> remoteAttachment(const std::optional<std::string>& json) {
  // Each failed test below ends in an empty result, so malformed or partial attachment data counts
  // as having no remote copy. For example, {"remote":{"bucket":"b","object":"o"}} gives the pair
  // (b, o), while an empty "object" gives nothing.
  if (!json) return std::nullopt;
  const auto doc = core::parseOutsidePlainJson(*json);
  if (!doc.is_object()) return std::nullopt;
  const auto remote = doc.find("remote");
  if (remote == doc.end() || !remote->is_object()) return std::nullopt;
  const auto bucket = remote->find("bucket");
  const auto object = remote->find("object");
  // Both iterators are compared with end() before they are dereferenced, and the string type is
  // settled here because get<std::string>() throws on a value of another type.
  if (bucket == remote->end() || object == remote->end() || !bucket->is_string() || !object->is_string())
    return std::nullopt;
  if (bucket->get<std::string>().empty() || object->get<std::string>().empty()) return std::nullopt;
  return std::make_pair(bucket->get<std::string>(), object->get<std::string>());
}

// Base for the single-song and by-id writes: it sets the change time and marks the row as pending
// for sync. The caller then adds the one column it is changing; fields left unset stay out of the
// update.
SongsCompanion pendingAt(DateTime now) {
  SongsCompanion v;
  v.updatedAt = now;
  v.syncStatus = std::string("pending");
  return v;
}

// Pairs the name logged for a bulk action with the column it changes and the SQL test a row must
// pass. The condition is joined to the id list with no arguments of its own, so it must be
// constant text without placeholders.
struct BulkRule {
  const char* operation;
  const char* column;
  const char* condition;
};

// The trash and archive conditions leave out rows already in the wanted state, so those are
// neither stamped again nor listed in the log entry. The archive actions and the rating also skip
// trashed songs. Setting a rating does not compare the old value, so a song that already has that
// rating is written again.
BulkRule bulkRule(BulkSongAction action) {
  switch (action) {
    case BulkSongAction::softDelete:
      return {"bulk_soft_delete_by_ids", "deleted_at", "deleted_at IS NULL"};
    case BulkSongAction::restore:
      return {"bulk_restore_by_ids", "deleted_at", "deleted_at IS NOT NULL"};
    case BulkSongAction::archive:
      return {"bulk_archive_by_ids", "archived_at", "deleted_at IS NULL AND archived_at IS NULL"};
    case BulkSongAction::unarchive:
      return {"bulk_unarchive_by_ids", "archived_at", "deleted_at IS NULL AND archived_at IS NOT NULL"};
    case BulkSongAction::setRating:
      return {"bulk_set_rating_by_ids", "rating", "deleted_at IS NULL"};
  }
  return {"", "", ""};
}

// Only the condition text is joined into the SQL; its values travel as bound arguments. The query
// selects a single column, so the first entry of each row is the id.
std::vector<std::string> selectIds(Connection& db, const Where& where) {
  std::vector<std::string> ids;
  for (const auto& row : db.query("SELECT id FROM songs WHERE " + where.sql, where.args))
    ids.push_back(row.entries().front().second.text());
  return ids;
}

// Callers return early on an empty id list, so this is not asked to build a condition over no ids.
Where idsIn(const std::vector<std::string>& ids) {
  return Where::in(songs::kId, std::vector<SqlValue>(ids.begin(), ids.end()));
}

// {"ids": [...], "count": n}
Json bulkPayload(const std::vector<std::string>& ids) {
  Json payload;
  payload["ids"] = ids;
  payload["count"] = ids.size();
  return payload;
}

// One entry stands for many songs, so it carries the shared bulk record id instead of a song's id.
// The "{}" payload is a placeholder that the caller must replace once the affected ids are known.
OutboxEntry bulkEntry(const char* operation, const char* column) {
  return OutboxEntry{std::string(songs::kTable), std::string(database::kBulkRecordId), operation, "{}",
                     database::FieldNames{column}, "user"};
}

// Rewrites the display settings of `rows` one by one; gives the ids written.
std::vector<std::string> rewriteSettings(Connection& db, const std::vector<Song>& rows,
                                         const DisplaySettingsRewrite& rewrite, DateTime now) {
  std::vector<std::string> written;
  // One prepared statement for every row (the value check of a settings text has nothing to refuse).
  database::Statement& statement =
      db.cached("UPDATE songs SET display_settings = ?, updated_at = ?, sync_status = 'pending' WHERE id = ?");
  // A rewrite that returns nothing leaves its row untouched: no new change time, no pending
  // status, and no place in the returned ids. The statement is shared by the whole loop, so it is
  // reset after each step before the next row's values are bound.
  for (const auto& row : rows) {
    auto settings = rewrite(row);
    if (!settings) continue;
    statement.bind(1, std::string_view(*settings)).bind(2, now.unixSeconds()).bind(3, std::string_view(row.id));
    statement.step();
    statement.reset();
    written.push_back(row.id);
  }
  return written;
}

// One transaction: the rows `where` selects are rewritten, with one bulk entry for those written.
core::Task<std::int64_t> rewriteInOneEntry(database::LibraryDatabase& database, Where where, const char* operation,
                                           std::function<bool(const Song&)> keep, DisplaySettingsRewrite rewrite) {
  // The time is taken once, so all rows of one call share the same updated_at. The lambda copies
  // the condition, filter and rewrite, so it does not depend on the coroutine's parameters.
  const DateTime now = DateTime::now();
  co_return co_await database.transaction([=](Connection& db) -> std::int64_t {
    // Rows are collected in full before the first update, so no write happens while the selection
    // is still being read. An empty `keep` accepts every selected row.
    std::vector<Song> rows;
    for (auto& row : database::select<Song>(db, where))
      if (!keep || keep(row)) rows.push_back(std::move(row));
    const auto written = rewriteSettings(db, rows, rewrite, now);
    // The entry lists the rows written, not those selected. If 5 rows are selected, `keep` passes
    // 4 and the rewrite declines 1, the payload has 3 ids with count 3, and 3 is returned. With
    // nothing written, no entry is recorded.
    if (!written.empty()) {
      OutboxEntry entry = bulkEntry(operation, "display_settings");
      entry.payload = payloadText(bulkPayload(written));
      database::ChangeLogDao::recordChangeOn(db, entry);
    }
    return static_cast<std::int64_t>(written.size());
  });
}

}  // namespace

// Takes a connection so that it can run inside a caller's open transaction and see that
// transaction's own writes. Archived songs count as existing; trashed ones do not, so a song in
// the trash does not block adding it again.
bool SongsDao::songExistsByTitleAndArtistOn(Connection& db, const std::string& title, const std::string& artist) {
  return db
      .queryValue("SELECT 1 FROM songs WHERE title = ? AND artist = ? AND deleted_at IS NULL LIMIT 1",
                  {SqlValue(title), SqlValue(artist)})
      .has_value();
}

core::Task<std::optional<std::string>> SongsDao::findMatchingSong(std::string artist,
                                                                  std::optional<std::string> chordProText,
                                                                  std::string title) {
  co_return co_await database_.run([artist, chordProText, title](Connection& db) -> std::optional<std::string> {
    // In SQL, a comparison with NULL by "=" is never true, so a missing text needs its own IS NULL
    // form. That form has no placeholder, which is why the third argument is added only when there
    // is a text.
    const std::string textCondition = chordProText ? "chordpro_text = ?" : "chordpro_text IS NULL";
    // The arguments follow the order of the placeholders, title first, although this method takes
    // the artist first.
    std::vector<SqlValue> args{SqlValue(title), SqlValue(artist)};
    if (chordProText) args.emplace_back(*chordProText);
    const auto id = db.queryValue(
        "SELECT id FROM songs WHERE title = ? AND artist = ? AND " + textCondition + " AND deleted_at IS NULL LIMIT 1", args);
    if (!id || !id->isText()) return std::nullopt;
    return id->text();
  });
}

core::Task<bool> SongsDao::songExistsByTitleAndArtist(std::string title, std::string artist) {
  co_return co_await database_.run(
      [title, artist](Connection& db) { return songExistsByTitleAndArtistOn(db, title, artist); });
}

core::Task<PreparedSongsResult> SongsDao::insertPreparedSongs(std::vector<PreparedSong> batch) {
  const DateTime now = DateTime::now();
  co_return co_await database_.transaction([batch = std::move(batch), now](Connection& db) {
    PreparedSongsResult result;
    for (const auto& song : batch) {
      // The test runs on the same connection as the inserts, so it also catches repeats within the
      // batch. Given songs A, B, A and a library with neither, A and B are inserted and the second
      // A is counted as already present: inserted is 2, alreadyPresent is 1, and firstInsertedId
      // is the id of the first A.
      if (songExistsByTitleAndArtistOn(db, song.title, song.artist)) {
        ++result.alreadyPresent;
        continue;
      }
      insertSongRowOn(db, song.values, now);
      ++result.inserted;
      // The reported id comes from the prepared song while the row is written from its values, so
      // whoever prepares the batch must keep the two in agreement.
      if (!result.firstInsertedId) result.firstInsertedId = song.id;
    }
    return result;
  });
}

core::Task<bool> SongsDao::softDeleteSong(std::string id) {
  SongsCompanion v = pendingAt(DateTime::now());
  // Reuses the change time, so deleted_at and updated_at are equal. The write yields false when no
  // row has this id.
  v.deletedAt = *v.updatedAt.value();
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedWrite(songs::kTable, id, "delete", database::idPayload(id),
                                     [v, id](Connection& db) { return database::update(db, v, byId(id)) > 0; });
}

core::Task<bool> SongsDao::restoreSong(std::string id) {
  SongsCompanion v = pendingAt(DateTime::now());
  // An assigned empty optional writes NULL, unlike a field never assigned, which is left out of
  // the update. archived_at is not touched, so a song archived before it was trashed comes back
  // archived.
  v.deletedAt = std::optional<DateTime>();
  Json payload{{"id", id}, {"deleted_at", nullptr}};
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedWrite(
      songs::kTable, id, "update", payloadText(payload),
      [v, id](Connection& db) { return database::update(db, v, byId(id)) > 0; }, database::FieldNames{"deleted_at"});
}

core::Task<bool> SongsDao::purgeTrashedSong(std::string id) {
  co_return co_await database_.transaction([id](Connection& db) {
    // Only a song already in the trash can be purged; an unknown id or a live song ends with false
    // and no log entry.
    auto rows = database::select<Song>(db, byId(id) && Where{"deleted_at IS NOT NULL", {}}, {}, 1);
    if (rows.empty()) return false;
    const Song& row = rows.front();
    // The payload has to be built before the delete, since the owner and the attachment's location
    // are read from the row that is about to go. Both are optional and their keys are omitted when
    // absent.
    Json payload{{"id", id}};
    if (row.ownerId) payload["owner_id"] = *row.ownerId;
    if (const auto remote = remoteAttachment(row.attachmentJson)) {
      payload["attachment_bucket"] = remote->first;
      payload["attachment_object"] = remote->second;
    }
    if (!hardDeleteSongCascade(db, id)) return false;
    // Recorded on the transaction's own connection, so the removal and its log entry are committed
    // together.
    database::ChangeLogDao::recordChangeOn(
        db, OutboxEntry{std::string(songs::kTable), id, "hard_delete", payloadText(payload), std::nullopt, "user"});
    return true;
  });
}

core::Task<bool> SongsDao::archiveSong(std::string id) {
  // One reading of the clock serves archived_at, updated_at and the payload, so the row and the
  // log entry agree.
  const DateTime now = DateTime::now();
  SongsCompanion v = pendingAt(now);
  v.archivedAt = now;
  Json payload{{"id", id}, {"archived_at", now.toIso8601()}};
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedWrite(
      songs::kTable, id, "update", payloadText(payload),
      [v, id](Connection& db) { return database::update(db, v, byId(id)) > 0; }, database::FieldNames{"archived_at"});
}

core::Task<bool> SongsDao::unarchiveSong(std::string id) {
  SongsCompanion v = pendingAt(DateTime::now());
  // Writes NULL to archived_at, and the payload carries an explicit null for the same column.
  v.archivedAt = std::optional<DateTime>();
  Json payload{{"id", id}, {"archived_at", nullptr}};
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedWrite(
      songs::kTable, id, "update", payloadText(payload),
      [v, id](Connection& db) { return database::update(db, v, byId(id)) > 0; }, database::FieldNames{"archived_at"});
}

core::Task<std::int64_t> SongsDao::bulkWriteByIds(BulkSongAction action, std::vector<std::string> ids,
                                                  std::optional<std::int64_t> rating) {
  // Nothing to select, so no transaction is opened and no entry is prepared.
  if (ids.empty()) co_return 0;
  const DateTime now = DateTime::now();
  const BulkRule rule = bulkRule(action);
  SongsCompanion v = pendingAt(now);
  // Holds the payload keys beyond ids and count. Restore and unarchive add none, leaving it null,
  // and iterating a null JSON value yields no items.
  Json extra;
  switch (action) {
    case BulkSongAction::softDelete:
      v.deletedAt = now;
      extra["deleted_at"] = now.toIso8601();
      break;
    case BulkSongAction::restore:
      v.deletedAt = std::optional<DateTime>();
      break;
    case BulkSongAction::archive:
      v.archivedAt = now;
      extra["archived_at"] = now.toIso8601();
      break;
    case BulkSongAction::unarchive:
      v.archivedAt = std::optional<DateTime>();
      break;
    case BulkSongAction::setRating:
      // An empty rating clears the column and is logged as null. The `rating` argument is ignored
      // by the other actions.
      v.rating = rating;
      extra["rating"] = rating ? Json(*rating) : Json(nullptr);
      break;
  }
  const Where where = idsIn(ids) && Where{rule.condition, {}};
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedWrite(
      bulkEntry(rule.operation, rule.column), [v, where, extra](Connection& db, OutboxEntry& entry) -> std::int64_t {
        // The ids must be read before the update, because the update can make the rows stop
        // matching: a soft delete sets deleted_at, which its own condition requires to be NULL.
        // With ids a, b, c and b already trashed, the payload lists a and c with count 2, and 2
        // rows are updated.
        const auto matched = selectIds(db, where);
        if (matched.empty()) return 0;
        Json payload = bulkPayload(matched);
        for (const auto& [key, value] : extra.items()) payload[key] = value;
        entry.payload = payloadText(payload);
        return database::update(db, v, where);
      });
}

core::Task<std::int64_t> SongsDao::applyDisplaySettingsByIds(std::vector<std::string> ids,
                                                             DisplaySettingsRewrite rewrite) {
  // Trashed songs among the ids are skipped, and the empty filter passed below keeps all the
  // others.
  if (ids.empty()) co_return 0;
  co_return co_await rewriteInOneEntry(database_, idsIn(ids) && Where{"deleted_at IS NULL", {}},
                                       "bulk_apply_display_settings_by_ids", {}, std::move(rewrite));
}

core::Task<std::int64_t> SongsDao::applyInstrumentByFilter(std::set<std::string> excluded,
                                                           std::optional<std::set<std::string>> targets,
                                                           DisplaySettingsRewrite rewrite) {
  auto keep = [excluded = std::move(excluded), targets = std::move(targets)](const Song& row) {
    // Exclusion wins over targeting: targets {a, b} with excluded {b} leaves only a. Absent
    // targets mean all songs outside the trash, whereas an empty set of targets selects none.
    return (!targets || targets->count(row.id)) && !excluded.count(row.id);
  };
  co_return co_await rewriteInOneEntry(database_, Where{"deleted_at IS NULL", {}}, "bulk_apply_instrument",
                                       std::move(keep), std::move(rewrite));
}

core::Task<std::int64_t> SongsDao::applyLayoutToAll(std::set<std::string> excluded, DisplaySettingsRewrite rewrite) {
  auto keep = [excluded = std::move(excluded)](const Song& row) { return !excluded.count(row.id); };
  co_return co_await rewriteInOneEntry(database_, Where{"deleted_at IS NULL", {}}, "bulk_apply_layout",
                                       std::move(keep), std::move(rewrite));
}

core::Task<std::int64_t> SongsDao::resetDisplaySettingsAll(std::set<std::string> excluded,
                                                           DisplaySettingsRewrite rewrite) {
  auto keep = [excluded = std::move(excluded)](const Song& row) {
    // Songs with no stored settings are dropped before the rewrite is called, so a reset does not
    // mark them as changed or list them in the entry.
    return !excluded.count(row.id) && row.displaySettings && !row.displaySettings->empty();
  };
  co_return co_await rewriteInOneEntry(database_, Where{"deleted_at IS NULL", {}}, "bulk_reset_display_settings",
                                       std::move(keep), std::move(rewrite));
}

core::Task<std::int64_t> SongsDao::softDeleteArchived() {
  const DateTime now = DateTime::now();
  const Where where{"archived_at IS NOT NULL AND deleted_at IS NULL", {}};
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedWrite(
      bulkEntry("bulk_delete_archived", "deleted_at"), [now, where](Connection& db, OutboxEntry& entry) -> std::int64_t {
        // Read before the update for the same reason as in bulkWriteByIds: once deleted_at is set,
        // the condition no longer finds these rows.
        const auto matched = selectIds(db, where);
        if (matched.empty()) return 0;
        Json payload = bulkPayload(matched);
        payload["deleted_at"] = now.toIso8601();
        entry.payload = payloadText(payload);
        // archived_at is left as it is, so a song trashed this way and later restored is still
        // archived.
        SongsCompanion v;
        v.deletedAt = now;
        v.updatedAt = now;
        v.syncStatus = std::string("pending");
        return database::update(db, v, where);
      });
}

}  // namespace qzv::library
