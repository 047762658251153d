// Purge markers: read, replayed, the restore hand-over and the attachment folders of purged songs.
#include "cloud/pull/sync_purges.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "cloud/sheets/attachment_store.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/pull/conflict_keeping_purge.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "database/app_meta.h"
#include "database/change_log.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/sqlite.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace fs = std::filesystem;
using database::Connection;
using database::SqlValue;

// Reads deletion markers from the server's sync_purges table and applies them to the local
// database, moving a per-user revision cursor forward. The pull first settles a pending restore
// flag, then pages the markers above the cursor, leaves out those whose row the server holds
// again, purges the rest and only then writes the cursor. That order matters: a failure before the
// cursor write leaves the old cursor, so the next pull reads the same markers again. Attachment
// folders go last, and a failure there is logged without failing the pull.
std::optional<PurgeMarker> purgeMarkerFromRow(const core::Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto rev = row.find("sync_rev");
  const auto table = row.find("table_name");
  const auto record = row.find("record_id");
  if (rev == row.end() || table == row.end() || record == row.end()) return std::nullopt;
  const auto revision = asIntOrNull(*rev);
  if (!revision || !table->is_string() || !record->is_string()) return std::nullopt;
  return PurgeMarker{record->get<std::string>(), *revision, table->get<std::string>()};
}

// Rethrows the stored exception to look at its type; whatever is not a PostgrestException with one
// of the two codes gives false. The pointer must not be null, since rethrowing a null one is
// undefined, so callers test it first.
bool isMissingTableError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PostgrestException& e) {
    return e.code() == "PGRST205" || e.code() == "42P01";
  } catch (...) {
  }
  return false;
}

// Pages by revision, not by offset: each request asks for rows above the last revision seen. With
// 2000 matching markers and 1000 a page, two full pages arrive and a third, empty one ends the
// loop. An error other than the missing table is rethrown, and the markers gathered so far go with
// it.
core::Task<std::optional<std::vector<PurgeMarker>>> fetchPurgePage(BackendClient& client,
                                                                   std::optional<std::int64_t> cursor,
                                                                   std::optional<std::string> ownerId,
                                                                   std::optional<std::string> table) {
  std::vector<PurgeMarker> markers;
  while (true) {
    auto query = client.from("sync_purges").select("table_name,record_id,sync_rev");
    if (table) query.eq("table_name", *table);
    if (ownerId) query.eq("owner_id", *ownerId);
    if (cursor) query.gt("sync_rev", std::to_string(*cursor));
    query.order("sync_rev", true, true).limit(kPullPageSize);
    nlohmann::json page;
    std::exception_ptr failure;
    try {
      page = co_await query.execute();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (isMissingTableError(failure)) co_return std::nullopt;
      std::rethrow_exception(failure);
    }
    // A row's revision counts here even when the row gives no usable marker. If the last of 1000
    // rows has revision 4200 and an empty record_id, no marker is added, yet the next request
    // starts above 4200.
    std::optional<std::int64_t> last;
    for (const auto& raw : page) {
      const core::Json row(raw);
      if (row.is_object())
        if (const auto it = row.find("sync_rev"); it != row.end())
          if (const auto rev = asIntOrNull(*it)) last = rev;
      if (auto marker = purgeMarkerFromRow(row); marker && !marker->recordId.empty()) markers.push_back(std::move(*marker));
    }
    // A short page is the last one. The other two tests prevent an endless loop: a full page with
    // no readable revision, or one ending at the current cursor, would lead to the same request
    // again.
    if (static_cast<int>(page.size()) < kPullPageSize || !last || last == cursor) break;
    cursor = last;
  }
  co_return markers;
}

// Works in three passes: find the newest marker per record, ask the server for the revision of the
// records held here, then filter the list. Markers that are not looked up stay in the answer, and
// the kept ones keep their order.
core::Task<std::vector<PurgeMarker>> dropMarkersOfRowsBackOnServer(BackendClient& client,
                                                                   database::LibraryDatabase& database,
                                                                   const SyncedTables& tables,
                                                                   std::vector<PurgeMarker> markers) {
  // Per table, the newest marker of each record.
  std::map<std::string, std::map<std::string, std::int64_t>> newest;
  for (const auto& m : markers) {
    if (!tables.has(m.table) || tables.rulesOf(m.table).purgeTouches.empty()) continue;
    // A new entry starts at 0 and is raised by max. Markers at 5 and 9 for one record leave 9, so
    // a server row at 7 does not count as back; one at 12 does, and then both markers are dropped.
    auto& rev = newest[m.table][m.recordId];
    rev = std::max(rev, m.syncRev);
  }
  std::set<std::pair<std::string, std::string>> back;
  for (const auto& [table, revs] : newest) {
    std::vector<std::string> ids;
    for (const auto& [id, rev] : revs) ids.push_back(id);
    const auto held = co_await database.run([table, ids](Connection& db) {
      std::vector<std::string> found;
      for (const auto& id : selectExistingIds(db, table, ids)) found.push_back(id);
      return found;
    });
    // 250 held ids make requests of 100, 100 and 50; a table with no held ids makes none.
    for (std::size_t i = 0; i < held.size(); i += 100) {
      const std::vector<std::string> chunk(held.begin() + static_cast<std::ptrdiff_t>(i),
                                           held.begin() + static_cast<std::ptrdiff_t>(std::min(held.size(), i + 100)));
      nlohmann::json rows;
      std::exception_ptr failure;
      try {
        rows = co_await client.from(table).select("id,sync_rev").in("id", chunk).execute();
      } catch (...) {
        failure = std::current_exception();
      }
      // If the server lacks this table, rows is still a null JSON value. Iterating it yields
      // nothing, so the markers of that table are kept.
      if (failure && !isMissingTableError(failure)) std::rethrow_exception(failure);
      for (const auto& raw : rows) {
        const core::Json row(raw);
        if (!row.is_object() || !row.contains("id") || !row["id"].is_string() || !row.contains("sync_rev")) continue;
        const auto id = row["id"].get<std::string>();
        const auto rev = asIntOrNull(row["sync_rev"]);
        const auto marker = revs.find(id);
        if (rev && marker != revs.end() && *rev > marker->second) back.emplace(table, id);
      }
    }
  }
  if (back.empty()) co_return markers;
  std::vector<PurgeMarker> kept;
  for (auto& m : markers)
    if (!back.contains({m.table, m.recordId})) kept.push_back(std::move(m));
  diagnostics::logBasic("pull", "purge markers of rows back on the server passed over",
                        {{"records", static_cast<std::int64_t>(back.size())}});
  co_return kept;
}

core::Task<std::optional<std::int64_t>> fetchPurgeHead(BackendClient& client) {
  nlohmann::json rows;
  std::exception_ptr failure;
  try {
    // Descending order with a limit of 1 gets the maximum in one small request.
    rows = co_await client.from("sync_purges").select("sync_rev").order("sync_rev", false).limit(1).execute();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (isMissingTableError(failure)) co_return std::nullopt;
    std::rethrow_exception(failure);
  }
  if (!rows.is_array() || rows.empty() || !rows[0].is_object() || !rows[0].contains("sync_rev")) co_return std::nullopt;
  co_return asIntOrNull(core::Json(rows[0]["sync_rev"]));
}

void purgeAttachmentFolder(const fs::path& root, const std::string& songId) {
  const fs::path folder = songAttachmentFolder(root, songId);  // refuses what is not one folder name
  const fs::path base = root / kSongAttachmentsFolder;
  // Creating the base first gives weakly_canonical a real folder to resolve. The error_code
  // overload keeps a failed creation from throwing here.
  std::error_code ec;
  fs::create_directories(base, ec);
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and goes through the check below.
  if (!fs::exists(fs::symlink_status(folder))) return;
  const fs::path resolvedBase = fs::weakly_canonical(base);
  const fs::path resolved = fs::weakly_canonical(folder);
  // Compares whole path components after links are resolved. With base /r/song_attachments, a
  // folder resolving to /r/song_attachments/s1 runs through the whole base and passes, while
  // /r/song_attachments2/s1 differs at the second name and throws. The base itself is refused too,
  // since removing it would take the attachments of other songs.
  const auto [end, _] = std::mismatch(resolvedBase.begin(), resolvedBase.end(), resolved.begin(), resolved.end());
  if (end != resolvedBase.end() || resolved == resolvedBase)
    throw std::invalid_argument("song attachment folder lies outside the attachments folder");
  removeSongAttachmentFolder(root, songId);
}

// ---- the engine's purge pull

core::Task<bool> SyncEngine::skipPurgesAfterRestore(std::string userId, std::vector<std::string>& cycleErrors) {
  // An absent or empty value means no restore is waiting, so pullPurges may go on at once. A false
  // result makes it stop before reading markers.
  const auto stored = co_await database::AppMetaDao(database_).getValue(kPostRestorePurgeSkipKey);
  if (!stored || stored->empty()) co_return true;
  std::exception_ptr failure;
  try {
    std::optional<std::int64_t> head;
    bool fromRestore = false;
    // Text that reads as an integer is used as the head directly, without asking the server. Other
    // text, such as "head", leads to a server request.
    if (const auto number = asIntOrNull(core::Json(*stored))) {
      head = number;
      fromRestore = true;
    } else if (auto client = client_()) {
      head = co_await fetchPurgeHead(*client);
    } else {
      throw std::runtime_error("no backend client");
    }
    if (head) {
      const auto cursor = co_await readRevCursor(database_, userId, "sync_purges");
      // The cursor only moves forward. With head 50, a cursor at 30 or a missing one becomes 50,
      // while one at 80 stays.
      if (!cursor || *cursor < *head) co_await writeRevCursor(database_, userId, "sync_purges", *head);
    }
    // Cleared after the cursor write, so an error before this point keeps the key and the next
    // call tries again. It is also cleared when no head was found, as there is then nothing to
    // move past.
    co_await database::writeAppMeta(database_, kPostRestorePurgeSkipKey, "");
    diagnostics::logToChannel("sync", "purge cursor moved past a local restore", nullptr,
                              {{"rev", head ? diagnostics::LogValue(*head) : diagnostics::LogValue()},
                               {"head_from", fromRestore ? "restore" : "pull"}});
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The key is still set here. Replaying markers from the old cursor now could delete rows that
  // the restore brought back, hence the false result.
  const std::string line = "Skip sync_purges after local restore: " + errorTextOf(failure);
  cycleErrors.push_back(line);
  diagnostics::logWarning("sync", "purge markers skipped after a local restore", failure);
  if (isOfflineError(failure)) cycle_.markOffline();
  co_return false;
}

core::Task<void> SyncEngine::pullPurges(std::string userId, std::vector<std::string>& cycleErrors,
                                        std::set<std::string>* touchedTables) {
  if (!co_await skipPurgesAfterRestore(userId, cycleErrors)) co_return;
  std::exception_ptr failure;
  try {
    auto client = client_();
    if (!client) throw std::runtime_error("no backend client");
    const auto cursor = co_await readRevCursor(database_, userId, "sync_purges");
    const auto markers = co_await fetchPurgePage(*client, cursor);
    // None means the server has no such table. That is not a cycle error, and the cursor stays
    // where it is.
    if (!markers) {
      diagnostics::logBasic("pull", "sync_purges not on this server");
      co_return;
    }
    cycle_.recordPurged(0);
    if (markers->empty()) co_return;
    // The cursor moves past every marker read, those passed over too.
    const std::int64_t lastRev = markers->back().syncRev;
    // A copy of the list is handed over, so the full one stays available for the ledger pruning
    // and the log below.
    const auto applied = co_await dropMarkersOfRowsBackOnServer(*client, database_, tables_, *markers);
    ConflictKeepingSongPurge songs(songPurge_, host_.purgeCopyTitles());
    const PurgeResult result = co_await purgeRowsByMarkers(database_, tables_, songs, applied, userId);
    cycle_.recordPurged(result.purgedCount);
    co_await database_.run([this, userId, markers = *markers](Connection& db) {
      pruneWithheldLedgers(db, tables_, userId, markers);
    });
    co_await writeRevCursor(database_, userId, "sync_purges", lastRev);
    if (touchedTables) touchedTables->insert(result.touchedTables.begin(), result.touchedTables.end());
    // The copies' table is added separately, so the caller sees it as touched whether or not the
    // purge result names it.
    if (!songs.copies.empty()) {
      if (touchedTables) touchedTables->insert(std::string(ConflictKeepingSongPurge::copiesTable()));
      for (const auto& copy : songs.copies) cycle_.recordConflictCopy({copy.copyId, copy.copyTitle, copy.sourceTitle});
      cycle_.announceConflictCopies();
      diagnostics::logToChannel("sync", "purge kept unsynced local edits as conflict copies", nullptr,
                                {{"copies", static_cast<std::int64_t>(songs.copies.size())}});
    }
    const fs::path root = host_.attachmentsRoot();
    // Each id has its own try, so a folder that cannot be removed does not stop the others. The
    // rows and the cursor are already written by now.
    for (const auto& id : result.purgedWithAttachments) {
      try {
        purgeAttachmentFolder(root, id);
      } catch (...) {
        diagnostics::logBasic("pull", "purge: attachment folder not removed",
                              {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
      }
    }
    if (result.purgedCount > 0) {
      diagnostics::LogValue::List tables;
      for (const auto& t : result.touchedTables) tables.emplace_back(t);  // a std::set: sorted
      diagnostics::logToChannel("sync", "dropped rows deleted permanently elsewhere", nullptr,
                                {{"markers", static_cast<std::int64_t>(markers->size())},
                                 {"dropped", result.purgedCount},
                                 {"tables", tables}});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Errors caught above reach the caller as a line in cycleErrors, not as an exception; an offline
  // error also marks the cycle offline.
  if (!failure) co_return;
  const std::string line = "Pull sync_purges: " + errorTextOf(failure);
  cycleErrors.push_back(line);
  diagnostics::logWarning("sync", "pull of the purge markers failed", failure);
  if (isOfflineError(failure)) cycle_.markOffline();
}

}  // namespace qzv::cloud
