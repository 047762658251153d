// The library tables' bridges to the sync engine (see library_sync.h).
#include "library/library_sync.h"

#include <stdexcept>

#include "chordpro/sealed_text.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/row_decryption.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "diagnostics/log.h"

namespace qzv::library {

using cloud::PushContext;
using cloud::Repair;
using cloud::SyncedTableRules;
using database::Connection;
using database::SqlValue;

namespace {

bool isSheetSongRow(std::string_view table, const core::Json& row) {
  return table == "songs" && cloud::rowTextAt(row, "song_content_kind") == "sheet";
}

}  // namespace

SongsSync::SongsSync(SheetUpload uploadSheet) : uploadSheet_(std::move(uploadSheet)) {
  if (!uploadSheet_) throw std::invalid_argument("the songs' sync needs the sheet upload");
}

std::span<const SyncedTableRules> SongsSync::tables() const {
  static const std::vector<SyncedTableRules> tables{
      {.name = "genres", .sealedColumns = {"name"}},
      {.name = "tags", .sealedColumns = {"name"}},
      {.name = "songs",
       .mergedTextColumn = "chordpro_text",
       .sealedColumns = {"title", "artist", "album", "chordpro_text", "notes", "display_settings", "playback_settings",
                         "attachment_json"},
       // A cut-off sealed artist reads as no artist (the column takes no null), an album as none.
       .mirroredSealedColumns = {{"artist", ""}, {"album", nullptr}},
       .seedsWithheldLedger = true,
       .purgeTouches = {"songs", "song_tags", "setlist_songs", "song_sticky_notes"},
       .purgeRemovesAttachmentFolder = true},
      // A song's tag goes after its song, and with it when the song is gone.
      {.name = "song_tags",
       .parents = {{.column = "song_id", .table = "songs", .constraint = "song_tags_song_id_fkey",
                    .childGoesWithParent = true, .liveParentOnly = true}}},
  };
  return tables;
}

bool SongsSync::purgeRowOn(cloud::PurgeContext& context, std::string_view table, const std::string& id) const {
  return table == "songs" && context.songs.hardDeleteSongCascade(context.db, id);
}

core::Task<std::optional<std::set<std::string>>> SongsSync::rowsKeptByResync(cloud::BackendClient& client,
                                                                             std::string_view table,
                                                                             const std::string& userId) {
  if (table != "songs") co_return std::set<std::string>{};
  std::set<std::string> shared;
  std::exception_ptr failure;
  try {
    std::optional<std::string> after;
    for (;;) {
      auto query = client.from("band_songs").select("id,song_id").eq("owner_id", userId);
      if (after) query.gt("id", *after);
      const auto page = co_await query.order("id").limit(1000).execute();
      if (!page.is_array() || page.empty()) break;
      for (const auto& row : page) {
        if (row.contains("song_id") && row["song_id"].is_string()) shared.insert(row["song_id"].get<std::string>());
        if (row.contains("id") && row["id"].is_string()) after = row["id"].get<std::string>();
      }
      if (page.size() < 1000) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logToChannel("sync", "restoreResync: band-shared songs unknown, keeping all", failure);
    co_return std::nullopt;
  }
  co_return shared;
}

core::Task<void> SongsSync::beforeHardDelete(PushContext& context, const database::SyncChangeLog& entry,
                                             const core::Json& payload) {
  if (entry.targetTable != "songs") co_return;
  const auto bucket = cloud::rowTextAt(payload, "attachment_bucket");
  const auto object = cloud::rowTextAt(payload, "attachment_object");
  if (!bucket || !object || object->empty()) co_return;
  co_await context.client.storage(*bucket).remove({*object});
  diagnostics::logBasic("attachment", "blob removed with hard_delete", {{"song", entry.recordId}});
}

core::Task<int> SongsSync::healMirroredRows(database::LibraryDatabase& database, std::string_view table,
                                            const std::map<std::string, std::set<std::string>>& idsByColumn) {
  if (table != "songs") co_return 0;
  const auto idsOf = [&](const char* column) {
    const auto it = idsByColumn.find(column);
    return it == idsByColumn.end() ? std::set<std::string>{} : it->second;
  };
  const auto artist = idsOf("artist"), album = idsOf("album");
  std::set<std::string> ids(artist.begin(), artist.end());
  ids.insert(album.begin(), album.end());
  co_return co_await database.transaction([ids, artist, album](Connection& db) {
    int count = 0;
    for (const auto& id : ids) {
      std::string set = "sync_status = 'pending'";
      core::Json payload = core::Json::object();
      payload["id"] = id;
      database::FieldNames fields;
      if (artist.count(id) > 0) {
        set += ", artist = ''";
        payload["artist"] = "";
        fields.insert("artist");
      }
      if (album.count(id) > 0) {
        set += ", album = NULL";
        payload["album"] = nullptr;
        fields.insert("album");
      }
      if (db.execute("UPDATE songs SET " + set + " WHERE id = ? AND deleted_at IS NULL", {SqlValue(id)}) == 0) continue;
      database::ChangeLogDao::recordChangeOn(db, {"songs", id, "update", payload.dump(), fields, "user"});
      ++count;
    }
    return count;
  });
}

core::Task<int> SongsSync::scrubUnreadableFields(database::LibraryDatabase& database, const cloud::e2ee::LibraryDataKey* key) {
  struct Song {
    std::string id;
    std::optional<std::string> artist, album;
  };
  auto songs = co_await database.run([](Connection& db) {
    std::vector<Song> out;
    for (const auto& row : db.query("SELECT id, artist, album FROM songs WHERE deleted_at IS NULL")) {
      Song s{row.find("id")->text(), std::nullopt, std::nullopt};
      if (const auto* v = row.find("artist"); v && v->isText()) s.artist = v->text();
      if (const auto* v = row.find("album"); v && v->isText()) s.album = v->text();
      out.push_back(std::move(s));
    }
    return out;
  });
  const auto unreadable = [&](const std::optional<std::string>& text) {
    if (!text || text->empty()) return false;
    if (cloud::looksLikeTruncatedCiphertext(*text)) return true;
    return key && chordpro::looksLikeCiphertext(*text) && !cloud::decryptFieldOrNull(key->key(), *text);
  };
  std::vector<std::pair<std::string, std::pair<bool, bool>>> changes;
  for (const auto& s : songs) {
    const bool a = unreadable(s.artist), b = unreadable(s.album);
    if (a || b) changes.push_back({s.id, {a, b}});
  }
  if (changes.empty()) co_return 0;
  co_await database.transaction([changes](Connection& db) {
    for (const auto& [id, which] : changes) {
      if (which.first) db.execute("UPDATE songs SET artist = '' WHERE id = ?", {SqlValue(id)});
      if (which.second) db.execute("UPDATE songs SET album = NULL WHERE id = ?", {SqlValue(id)});
    }
  });
  co_return static_cast<int>(changes.size());
}

core::Task<bool> SongsSync::dropRestoredDuplicate(database::LibraryDatabase& database, std::string_view table,
                                                  const std::string& id) {
  if (table != "songs") co_return false;
  co_return co_await database.transaction([id](Connection& db) {
    const auto rows = db.query("SELECT title, chordpro_text FROM songs WHERE id = ? AND deleted_at IS NULL", {SqlValue(id)});
    if (rows.empty()) return false;
    const auto* title = rows[0].find("title");
    if (!title || !title->isText()) return false;
    const auto* text = rows[0].find("chordpro_text");
    const std::string body = text && text->isText() ? text->text() : std::string();
    const auto count = db.queryValue(
        "SELECT COUNT(*) AS c FROM songs WHERE id != ? AND deleted_at IS NULL AND sync_status = 'synced' AND title = ? "
        "AND IFNULL(chordpro_text, '') = ?",
        {SqlValue(id), SqlValue(title->text()), SqlValue(body)});
    if (!count || !count->isInteger() || count->integer() == 0) return false;
    db.execute("DELETE FROM songs WHERE id = ?", {SqlValue(id)});
    return true;
  });
}

void SongsSync::prepareUploadRow(std::string_view table, core::Json& row) const {
  // A cut-off sealed artist or album pulled earlier is never sent back as if it were text.
  if (table != "songs") return;
  if (const auto artist = cloud::rowTextAt(row, "artist"); artist && cloud::looksLikeTruncatedCiphertext(*artist)) row["artist"] = "";
  if (const auto album = cloud::rowTextAt(row, "album"); album && cloud::looksLikeTruncatedCiphertext(*album)) row["album"] = nullptr;
}

bool SongsSync::sendsAlone(std::string_view table, const core::Json& row) const { return isSheetSongRow(table, row); }

core::Task<bool> SongsSync::afterSent(PushContext&, const database::SyncChangeLog& entry, const core::Json& plain) {
  if (entry.targetTable != "songs") co_return false;
  // The sheet file goes up after its row; its outcome does not change the entry.
  co_await uploadSheet_(entry.recordId);
  diagnostics::logToChannel("sync", "songs push", nullptr, {{"id", entry.recordId}, {"operation", entry.operation}});
  co_return isSheetSongRow(entry.targetTable, plain);
}

core::Task<Repair> SongsSync::repairFailure(PushContext& context, const database::SyncChangeLog& entry,
                                            const cloud::PushFailure& failure) {
  // A song the server refuses for a missing column and that is gone here has nothing left to send.
  if (!failure.notNull || entry.targetTable != "songs") co_return Repair::none;
  const bool exists = co_await context.database.run([id = entry.recordId](Connection& db) {
    return !db.query("SELECT 1 FROM songs WHERE id = ? LIMIT 1", {SqlValue(id)}).empty();
  });
  if (exists) co_return Repair::none;
  diagnostics::logToChannel("sync", "dropped orphaned songs outbox", nullptr,
                            {{"row_id", entry.recordId}, {"reason", "not_null_no_local_row"}});
  co_return Repair::delivered;
}

bool SongsSync::hasFilesToFetch(std::string_view table, const core::Json& row) const { return isSheetSongRow(table, row); }

std::span<const SyncedTableRules> AccountRowsSync::tables() const {
  static const std::vector<SyncedTableRules> tables{
      {.name = "artists", .sealedColumns = {"name"}, .pulledAsConnections = true, .purgeTouches = {"artists"}},
      {.name = "user_settings"}};
  return tables;
}

core::Task<Repair> AccountRowsSync::repairFailure(PushContext& context, const database::SyncChangeLog& entry,
                                                  const cloud::PushFailure& failure) {
  if (entry.targetTable != "artists" || !failure.unique || !failure.names("artists_owner_user_uidx"))
    co_return Repair::none;
  const auto kept = co_await takeOverOwnArtist(context, entry.recordId);
  if (!kept) co_return Repair::none;
  context.touched.insert("band_members");
  diagnostics::logToChannel("sync", "artists push: took the server row over", nullptr,
                            {{"row_id", entry.recordId}, {"dropped", entry.recordId}, {"kept", *kept}});
  co_return Repair::delivered;
}

bool purgeArtistRow(Connection& db, const std::string& id) {
  cloud::discardPendingSyncEntries(db, {{"artists", {id}}});
  return db.execute("DELETE FROM artists WHERE id = ?", {SqlValue(id)}) > 0;
}

bool AccountRowsSync::purgeRowOn(cloud::PurgeContext& context, std::string_view table, const std::string& id) const {
  return table == "artists" && purgeArtistRow(context.db, id);
}

core::Task<std::optional<std::string>> AccountRowsSync::takeOverOwnArtist(PushContext& context, std::string localId) {
  try {
    auto& database = context.database;
    const auto local =
        co_await database.run([localId](Connection& db) { return cloud::readLocalRowMap(db, "artists", localId); });
    const auto userId = local ? cloud::rowTextAt(*local, "user_id") : std::nullopt;
    if (!userId) co_return std::nullopt;
    const core::Json found = co_await context.client.from("artists")
                                 .select("*")
                                 .eq("owner_id", context.account)
                                 .eq("user_id", *userId)
                                 .is("deleted_at", "null")
                                 .limit(1)
                                 .execute();
    if (!found.is_array() || found.empty() || !found.front().is_object()) co_return std::nullopt;
    core::Json server = found.front();
    const auto keptId = cloud::rowTextAt(server, "id");
    if (!keptId || *keptId == localId) co_return std::nullopt;
    const SyncedTableRules& artists = context.engine.tables().rulesOf("artists");
    if (context.sharedKey) server = cloud::decryptRowFields(*context.sharedKey, artists, std::move(server));
    if (cloud::rowHasOpaqueCiphertext(artists, server)) co_return std::nullopt;
    co_await cloud::applyPulledRow(database, artists, server, std::nullopt, nullptr, localColumns_);
    co_await database.transaction([localId, kept = *keptId](Connection& db) { repointArtistOn(db, localId, kept); });
    database.announceTablesChanged({"artists"});
    co_return keptId;
  } catch (...) {
    diagnostics::logWarning("sync", "artists takeover failed", std::current_exception());
    co_return std::nullopt;
  }
}

void repointArtistOn(Connection& db, const std::string& droppedId, const std::string& keptId) {
  database::BandMembersCompanion repointed;
  repointed.artistId = keptId;
  database::update(db, repointed, database::Where::equals(database::tables::band_members::kArtistId, SqlValue(droppedId)));
  db.execute("DELETE FROM artists WHERE id = ?", {SqlValue(droppedId)});
  cloud::discardPendingSyncEntries(db, {{"artists", {droppedId}}});
}

}  // namespace qzv::library
