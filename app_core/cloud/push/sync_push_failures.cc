// The failure routing of the push: what follows when one outbox entry was not delivered.
#include <glib.h>

#include <regex>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/push/dead_letters.h"
#include "cloud/pull/local_purges.h"
#include "cloud/e2ee/library_data_key.h"
#include "cloud/pull/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/push/sync_push_helpers.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/sync_tables.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using RowJson = core::Json;
using database::Connection;
using push_detail::contains;
using push_detail::sessionIsLive;
using push_detail::textAt;
using database::SqlValue;

namespace {

// A column of one local row as text (none: no row, or NULL).
struct LookedUp {
  bool rowExists = false;
  std::optional<std::string> value;
};
LookedUp lookUp(Connection& db, const std::string& sql, const std::string& id) {
  const auto rows = db.query(sql, {SqlValue(id)});
  if (rows.empty()) return {};
  const SqlValue& v = rows.front().entries().front().second;
  return {true, v.isText() ? std::optional(v.text()) : std::nullopt};
}

using ParentOutcome = SyncEngine::ParentSongOutcome;

std::string nowIsoText() { return isoUtcText(database::DateTime::now().microsSinceEpoch()); }

}  // namespace

std::optional<std::string> bandIdOfRow(std::string_view table, const RowJson& row) {
  if (table == "bands") return textAt(row, "id");
  if (table == "band_members" || table == "band_account_memberships" || table == "band_keys" || table == "band_songs" ||
      table == "band_setlists")
    return textAt(row, "band_id");
  return std::nullopt;
}

std::optional<std::string> foreignOwnerOfRow(std::string_view table, const RowJson& row, const std::string& account) {
  if (!isOwnerScopedTable(table)) return std::nullopt;
  const auto owner = textAt(row, "owner_id");
  if (!owner || owner->empty() || *owner == account) return std::nullopt;
  return owner;
}

bool hasPendingReorderOn(Connection& db, const std::string& setlistId) {
  return !db.query("SELECT 1 FROM sync_change_logs WHERE table_name = 'setlist_songs' AND operation = 'reorder'   "
                   "AND record_id = ? AND synced_at IS NULL LIMIT 1",
                   {SqlValue(setlistId)})
              .empty();
}

void repointArtistOn(Connection& db, const std::string& droppedId, const std::string& keptId) {
  database::BandMembersCompanion repointed;
  repointed.artistId = keptId;
  database::update(db, repointed, database::Where::equals(database::tables::band_members::kArtistId, SqlValue(droppedId)));
  db.execute("DELETE FROM artists WHERE id = ?", {SqlValue(droppedId)});
  discardPendingSyncEntries(db, {{"artists", {droppedId}}});
}

std::int64_t recordPushAttemptOn(Connection& db, std::int64_t entryId, const std::string& errorText) {
  db.execute("UPDATE sync_change_logs SET attempts = COALESCE(attempts, 0) + 1, last_error = ? WHERE id = ?",
             {SqlValue(errorText), SqlValue(entryId)});
  const auto v = db.queryValue("SELECT attempts FROM sync_change_logs WHERE id = ?", {SqlValue(entryId)});
  return v && v->isInteger() ? v->integer() : 0;
}

bool BandWriteEchoWindow::isEcho(const std::string& bandId) {
  const auto it = until_.find(bandId);
  const bool open = it != until_.end() && now() < it->second;
  if (it != until_.end() && !open) until_.erase(it);
  return writesInFlight > 0 || open;
}

core::Task<bool> SyncEngine::recoverBandMemberArtist(BackendClient& client, std::string id,
                                                     const e2ee::LibraryDataKey* key, std::string account) {
  try {
    auto row = co_await database_.run([id](Connection& db) { return readLocalRowMap(db, "band_members", id); });
    if (!row) co_return false;
    (*row)["artist_id"] = nullptr;
    stampOwnerForPush(*row, "band_members", account);
    (*row)["updated_at"] = nowIsoText();
    (*row)["sync_status"] = "synced";
    if (const auto band = bandIdOfRow("band_members", *row)) markMemberWriteCooldown(*band);
    co_await upsertRemoteRows(client, "band_members", encryptRowForPush(key, "band_members", *row), key);
    co_return true;
  } catch (...) {
    g_printerr("band_members artist_id null-recovery failed for %s: %s\n", id.c_str(),
               errorTextOf(std::current_exception()).c_str());
    co_return false;
  }
}

core::Task<SyncEngine::ParentChordPush> SyncEngine::pushFingeringParentChord(BackendClient& client,
                                                                              std::string fingeringId,
                                                                              const e2ee::LibraryDataKey* key,
                                                                              std::string account) {
  auto rows = co_await database_.run([fingeringId](Connection& db) {
    std::pair<std::optional<RowJson>, std::optional<RowJson>> found{readLocalRowMap(db, "chord_fingerings", fingeringId),
                                                                    std::nullopt};
    if (found.first)
      if (const auto chordId = textAt(*found.first, "chord_id")) found.second = readLocalRowMap(db, "chords", *chordId);
    return found;
  });
  auto& [fingering, chord] = rows;
  if (!fingering) co_return ParentChordPush{"no_local_fingering_row", {}};
  if (!chord) co_return ParentChordPush{"missing_parent_chord", textAt(*fingering, "chord_id").value_or("")};
  const std::string t = nowIsoText();
  (*chord)["updated_at"] = t;
  (*fingering)["updated_at"] = t;
  stampOwnerForPush(*fingering, "chord_fingerings", account);
  co_await upsertRemoteRows(client, "chords", encryptRowForPush(key, "chords", *chord), key);
  co_await upsertRemoteRows(client, "chord_fingerings", encryptRowForPush(key, "chord_fingerings", *fingering), key);
  co_return ParentChordPush{{}, textAt(*chord, "id").value_or("")};
}

core::Task<std::optional<std::string>> SyncEngine::takeOverOwnArtist(BackendClient& client, std::string localId,
                                                                     std::shared_ptr<e2ee::LibraryDataKey> key,
                                                                     std::string account) {
  try {
    const auto local = co_await database_.run([localId](Connection& db) { return readLocalRowMap(db, "artists", localId); });
    const auto userId = local ? textAt(*local, "user_id") : std::nullopt;
    if (!userId) co_return std::nullopt;
    const RowJson found =
        co_await client.from("artists").select("*").eq("owner_id", account).eq("user_id", *userId).is("deleted_at", "null")
            .limit(1).execute();
    if (!found.is_array() || found.empty() || !found.front().is_object()) co_return std::nullopt;
    RowJson server = found.front();
    const auto keptId = textAt(server, "id");
    if (!keptId || *keptId == localId) co_return std::nullopt;
    if (key) server = decryptRowFields(*key, "artists", std::move(server));
    if (rowHasOpaqueCiphertext("artists", server)) co_return std::nullopt;
    co_await applyPulledRow(database_, "artists", server, std::nullopt, nullptr, localColumns_);
    co_await database_.transaction(
        [localId, kept = *keptId](Connection& db) { repointArtistOn(db, localId, kept); });
    database_.announceTablesChanged({"artists"});
    co_return keptId;
  } catch (...) {
    g_printerr("artists takeover failed: %s\n", errorTextOf(std::current_exception()).c_str());
    co_return std::nullopt;
  }
}

core::Task<void> SyncEngine::deleteLocalJunctionRow(std::string junction, std::string id) {
  if (junction != "setlist_songs" && junction != "song_tags") co_return;
  try {
    co_await database_.run(
        [sql = "DELETE FROM " + junction + " WHERE id = ?", id](Connection& db) { db.execute(sql, {SqlValue(id)}); });
  } catch (...) {
    // The entry goes either way; a row left behind is queued again as a stranded row.
  }
}

core::Task<SyncEngine::ParentSongOutcome> SyncEngine::ensureJunctionParentSong(BackendClient& client, std::string junction,
                                                                             std::string id,
                                                                             const e2ee::LibraryDataKey* key,
                                                                             std::string account) {
  const auto dropLocal = [&]() -> core::Task<void> { co_await deleteLocalJunctionRow(junction, id); };
  try {
    auto row = co_await database_.run([junction, id](Connection& db) { return readLocalRowMap(db, junction, id); });
    const auto songId = row ? textAt(*row, "song_id") : std::nullopt;
    if (!songId || songId->empty()) {
      co_await dropLocal();
      co_return ParentOutcome::droppedOrphan;
    }
    auto song = co_await database_.run([songId](Connection& db) -> std::optional<RowJson> {
      auto s = readLocalRowMap(db, "songs", *songId);
      if (!s || !(*s)["deleted_at"].is_null()) return std::nullopt;
      return s;
    });
    if (!song) {
      co_await dropLocal();
      co_return ParentOutcome::droppedOrphan;
    }
    const auto owner = textAt(*song, "owner_id");
    if (owner && !owner->empty() && *owner != account) {
      diagnostics::logToChannel("sync", junction + " FK: parent song belongs to another account", nullptr,
                                {{"row_id", id}, {"song_id", *songId}});
      co_return ParentOutcome::unresolved;
    }
    const std::string t = isoUtcText(database::DateTime::now().microsSinceEpoch());
    stampOwnerForPush(*song, "songs", account);
    (*song)["updated_at"] = t;
    (*song)["sync_status"] = "synced";
    clearMirroredCiphertext("songs", *song);
    stampOwnerForPush(*row, junction, account);
    (*row)["updated_at"] = t;
    (*row)["sync_status"] = "synced";
    const RowJson sealedSong = key ? sealRowFields(key->key(), "songs", *song) : *song;
    co_await upsertRemoteRows(client, "songs", sealedSong, key);
    co_await upsertRemoteRows(client, junction, *row, key);
    co_return ParentOutcome::recovered;
  } catch (const KeylessEncryptedUploadRefused&) {
    co_return ParentOutcome::waitingForKey;
  } catch (...) {
    g_printerr("%s parent-song recovery failed for %s: %s\n", junction.c_str(), id.c_str(),
               errorTextOf(std::current_exception()).c_str());
    co_return ParentOutcome::unresolved;
  }
}

core::Task<bool> SyncEngine::routeFailure(Run& run, const database::SyncChangeLog& entry, std::exception_ptr error) {
  const std::string& table = entry.targetTable;
  const std::string& id = entry.recordId;
  const std::string text = errorTextOf(error);
  const auto log = [&](std::string_view message, diagnostics::LogData data = {}) {
    data.insert(data.begin(), {"row_id", id});
    diagnostics::logToChannel("sync", message, nullptr, data);
  };
  const auto handled = [&]() -> core::Task<bool> {
    co_await markSynced(entry.id);
    ++run.summary.pushed;
    co_return true;
  };

  // 1. No network: pause, nothing counted.
  if (isOfflineError(error)) {
    offline = true;
    log("push paused: no network",
        {{"table", table}, {"kind", diagnostics::classifyErrorKind(error)}, {"pending_kept", true}});
    run.cycleErrors.push_back(
        "Push paused: no network — the outbox is intact and retries as soon as the device is back online.");
    co_return false;
  }
  // 2. The parent waits in a held-back table.
  if (isForeignKeyReferenceError(text, run.heldBack)) {
    ++run.childrenWaiting[table];
    co_return true;
  }
  const bool unique = contains(text, "23505") || contains(text, "duplicate key value violates unique constraint");
  const bool rls = contains(text, "42501") || contains(text, "new row violates row-level security policy");
  const bool notNull = contains(text, "23502") || contains(text, "violates not-null constraint");
  const bool foreignKey = contains(text, "23503") || contains(text, "violates foreign key constraint");
  BackendClient& client = *run.client;
  const e2ee::LibraryDataKey* key = run.key.get();

  const auto ensureParentSong = [&](const std::string& junction) -> core::Task<ParentOutcome> {
    return ensureJunctionParentSong(client, junction, id, key, run.account);
  };

  // 4. setlist_songs duplicates.
  if (unique && table == "setlist_songs") {
    if (contains(text, "setlist_songs_pkey")) {
      log("setlist_songs push: server already has PK");
      co_return co_await handled();
    }
    bool pendingReorder = false;
    try {
      pendingReorder = co_await database_.run([id](Connection& db) {
        const auto setlist = lookUp(db, "SELECT setlist_id FROM setlist_songs WHERE id = ? LIMIT 1", id);
        return setlist.value && hasPendingReorderOn(db, *setlist.value);
      });
    } catch (...) {
    }
    if (pendingReorder) {
      ++deferredEntryCount;
      log("setlist_songs push: position collision deferred (covered by pending reorder)");
      co_return true;
    }
    log("setlist_songs push: position collision, counts against retry budget");
  }
  // 5. chord_fingerings refused by row security: the owner stamped again.
  if (rls && table == "chord_fingerings") {
    try {
      auto row = co_await database_.run([id](Connection& db) { return readLocalRowMap(db, "chord_fingerings", id); });
      if (row) {
        (*row)["owner_id"] = run.account;
        (*row)["updated_at"] = nowIsoText();
        co_await upsertRemoteRows(client, "chord_fingerings", encryptRowForPush(key, "chord_fingerings", *row), key);
        log("chord_fingerings push: restamped owner_id");
        co_return co_await handled();
      }
    } catch (...) {
      g_printerr("chord_fingerings owner restamp failed: %s\n", errorTextOf(std::current_exception()).c_str());
    }
  }
  // 6. setlist_songs refused by row security.
  if (rls && table == "setlist_songs") {
    const auto setlist = co_await database_.run(
        [id](Connection& db) { return lookUp(db, "SELECT setlist_id FROM setlist_songs WHERE id = ? LIMIT 1", id); });
    if (!setlist.rowExists) {
      log("dropped orphaned setlist_songs outbox", {{"reason", "rls_forbidden_no_local_row"}});
      co_return co_await handled();
    }
    const auto parent = setlist.value ? co_await database_.run([sid = *setlist.value](Connection& db) {
      return lookUp(db, "SELECT sync_status FROM setlists WHERE id = ? LIMIT 1", sid);
    })
                                      : LookedUp{};
    if (!parent.rowExists) {
      co_await deleteLocalSetlistSong(id);
      log("dropped orphaned setlist_songs outbox",
          {{"reason", "rls_forbidden_parent_missing_locally"}, {"parent_id", setlist.value.value_or("")}});
      co_return co_await handled();
    }
    ++deferredEntryCount;
    log("setlist_songs push: RLS deferred, parent present",
        {{"parent_id", *setlist.value}, {"parent_sync_status", parent.value.value_or("")}});
    co_return true;
  }
  // 7. songs not-null without a local row.
  if (notNull && table == "songs") {
    const bool exists = co_await database_.run(
        [id](Connection& db) { return lookUp(db, "SELECT 1 FROM songs WHERE id = ? LIMIT 1", id).rowExists; });
    if (!exists) {
      log("dropped orphaned songs outbox", {{"reason", "not_null_no_local_row"}});
      co_return co_await handled();
    }
  }
  // 8. setlist_songs not-null without a song.
  if (notNull && table == "setlist_songs") {
    const auto song = co_await database_.run(
        [id](Connection& db) { return lookUp(db, "SELECT song_id FROM setlist_songs WHERE id = ? LIMIT 1", id); });
    if (!song.rowExists || !song.value || song.value->empty()) {
      log("dropped orphaned setlist_songs outbox",
          {{"reason", song.rowExists ? "not_null_missing_song_id" : "not_null_no_local_row"}});
      co_return co_await handled();
    }
  }
  // 9. band_members of a band that is gone.
  if (foreignKey && table == "band_members" && contains(text, "band_members_band_id_fkey")) {
    log("dropped orphaned band_members outbox", {{"reason", "missing_parent_band"}});
    co_return co_await handled();
  }
  // 10. band_members naming an artist the server does not have: sent again without it.
  if (foreignKey && table == "band_members" && contains(text, "band_members_artist_id_fkey") &&
      co_await recoverBandMemberArtist(client, id, key, run.account)) {
    log("recovered band_members after nulling artist", {{"reason", "missing_parent_artist"}});
    co_return co_await handled();
  }
  // 11. song_tags whose song the server does not have: the song goes first when it is still
  // here; only a song that is gone makes the tag an orphan.
  if (foreignKey && table == "song_tags" && contains(text, "song_tags_song_id_fkey")) {
    switch (co_await ensureParentSong("song_tags")) {
      case ParentOutcome::recovered:
        log("recovered song_tags after parent-song push", {{"reason", "parent_song_repushed"}});
        co_return co_await handled();
      case ParentOutcome::droppedOrphan:
        log("dropped orphaned song_tags outbox", {{"reason", "missing_parent_song"}});
        co_return co_await handled();
      case ParentOutcome::waitingForKey:
        ++deferredEntryCount;
        log("song_tags push: parent song waits for the E2EE key");
        co_return true;
      case ParentOutcome::unresolved:
        break;
    }
  }
  // 12. setlist_songs whose song the server does not have.
  if (foreignKey && table == "setlist_songs" && contains(text, "setlist_songs_song_id_fkey")) {
    switch (co_await ensureParentSong("setlist_songs")) {
      case ParentOutcome::recovered:
        log("recovered setlist_songs after parent-song push", {{"reason", "parent_song_repushed"}});
        co_return co_await handled();
      case ParentOutcome::droppedOrphan:
        log("dropped orphaned setlist_songs outbox", {{"reason", "missing_parent_song"}});
        co_return co_await handled();
      case ParentOutcome::waitingForKey:
        ++deferredEntryCount;
        log("setlist_songs push: parent song waits for the E2EE key");
        co_return true;
      case ParentOutcome::unresolved:
        break;
    }
  }
  // 13. A second membership of one user in one band.
  if (unique && table == "band_members" && contains(text, "band_members_band_user_unique")) {
    log("dropped duplicate band_members outbox", {{"reason", "duplicate_band_user_membership"}});
    co_return co_await handled();
  }
  // 14. chord_fingerings whose chord the server does not have: the chord goes first.
  if (foreignKey && table == "chord_fingerings" && contains(text, "chord_fingerings_chord_id_fkey")) {
    std::optional<ParentChordPush> pushed;
    try {
      pushed = co_await pushFingeringParentChord(client, id, key, run.account);
    } catch (...) {
      g_printerr("chord_fingerings parent-chord recovery failed: %s\n", errorTextOf(std::current_exception()).c_str());
    }
    if (pushed && !pushed->droppedReason.empty()) {
      log("dropped orphaned chord_fingerings outbox", {{"reason", pushed->droppedReason}});
      co_return co_await handled();
    }
    if (pushed) {
      log("recovered chord_fingerings after parent push", {{"chord_id", pushed->chordId}});
      co_return co_await handled();
    }
  }
  // 15. A second preference row of this account for one band song.
  if (unique && table == "band_song_prefs" && contains(text, "band_song_prefs_band_song_user_uidx")) {
    co_await markSynced(entry.id);
    co_await database_.run(
        [id](Connection& db) { db.execute("UPDATE band_song_prefs SET sync_status = 'synced' WHERE id = ?", {SqlValue(id)}); });
    log("dropped duplicate band_song_prefs outbox", {{"reason", "duplicate_band_song_user_pref"}});
    ++run.summary.pushed;
    co_return true;
  }
  // 16. The account's own artist is on the server under another id: the server's row is kept.
  if (unique && table == "artists" && contains(text, "artists_owner_user_uidx")) {
    if (const auto kept = co_await takeOverOwnArtist(client, id, run.key, run.account)) {
      co_await markSynced(entry.id);
      ++run.summary.pushed;
      run.touched.insert("band_members");
      log("artists push: took the server row over", {{"dropped", id}, {"kept", *kept}});
      co_return true;
    }
  }
  // 17. The session lapsed in the middle of the drain.
  if (rls && !sessionIsLive(client)) {
    log("push paused: sign-in session lapsed mid-drain", {{"table", table}, {"pending_kept", true}});
    run.cycleErrors.push_back("Push paused: the sign-in session lapsed — the outbox is intact and retries on the next sync.");
    co_return false;
  }
  // 18. A row of another account on the server.
  const bool fieldWise = entry.changedFields.has_value();
  const ForeignRowSignal signal = mapPostgresWriteError(error, fieldWise);
  if (id != database::kBulkRecordId && signal != ForeignRowSignal::none && isOwnerScopedTable(table) &&
      sessionIsLive(client)) {
    bool visible = true;
    try {
      const RowJson rows = co_await client.from(table).select("id").eq("id", id).limit(1).execute();
      visible = rows.is_array() && !rows.empty();
    } catch (...) {
      g_printerr("foreign-owner probe failed for %s: %s\n", id.c_str(), errorTextOf(std::current_exception()).c_str());
    }
    if (!visible) {
      std::string reason, trigger;
      if (signal == ForeignRowSignal::noVisibleRow) {
        reason = std::string(kInvisibleOnServerReason) +
                 " — owned by another account (leftover from an account switch) or never uploaded; a field-scoped "
                 "write cannot create it (23502 on " +
                 table + ")";
        trigger = "field_lww_23502";
      } else {
        reason = std::string(kForeignOnServerReason) + " — leftover from an account switch (" +
                 (rls ? "RLS 42501" : "primary-key 23505 from apply_field_lww") + " on " + table + ")";
        trigger = rls ? "rls_42501" : "field_lww_pkey_23505";
      }
      co_await moveOutboxRowToDeadLetter(database_, entry.id, reason);
      ++run.summary.deadLetters;
      diagnostics::logWarning("sync", "push: row owned by another account", nullptr,
                              {{"table", table},
                               {"row_id", id},
                               {"mutation_id", entry.mutationId.value_or("")},
                               {"retries_skipped", true},
                               {"trigger", trigger}});
      if (signal == ForeignRowSignal::noVisibleRow) {
        run.cycleErrors.push_back("Push " + table + "/" + id +
                                  ": this record is not on the server under this account — it belongs to another "
                                  "account (left behind by an account switch) or was never uploaded. A change to single "
                                  "fields cannot create it; see Settings → About → Failed sync items.");
      } else {
        ++run.parked[table];
      }
      co_return true;
    }
  }
  // 20. A failed attempt; the eighth makes a dead letter.
  const std::int64_t attempts =
      co_await database_.run([entryId = entry.id, text](Connection& db) { return recordPushAttemptOn(db, entryId, text); });
  ++run.summary.failed;
  const std::string budget = std::to_string(kPushAttemptBudget);
  const std::string message =
      unique && table == "setlist_songs" && contains(text, "setlist_songs_setlist_id_position_key")
          ? "Setlist order conflict (attempt " + std::to_string(attempts) + "/" + budget +
                "): the server holds a different set of songs for this setlist. Your order is kept locally and the "
                "sync keeps retrying."
          : "Push " + table + "/" + id + " (attempt " + std::to_string(attempts) + "/" + budget + "): " + text;
  g_printerr("%s\n", message.c_str());
  run.cycleErrors.push_back(message);
  if (attempts >= kPushAttemptBudget) {
    co_await moveOutboxRowToDeadLetter(database_, entry.id, text);
    ++run.summary.deadLetters;
    log("outbox row moved to dead-letter",
        {{"table", table}, {"mutation_id", entry.mutationId.value_or("")}, {"attempts", attempts}, {"reason", text}});
  }
  co_return true;
}

}  // namespace qzv::cloud
