// The pull's heals and one-time cursor migrations: withheld rows re-uploaded from a readable local
// copy, songs whose sealed artist or album arrived cut short, unreadable local song fields, the
// cursor clearings of earlier revision-cursor schemes, and the drop of restored songs that
// duplicate synced ones.
#include <algorithm>

#include "chordpro/sealed_text.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/pull/pull_cursors.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/sync_tables.h"
#include "database/app_meta.h"
#include "database/change_log.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/sqlite.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;

namespace {

std::optional<std::string> healTextOf(const core::Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> stringListAt(const core::Json& object, const char* key) {
  std::vector<std::string> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool isMarkerDone(const std::optional<std::string>& value) { return value && *value == "done"; }

}  // namespace

core::Task<std::set<std::string>> SyncEngine::healWithheldRows(std::string table,
                                                               std::map<std::string, std::optional<std::int64_t>> withheld,
                                                               std::string userId) {
  std::set<std::string> healed;
  if (withheld.empty()) co_return healed;
  if (syncState) {
    const auto& state = syncState->state();
    if (state.direction == settings::SyncDirection::receiveOnly &&
        state.receiveOnlyEffect != settings::ReceiveOnlyEffect::paused) {
      diagnostics::logBasic("rekey", "heal skipped: receive-only device",
                            {{"table", table}, {"withheld", static_cast<std::int64_t>(withheld.size())}});
      co_return healed;
    }
  }
  auto key = dataKey_ ? dataKey_() : nullptr;
  auto client = client_ ? client_() : nullptr;
  if (!key || !client) co_return healed;
  struct Verdict {
    std::vector<std::pair<std::string, core::Json>> heal;
    int newer = 0;
  };
  const bool ownerScoped = isOwnerScopedTable(table);
  const Verdict verdict = co_await database_.run([table, withheld, userId, ownerScoped](Connection& db) {
    Verdict out;
    for (const auto& [id, serverTime] : withheld) {
      const auto local = readLocalRowMap(db, table, id);
      if (!local || rowHasOpaqueCiphertext(table, *local)) continue;
      if (ownerScoped)
        if (const auto owner = healTextOf(*local, "owner_id"); owner && !owner->empty() && *owner != userId) continue;
      const auto localAt = healTextOf(*local, "updated_at");
      const auto localTime = localAt ? parseIsoMicros(*localAt) : std::nullopt;
      if (!serverTime || !localTime || *serverTime - *localTime > 2'000'000) {
        ++out.newer;
        continue;
      }
      out.heal.emplace_back(id, *local);
    }
    return out;
  });
  if (verdict.newer > 0) {
    diagnostics::logToChannel("sync",
                              "Heal stood down: withheld rows are NEWER on the server (a re-key sweep elsewhere, or an "
                              "edit this device has not pulled)",
                              nullptr, {{"table", table}, {"newer_on_server", verdict.newer}});
    diagnostics::logBasic("rekey", "heal refused: server row is newer", {{"table", table}, {"count", verdict.newer}});
  }
  if (verdict.heal.empty()) {
    diagnostics::logBasic("rekey", "heal: no readable local copies",
                          {{"table", table},
                           {"withheld", static_cast<std::int64_t>(withheld.size())},
                           {"newer_on_server", verdict.newer}});
    co_return healed;
  }
  const std::string now = isoUtcText(database::DateTime::now().unixSeconds() * 1'000'000);
  std::exception_ptr failure;
  try {
    for (const auto& [id, local] : verdict.heal) {
      core::Json row = isoTimestampsForUpload(table, local);
      stampOwnerForPush(row, table, userId);
      row["updated_at"] = now;
      std::exception_ptr refused;
      try {
        co_await upsertRemoteRows(*client, table, sealRowFields(key->key(), table, row), key.get());
      } catch (...) {
        refused = std::current_exception();
      }
      if (!refused) {
        healed.insert(id);
      } else if (isOfflineError(refused)) {
        std::rethrow_exception(refused);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    diagnostics::logBasic("rekey", "heal push failed", {{"table", table}, {"kind", diagnostics::classifyErrorKind(failure)}});
    co_return std::set<std::string>{};
  }
  diagnostics::logBasic("rekey", "healed withheld rows from local plaintext",
                        {{"table", table}, {"healed", static_cast<std::int64_t>(healed.size())}});
  diagnostics::logToChannel("sync", "Re-encrypted withheld rows from local plaintext", nullptr,
                            {{"table", table}, {"healed", static_cast<std::int64_t>(healed.size())}});
  co_return healed;
}

core::Task<void> SyncEngine::saveTruncationMarks(std::string userId) {
  if (truncatedArtistSongs.empty() && truncatedAlbumSongs.empty() && !truncationMarksStored) co_return;
  std::string value;
  if (!truncatedArtistSongs.empty() || !truncatedAlbumSongs.empty()) {
    core::Json marks = core::Json::object();
    marks["truncated_artist"] = core::Json(std::vector<std::string>(truncatedArtistSongs.begin(), truncatedArtistSongs.end()));
    marks["truncated_album"] = core::Json(std::vector<std::string>(truncatedAlbumSongs.begin(), truncatedAlbumSongs.end()));
    value = marks.dump();
  }
  co_await database::writeAppMeta(database_, syncPendingPostPullKey(userId), value);
  truncationMarksStored = !value.empty();
}

core::Task<void> SyncEngine::loadTruncationMarks(std::string userId) {
  const auto value = co_await database::AppMetaDao(database_).getValue(syncPendingPostPullKey(userId));
  if (!value || value->empty()) co_return;
  truncationMarksStored = true;
  const auto json = core::Json::parse(*value, nullptr, false);
  if (!json.is_object()) co_return;
  for (auto& id : stringListAt(json, "truncated_artist")) truncatedArtistSongs.insert(std::move(id));
  for (auto& id : stringListAt(json, "truncated_album")) truncatedAlbumSongs.insert(std::move(id));
}

core::Task<void> SyncEngine::clearTruncationMarks() {
  const auto user = currentUserId();
  if (!truncationMarksStored || !user) co_return;
  co_await database::writeAppMeta(database_, syncPendingPostPullKey(*user), "");
  truncationMarksStored = false;
}

core::Task<void> SyncEngine::healMirroredSongs() {
  if (truncatedArtistSongs.empty() && truncatedAlbumSongs.empty()) co_return;
  const auto artist = std::move(truncatedArtistSongs);
  const auto album = std::move(truncatedAlbumSongs);
  truncatedArtistSongs.clear();
  truncatedAlbumSongs.clear();
  std::set<std::string> ids(artist.begin(), artist.end());
  ids.insert(album.begin(), album.end());
  const int written = co_await database_.transaction([ids, artist, album](Connection& db) {
    int count = 0;
    for (const auto& id : ids) {
      const bool a = artist.count(id) > 0, b = album.count(id) > 0;
      std::string set = "sync_status = 'pending'";
      core::Json payload = core::Json::object();
      payload["id"] = id;
      database::FieldNames fields;
      if (a) {
        set += ", artist = ''";
        payload["artist"] = "";
        fields.insert("artist");
      }
      if (b) {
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
  if (written > 0) diagnostics::logBasic("sync", "mirror_heal_pushed", {{"count", written}});
}

core::Task<int> SyncEngine::scrubUnreadableSongFields() {
  auto key = dataKey_ ? dataKey_() : nullptr;
  struct Song {
    std::string id;
    std::optional<std::string> artist, album;
  };
  auto songs = co_await database_.run([](Connection& db) {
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
    if (looksLikeTruncatedCiphertext(*text)) return true;
    return key && chordpro::looksLikeCiphertext(*text) && !decryptFieldOrNull(key->key(), *text);
  };
  std::vector<std::pair<std::string, std::pair<bool, bool>>> changes;
  for (const auto& s : songs) {
    const bool a = unreadable(s.artist), b = unreadable(s.album);
    if (a || b) changes.push_back({s.id, {a, b}});
  }
  if (changes.empty()) co_return 0;
  co_await database_.transaction([changes](Connection& db) {
    for (const auto& [id, which] : changes) {
      if (which.first) db.execute("UPDATE songs SET artist = '' WHERE id = ?", {SqlValue(id)});
      if (which.second) db.execute("UPDATE songs SET album = NULL WHERE id = ?", {SqlValue(id)});
    }
  });
  co_return static_cast<int>(changes.size());
}

core::Task<void> SyncEngine::migrateRevCursors(std::string userId) {
  database::AppMetaDao meta(database_);
  for (const char* key : {"sync_rev_cursor_migration_v1", "sync_rev_cursor_seed_from_server_v2"})
    if (!isMarkerDone(co_await meta.getValue(key))) co_await database::writeAppMeta(database_, key, "done");
  if (isMarkerDone(co_await meta.getValue("sync_rev_cursor_undo_head_seed_v3"))) co_return;
  co_await database_.transaction([userId](Connection& db) {
    for (auto table : syncedTables()) {
      if (isBandVisibleTable(table) || table == "chords") continue;
      db.execute("INSERT INTO app_meta (key, value) VALUES (?, '') ON CONFLICT (key) DO UPDATE SET value = ''",
                 {SqlValue(revCursorKey(userId, table))});
    }
  });
  diagnostics::logToChannel("sync", "cleared rev cursors (undo head-seed) for sync_rev migration v3");
  co_await database::writeAppMeta(database_, "sync_rev_cursor_undo_head_seed_v3", "done");
}

core::Task<void> SyncEngine::healBandJunctionCursors(std::string userId) {
  if (isMarkerDone(co_await database::AppMetaDao(database_).getValue("reconcile_band_junction_heal_v1"))) co_return;
  if (co_await hasActiveBandMembership(database_, userId)) {
    co_await writeTimeCursor(database_, userId, "setlist_songs", std::nullopt);
    co_await writeRevCursor(database_, userId, "setlist_songs", std::nullopt);
    diagnostics::logToChannel("sync", "cleared setlist_songs cursors (band junction heal v1)");
  }
  co_await database::writeAppMeta(database_, "reconcile_band_junction_heal_v1", "done");
}

core::Task<bool> SyncEngine::isDuplicateOfSyncedSong(std::string songId) {
  co_return co_await database_.run([songId](Connection& db) {
    const auto rows = db.query("SELECT title, chordpro_text FROM songs WHERE id = ? AND deleted_at IS NULL", {SqlValue(songId)});
    if (rows.empty()) return false;
    const auto* title = rows[0].find("title");
    if (!title || !title->isText()) return false;
    const auto* text = rows[0].find("chordpro_text");
    const std::string body = text && text->isText() ? text->text() : std::string();
    const auto count = db.queryValue(
        "SELECT COUNT(*) AS c FROM songs WHERE id != ? AND deleted_at IS NULL AND sync_status = 'synced' AND title = ? "
        "AND IFNULL(chordpro_text, '') = ?",
        {SqlValue(songId), SqlValue(title->text()), SqlValue(body)});
    return count && count->isInteger() && count->integer() > 0;
  });
}

core::Task<void> SyncEngine::reconcileSongsAfterRestore(std::set<std::string>* touchedTables) {
  auto candidates = std::move(postRestoreCandidates);
  postRestoreCandidates.clear();
  if (candidates.empty()) co_return;
  int dropped = 0;
  for (const auto& [id, table] : candidates) {
    if (table != "songs") continue;
    std::exception_ptr failure;
    try {
      if (co_await isDuplicateOfSyncedSong(id)) {
        co_await database_.run([id](Connection& db) { db.execute("DELETE FROM songs WHERE id = ?", {SqlValue(id)}); });
        ++dropped;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure)
      diagnostics::logBasic("sync", "post_restore_drop_err", {{"table", table}, {"kind", diagnostics::classifyErrorKind(failure)}});
  }
  if (dropped == 0) co_return;
  if (touchedTables) touchedTables->insert("songs");
  diagnostics::logBasic("sync", "post_restore_insert_reconcile", {{"dropped", dropped}});
  diagnostics::logToChannel("sync", "Post-restore receive-only reconcile dropped duplicate never-pushed local songs",
                            nullptr, {{"dropped", dropped}});
}

}  // namespace qzv::cloud
