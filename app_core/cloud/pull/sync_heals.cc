// The pull's heals and one-time cursor migrations: withheld rows re-uploaded from a readable local
// copy, songs whose sealed artist or album arrived cut short, unreadable local song fields, the
// cursor clearings of earlier revision-cursor schemes, and the drop of restored songs that
// duplicate synced ones.
#include <algorithm>

#include "chordpro/sealed_text.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/synced_table.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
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

// A missing key or a value that is not an array gives an empty list, and elements that are not
// strings are passed over, so a damaged stored value loses marks instead of throwing.
std::vector<std::string> stringListAt(const core::Json& object, const char* key) {
  std::vector<std::string> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// An absent marker and one with other text both count as not done, so the step behind it runs
// again.
bool isMarkerDone(const std::optional<std::string>& value) { return value && *value == "done"; }

}  // namespace

// Maps each withheld id to the server's updated_at, none when it could not be read. The ids
// returned were uploaded again; settleWithheldRows takes them off the ledger and records the
// others there.
core::Task<std::set<std::string>> SyncEngine::healWithheldRows(std::string table,
                                                               std::map<std::string, std::optional<std::int64_t>> withheld,
                                                               std::string userId) {
  std::set<std::string> healed;
  if (withheld.empty()) co_return healed;
  {
    const auto& state = host_.syncState().state();
    // Healing is an upload, so a receive-only device stops here unless the effect of that mode is
    // paused.
    if (state.direction == settings::SyncDirection::receiveOnly &&
        state.receiveOnlyEffect != settings::ReceiveOnlyEffect::paused) {
      diagnostics::logBasic("rekey", "heal skipped: receive-only device",
                            {{"table", table}, {"withheld", static_cast<std::int64_t>(withheld.size())}});
      co_return healed;
    }
  }
  // Both shared pointers are held to the end, so the key and the client outlive the awaits below
  // even if the engine's own are replaced meanwhile.
  auto key = dataKey_();
  auto client = client_();
  if (!key || !client) co_return healed;
  struct Verdict {
    std::vector<std::pair<std::string, core::Json>> heal;
    int newer = 0;
  };
  const bool ownerScoped = isOwnerScopedTable(table);
  const SyncedTableRules& rules = tables_.rulesOf(table);
  const Verdict verdict = co_await database_.run([&rules, table, withheld, userId, ownerScoped](Connection& db) {
    Verdict out;
    for (const auto& [id, serverTime] : withheld) {
      const auto local = readLocalRowMap(db, table, id);
      // A row that is absent here, or whose local copy is itself still ciphertext, offers nothing
      // to upload.
      if (!local || rowHasOpaqueCiphertext(rules, *local)) continue;
      // Only a row that names another owner is left out; one with no owner or an empty one goes on
      // to stampOwnerForPush.
      if (ownerScoped)
        if (const auto owner = rowTextAt(*local, "owner_id"); owner && !owner->empty() && *owner != userId) continue;
      const auto localAt = rowTextAt(*local, "updated_at");
      const auto localTime = localAt ? parseIsoMicros(*localAt) : std::nullopt;
      // The local copy may replace the server's only when the server is at most two seconds ahead.
      // With 12:00:03 here and 12:00:05 there the difference is exactly 2,000,000 and the row is
      // healed; one microsecond more and it counts as newer. A time missing on either side counts
      // as newer too, since the order cannot be shown.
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
  // One time in whole seconds, turned into microseconds for isoUtcText and shared by the rows of
  // this heal. Only the uploaded copy gets it; the local row is not written here.
  const std::string now = isoUtcText(database::DateTime::now().unixSeconds() * 1'000'000);
  std::exception_ptr failure;
  try {
    // Rows go up one at a time, so a row the server refuses does not keep the others from being
    // healed.
    for (const auto& [id, local] : verdict.heal) {
      core::Json row = isoTimestampsForUpload(table, local);
      stampOwnerForPush(row, table, userId);
      row["updated_at"] = now;
      std::exception_ptr refused;
      try {
        co_await upsertRemoteRows(*client, table, sealRowFields(key->key(), rules, row), key.get());
      } catch (...) {
        refused = std::current_exception();
      }
      if (!refused) {
        // A refusal other than being offline just leaves the id out of the result. Being offline
        // ends the loop, as the remaining uploads would fail the same way.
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
    // Ids already uploaded are given up as well, so the caller keeps them in the ledger;
    // acceptPage removes them once a later page brings them readable.
    co_return std::set<std::string>{};
  }
  diagnostics::logBasic("rekey", "healed withheld rows from local plaintext",
                        {{"table", table}, {"healed", static_cast<std::int64_t>(healed.size())}});
  diagnostics::logToChannel("sync", "Re-encrypted withheld rows from local plaintext", nullptr,
                            {{"table", table}, {"healed", static_cast<std::int64_t>(healed.size())}});
  co_return healed;
}

// The marks are stored as {"truncated_<column>": [row ids]}, one list per mirrored column.
bool SyncEngine::truncationMarksToSave() const {
  // Stored marks count even when none are left in memory, because the stored text then has to be
  // emptied. pullPages also asks this before it lets the revision cursor go into the page's own
  // transaction.
  return !cycle_.truncatedMirrors().empty() || cycle_.truncationMarksStored();
}

// pullPages awaits this before it writes the revision cursor. In the other order, a stop between
// the two writes would leave the cursor past the page with its marks lost.
core::Task<void> SyncEngine::saveTruncationMarks(std::string userId) {
  if (!truncationMarksToSave()) co_return;
  const auto& truncated = cycle_.truncatedMirrors();
  std::string value;
  if (!truncated.empty()) {
    core::Json marks = core::Json::object();
    for (const auto& [table, columns] : truncated)
      for (const auto& [column, ids] : columns) {
        // The key carries the column's name without its table, so mirrored columns need names
        // unique across tables for their ids to return to the right one.
        auto& list = marks["truncated_" + column];
        if (!list.is_array()) list = core::Json::array();
        for (const auto& id : ids) list.push_back(id);
      }
    value = marks.dump();
  }
  co_await database::writeAppMeta(database_, syncPendingPostPullKey(userId), value);
  cycle_.setTruncationMarksStored(!value.empty());
}

core::Task<void> SyncEngine::loadTruncationMarks(std::string userId) {
  const auto value = co_await database::AppMetaDao(database_).getValue(syncPendingPostPullKey(userId));
  if (!value || value->empty()) co_return;
  // Set before the text is parsed, so that even unreadable text is overwritten by the next save or
  // clear.
  cycle_.setTruncationMarksStored(true);
  // Parsing with exceptions off gives a discarded value for bad text, which the object check turns
  // away.
  const auto json = core::Json::parse(*value, nullptr, false);
  if (!json.is_object()) co_return;
  // The lookup goes by the columns the tables mirror now; stored lists for other columns are
  // ignored.
  for (const auto& bridge : tables_.bridges())
    for (const auto& rules : bridge->tables())
      for (const auto& column : rules.mirroredSealedColumns)
        for (auto& id : stringListAt(json, ("truncated_" + column.name).c_str()))
          cycle_.markTruncated(rules.name, column.name, std::move(id));
}

core::Task<void> SyncEngine::clearTruncationMarks() {
  const auto user = currentUserId();
  if (!cycle_.truncationMarksStored() || !user) co_return;
  co_await database::writeAppMeta(database_, syncPendingPostPullKey(*user), "");
  // Reset only after the write, so a write that throws leaves the flag set and a later call tries
  // again.
  cycle_.setTruncationMarksStored(false);
}

core::Task<void> SyncEngine::healMirroredSongs() {
  if (cycle_.truncatedMirrors().empty()) co_return;
  // A local value, so the loop does not depend on the cycle's marks while the bridges are awaited.
  const auto truncated = cycle_.takeTruncatedMirrors();
  int written = 0;
  for (const auto& [table, columns] : truncated)
    if (tables_.has(table)) written += co_await tables_.bridgeOf(table).healMirroredRows(database_, table, columns);
  if (written > 0) diagnostics::logBasic("sync", "mirror_heal_pushed", {{"count", written}});
}

// Gives the sum of the bridges' counts. The key may be none, and the bridges then receive a null
// pointer.
core::Task<int> SyncEngine::scrubUnreadableSongFields() {
  const auto key = dataKey_();
  int fixed = 0;
  for (const auto& bridge : tables_.bridges()) fixed += co_await bridge->scrubUnreadableFields(database_, key.get());
  co_return fixed;
}

// Runs before the pull reads its cursors. The two older markers are only set to done; the third
// step is the one that clears anything.
core::Task<void> SyncEngine::migrateRevCursors(std::string userId) {
  database::AppMetaDao meta(database_);
  for (const char* key : {"sync_rev_cursor_migration_v1", "sync_rev_cursor_seed_from_server_v2"})
    if (!isMarkerDone(co_await meta.getValue(key))) co_await database::writeAppMeta(database_, key, "done");
  if (isMarkerDone(co_await meta.getValue("sync_rev_cursor_undo_head_seed_v3"))) co_return;
  co_await database_.transaction([userId](Connection& db) {
    for (auto table : syncedTables()) {
      // Band-visible and ownerless tables keep their cursors.
      if (isBandVisibleTable(table) || isOwnerlessTable(table)) continue;
      db.execute("INSERT INTO app_meta (key, value) VALUES (?, '') ON CONFLICT (key) DO UPDATE SET value = ''",
                 {SqlValue(revCursorKey(userId, table))});
    }
  });
  diagnostics::logToChannel("sync", "cleared rev cursors (undo head-seed) for sync_rev migration v3");
  // Written after the clearing has committed: a stop in between repeats the clearing and costs
  // another full read, while the reverse order could skip it for good.
  co_await database::writeAppMeta(database_, "sync_rev_cursor_undo_head_seed_v3", "done");
}

core::Task<void> SyncEngine::healBandJunctionCursors(std::string userId) {
  if (isMarkerDone(co_await database::AppMetaDao(database_).getValue("reconcile_band_junction_heal_v1"))) co_return;
  // A membership query that fails answers true, so the doubtful case clears the cursors. Without a
  // membership nothing is cleared, but the marker is still set.
  if (co_await hasActiveBandMembership(database_, userId)) {
    for (const auto table : bandJunctionTables()) {
      co_await writeTimeCursor(database_, userId, std::string(table), std::nullopt);
      // The missing revision cursor is what makes the next pull read the table from its start; for
      // an empty time cursor readTimeCursor falls back to the account's last sync time.
      co_await writeRevCursor(database_, userId, std::string(table), std::nullopt);
      diagnostics::logToChannel("sync", "cleared " + std::string(table) + " cursors (band junction heal v1)");
    }
  }
  co_await database::writeAppMeta(database_, "reconcile_band_junction_heal_v1", "done");
}

core::Task<void> SyncEngine::reconcileSongsAfterRestore(std::set<std::string>* touchedTables) {
  const auto candidates = cycle_.takePostRestoreCandidates();
  if (candidates.empty()) co_return;
  int dropped = 0;
  std::set<std::string> touched;
  for (const auto& [id, table] : candidates) {
    // A candidate whose table has no bridge is skipped.
    if (!tables_.has(table)) continue;
    std::exception_ptr failure;
    try {
      if (co_await tables_.bridgeOf(table).dropRestoredDuplicate(database_, table, id)) {
        ++dropped;
        touched.insert(table);
      }
    } catch (...) {
      // Each candidate has its own guard, so one failed drop is logged and the rest are still
      // tried.
      failure = std::current_exception();
    }
    if (failure)
      diagnostics::logBasic("sync", "post_restore_drop_err", {{"table", table}, {"kind", diagnostics::classifyErrorKind(failure)}});
  }
  if (dropped == 0) co_return;
  // The caller may pass null. Only tables that really lost a row are added, to whatever the set
  // already holds.
  if (touchedTables) touchedTables->insert(touched.begin(), touched.end());
  diagnostics::logBasic("sync", "post_restore_insert_reconcile", {{"dropped", dropped}});
  diagnostics::logToChannel("sync", "Post-restore receive-only reconcile dropped duplicate never-pushed local songs",
                            nullptr, {{"dropped", dropped}});
}

}  // namespace qzv::cloud
