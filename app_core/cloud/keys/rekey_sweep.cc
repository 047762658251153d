// The re-key sweep, the push of whole tables and the resume of an owed re-key.
#include "cloud/keys/rekey_sweep.h"

#include "core/clock.h"
#include "cloud/backend/utc_now.h"
#include "cloud/backend/backend_client.h"
#include "cloud/keys/rekey_bookkeeping.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/sync_tables.h"
#include "core/container.h"
#include "core/seams.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/sqlite.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud::e2ee {

namespace {

using database::SqlValue;

// Re-encrypts the account's data after a key change by pushing whole local rows, sealed with the
// loaded key, to the server. resumeRekey checks the pending mark and calls rekeySweep, which first
// asks sweepReadiness whether the local copy covers the server's songs, then runs pushAll over the
// sealed tables and last uploads the sheet files. Row failures travel as text in a shared errors
// list, and one entry there makes the sweep fail. The key fingerprint and the mark change only
// after a sweep that returned true, so an interrupted re-key can be run again.
std::string kindOf(std::exception_ptr error) { return diagnostics::classifyErrorKind(error); }

bool textHas(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The live session's user wins, and CurrentUserProvider is asked only when there is no client, no
// session or an empty id in it. An empty id counts as nobody signed in, so callers can use the
// value in owner filters without checking it again.
std::optional<std::string> signedInUserIdOf(core::Container& container) {
  if (const auto client = container.get<BackendClientProvider>().state()) {
    const auto& session = client->auth().currentSession();
    if (session && !session->user.id.empty()) return session->user.id;
  }
  const auto user = container.get<CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

void updateSyncState(core::Container& container, const std::function<void(settings::SyncState&)>& change) {
  container.get<SweepProgress>().update(change);
}

const std::vector<std::pair<settings::SyncCountCategory, const char*>>& categoryQueries() {
  using C = settings::SyncCountCategory;
  // The songs query needs its IS NULL branch: in SQL, NULL != 'sheet' is not true, so songs
  // without a content kind would drop out of the count. Together the first two queries split the
  // live songs into two groups that do not overlap.
  static const std::vector<std::pair<C, const char*>> queries{
      {C::songs, "SELECT COUNT(*) AS n FROM songs WHERE deleted_at IS NULL AND (song_content_kind IS NULL OR song_content_kind != 'sheet')"},
      {C::sheetSongs, "SELECT COUNT(*) AS n FROM songs WHERE deleted_at IS NULL AND song_content_kind = 'sheet'"},
      {C::setlists, "SELECT COUNT(*) AS n FROM setlists WHERE deleted_at IS NULL"},
      {C::bands, "SELECT COUNT(*) AS n FROM bands WHERE deleted_at IS NULL"},
      {C::members, "SELECT COUNT(*) AS n FROM band_members WHERE deleted_at IS NULL"},
      {C::tags, "SELECT COUNT(*) AS n FROM tags WHERE deleted_at IS NULL"},
      {C::layouts, "SELECT COUNT(*) AS n FROM display_layouts WHERE deleted_at IS NULL"},
      {C::printLayouts, "SELECT COUNT(*) AS n FROM print_layouts WHERE deleted_at IS NULL"},
  };
  return queries;
}

// The category a pushed row counts for (none: the table is not counted).
bool isLive(const core::Json& row) { return !row.contains("deleted_at") || row["deleted_at"].is_null(); }

// Integer ids become text, so 42 gives "42", the form in which ids are compared with the outbox's
// record_id and collected in sets. A row without a usable id gets a placeholder instead of an
// exception, which keeps logging possible.
std::string idOf(const core::Json& row) {
  if (row.contains("id") && row["id"].is_string()) return row["id"].get<std::string>();
  if (row.contains("id") && row["id"].is_number_integer()) return std::to_string(row["id"].get<long long>());
  return "(no-id)";
}

}  // namespace

const char* readinessName(RekeySweepReadiness verdict) {
  switch (verdict) {
    case RekeySweepReadiness::ready: return "ready";
    case RekeySweepReadiness::mirrorEmpty: return "mirrorEmpty";
    case RekeySweepReadiness::mirrorIncomplete: return "mirrorIncomplete";
    case RekeySweepReadiness::mirrorStale: return "mirrorStale";
    case RekeySweepReadiness::coverageUnknown: return "coverageUnknown";
  }
  // Reached only by a value outside the enum; it reads as the verdict that proves nothing, which
  // also refuses the sweep.
  return "coverageUnknown";
}

// The order of the tests decides the verdict. An empty local library against an encrypted server
// is mirrorEmpty even when the counts are unknown. With 10 local and 12 remote songs the result is
// mirrorIncomplete; with 12 and 12 but 3 unpulled it is mirrorStale; with 12, 12 and 0 it is
// ready. More local than remote songs is no obstacle, since songs may not have been pushed yet.
RekeySweepReadiness readinessVerdict(int localSongs, RemoteE2eeProbeState encryption, std::optional<long long> remoteSongs,
                                     std::optional<long long> unpulled) {
  if (localSongs == 0 && encryption == RemoteE2eeProbeState::encrypted) return RekeySweepReadiness::mirrorEmpty;
  if (!remoteSongs || !unpulled) return RekeySweepReadiness::coverageUnknown;
  if (localSongs < *remoteSongs) return RekeySweepReadiness::mirrorIncomplete;
  if (*unpulled == 0) return RekeySweepReadiness::ready;
  return RekeySweepReadiness::mirrorStale;
}

// Collects the inputs of readinessVerdict: the local live songs, the encryption probe, the remote
// live songs and the remote rows past the pull cursor. Without a user or a client it returns the
// report with its default values and asks the server nothing.
core::Task<SweepReadinessReport> sweepReadiness(core::Container& container) {
  SweepReadinessReport report;
  const auto userId = signedInUserIdOf(container);
  const auto client = container.get<BackendClientProvider>().state();
  if (!userId || !client) co_return report;
  auto& database = container.get<database::LibraryDatabase>();
  report.localSongs = co_await database.run([](database::Connection& db) {
    const auto rows = db.query("SELECT COUNT(*) AS n FROM songs WHERE deleted_at IS NULL");
    const auto* n = rows.empty() ? nullptr : rows[0].find("n");
    return n && n->isInteger() ? static_cast<int>(n->integer()) : 0;
  });
  const auto encryption = co_await probeRemoteEncryption(*client, *userId);
  // A failed count is logged and leaves remoteSongs empty instead of ending the check;
  // readinessVerdict then cannot answer ready, so a network error refuses the sweep rather than
  // letting it pass.
  try {
    report.remoteSongs = co_await client->from("songs").eq("owner_id", *userId).is("deleted_at", "null").exactCount();
  } catch (...) {
    diagnostics::logBasic("rekey", "remote song count failed", {{"kind", kindOf(std::current_exception())}});
  }
  const auto cursor = co_await readRevCursor(database, *userId, "songs");
  std::optional<long long> unpulled;
  try {
    // Counts songs whose sync_rev lies above the last pulled one. With a cursor of 500, rows at
    // 501, 502 and 503 give 3, and the mirror is stale. There is no deleted_at filter here, so a
    // deletion not yet pulled counts too. Without a cursor the owner's whole song table counts as
    // unpulled.
    auto query = client->from("songs");
    query.eq("owner_id", *userId);
    if (cursor) query.gt("sync_rev", std::to_string(*cursor));
    unpulled = co_await query.exactCount();
  } catch (...) {
    diagnostics::logBasic("rekey", "remote unpulled count failed", {{"kind", kindOf(std::current_exception())}});
  }
  if (unpulled && *unpulled > 0)
    diagnostics::logBasic("rekey", "mirror stale", {{"unpulled", *unpulled}, {"rev_cursor", cursor ? diagnostics::LogValue(*cursor) : diagnostics::LogValue()}});
  report.verdict = readinessVerdict(report.localSongs, encryption, report.remoteSongs, unpulled);
  co_return report;
}

// The result has an entry for every category in categoryQueries, with 0 where its query failed or
// gave no number. The totals serve progress display in pushAll, so one unreadable table must not
// stop the push; the catch sits inside the loop for that reason.
core::Task<std::map<settings::SyncCountCategory, int>> countLocalRowsByCategory(database::LibraryDatabase& database) {
  co_return co_await database.run([](database::Connection& db) {
    std::map<settings::SyncCountCategory, int> out;
    for (const auto& [category, sql] : categoryQueries()) {
      int n = 0;
      try {
        const auto rows = db.query(sql);
        const auto* value = rows.empty() ? nullptr : rows[0].find("n");
        if (value && value->isInteger()) n = static_cast<int>(value->integer());
        if (value && value->isText()) n = std::atoi(value->text().c_str());
      } catch (...) {
        n = 0;
      }
      out[category] = n;
    }
    return out;
  });
}

// Rows without an owner are included because they are local rows that wholeRowToSend stamps for
// this user before sending. The parentheses matter for display_layouts: AND binds tighter than OR,
// so without them ownerless rows would pass the '__default__' test unchecked. pushAll binds the
// user id to each question mark, so a placeholder here can stand for nothing else.
std::string sweepWhereClause(const std::string& table) {
  const std::string owner = "(owner_id = ? OR owner_id IS NULL)";
  return table == "display_layouts" ? "id <> '__default__' AND " + owner : owner;
}

// Names at most five ids and counts the rest, to keep the message short: seven failed rows a to g
// are listed as a,b,c,d,e,…(+2). The total before the bracket still says 7.
std::string failedRowsEntry(const std::string& table, const std::vector<std::string>& ids, const std::string& lastError) {
  std::string joined;
  for (std::size_t i = 0; i < ids.size() && i < 5; ++i) joined += (i ? "," : "") + ids[i];
  if (ids.size() > 5) joined += ",…(+" + std::to_string(ids.size() - 5) + ")";
  return "PushAll " + table + ": " + std::to_string(ids.size()) + " row(s) failed [" + joined + "]: " + lastError;
}

// Asks the server which of the ids this session can see and returns those it did not get back. The
// ids go in groups of 100, so 250 take three requests of 100, 100 and 50. An empty set means that
// none were missing, while nullopt means that the probe failed; partial findings are then thrown
// away, and the caller must keep treating the rows as failed.
core::Task<std::optional<std::set<std::string>>> probeForeignOwners(BackendClient& client, std::string table,
                                                                    std::vector<std::string> ids) {
  std::set<std::string> foreign;
  if (ids.empty()) co_return foreign;
  try {
    for (std::size_t start = 0; start < ids.size(); start += 100) {
      const std::vector<std::string> chunk(ids.begin() + start, ids.begin() + std::min(ids.size(), start + 100));
      const auto rows = co_await client.from(table).select("id").in("id", chunk).limit(static_cast<long long>(chunk.size())).execute();
      std::set<std::string> visible;
      for (const auto& row : rows) visible.insert(idOf(row));
      for (const auto& id : chunk)
        if (!visible.contains(id)) foreign.insert(id);
    }
  } catch (...) {
    diagnostics::debugPrint("foreign-owner probe failed for " + table + ": " + kindOf(std::current_exception()));
    co_return std::nullopt;
  }
  co_return foreign;
}

// The tables the whole-table push sends, in sync order: not left out, not written by the server,
// and without a key none with sealed columns (they would go up in plaintext).
std::vector<std::string> tablesToPushAll(const SyncedTables& bridges, const std::set<std::string>& leftOut,
                                         bool haveKey) {
  std::vector<std::string> tables;
  for (const auto table : syncedTables()) {
    const std::string name(table);
    if (leftOut.contains(name) || isServerManagedTable(name) || (!haveKey && bridges.isSealed(table))) continue;
    tables.push_back(name);
  }
  return tables;
}

// The newest outbox entry's id (0: none).
std::int64_t outboxHighWaterOn(database::Connection& db) {
  // MAX over an empty table is NULL, which COALESCE turns into 0.
  const auto rows = db.query("SELECT COALESCE(MAX(id), 0) AS n FROM sync_change_logs");
  const auto* n = rows.empty() ? nullptr : rows[0].find("n");
  return n && n->isInteger() ? n->integer() : 0;
}

// One row of the whole-table push: whether it reached the server, was left out, or failed.
struct PushAllRowOutcome {
  // The flags are not exclusive. A dropped orphan has both pushed and skipped set: pushed lets its
  // outbox entry be retired, skipped keeps it out of the progress counts. A row waiting for the
  // key has only skipped set, so its entry stays in the outbox.
  bool pushed = false;
  bool skipped = false;
  std::exception_ptr failure;
};

// The row as it goes up (owner, time, "synced", the bridge's upload form, sealed); none when it is
// left out: its plaintext mirror holds ciphertext this key cannot open.
std::optional<core::Json> wholeRowToSend(SyncEngine& engine, const std::string& table, core::Json& row,
                                         const std::string& userId, const std::shared_ptr<LibraryDataKey>& key) {
  // Works on the caller's row in place, so owner, time, status and the bridge's changes remain in
  // it after the call. The owner is stamped and the upload form prepared before sealing, because
  // sealing must cover the final values.
  stampOwnerForPush(row, table, userId);
  row["updated_at"] = utcNowText();
  row["sync_status"] = "synced";
  if (engine.tables().has(table)) engine.tables().bridgeOf(table).prepareUploadRow(table, row);
  const SyncedTableRules& rules = engine.tables().rulesOf(table);
  // The test has to come before sealing: ciphertext sealed a second time would reach the server as
  // if it were the plaintext. Without a key it is not needed, since tablesToPushAll has already
  // left out the tables with sealed columns.
  if (key && rowHasOpaqueCiphertext(rules, row)) {
    diagnostics::logToChannel("sync", "pushAll: skip poisoned row (ciphertext in plaintext mirror)", nullptr,
                              {{"table", table}, {"row_id", idOf(row)}});
    return std::nullopt;
  }
  return key ? sealRowFields(key->key(), rules, row) : row;
}

// One row alone, with its parent first when the server lacks it.
core::Task<PushAllRowOutcome> pushAllRow(SyncEngine& engine, BackendClient& client, const std::string& table,
                                         core::Json& row, const std::string& userId,
                                         const std::shared_ptr<LibraryDataKey>& key) {
  // Errors from preparing or sending the row are kept in the outcome instead of thrown, so one bad
  // row does not end the push of its table. The failure is examined afterwards, outside the catch
  // block, because co_await is not allowed inside a handler.
  PushAllRowOutcome out;
  const auto rowId = idOf(row);
  try {
    if (auto sealed = wholeRowToSend(engine, table, row, userId, key)) {
      co_await engine.upsertRemoteRows(client, table, std::move(*sealed), key.get());
      out.pushed = true;
    } else {
      out.skipped = true;
    }
  } catch (...) {
    out.failure = std::current_exception();
  }
  // A row whose parent the server lacks (a set-list entry's song): the parent goes up first,
  // then the row.
  if (out.failure) {
    // The cause is recognised by the error's text. Both a foreign key error and the name of one of
    // the table's parent constraints must appear in it; otherwise the failure stands as it is. The
    // first parent that matches is the only one tried.
    const auto text = errorTextOf(out.failure);
    const bool foreignKey = textHas(text, "23503") || textHas(text, "violates foreign key constraint");
    for (const auto& parent : engine.tables().rulesOf(table).parents) {
      if (!foreignKey || !textHas(text, parent.constraint)) continue;
      const diagnostics::LogData rowData{{"table", table}, {"row_id", rowId}};
      switch (co_await engine.sendParentRowsFirst(client, table, rowId, key.get(), userId, parent.constraint)) {
        case SyncEngine::ParentOutcome::recovered:
          diagnostics::logToChannel("sync", "PushAll: recovered after its parent's push", nullptr, rowData);
          out.pushed = true;
          out.failure = nullptr;
          break;
        case SyncEngine::ParentOutcome::droppedOrphan:
          diagnostics::logToChannel("sync", "PushAll: dropped orphan (missing parent)", nullptr, rowData);
          // Marked as pushed although nothing went up: the row has no parent to belong to, and its
          // waiting outbox entry should be retired along with those of the sent rows.
          out.pushed = true;
          out.failure = nullptr;
          out.skipped = true;
          break;
        case SyncEngine::ParentOutcome::waitingForKey:
          diagnostics::logToChannel("sync", "PushAll: parent row waits for the E2EE key", nullptr, rowData);
          // Clearing the failure keeps the row out of the errors list. Since pushed stays false,
          // its own outbox entry is kept for a later sync.
          out.failure = nullptr;
          out.skipped = true;
          break;
        case SyncEngine::ParentOutcome::unresolved:
          // The first failure stays in the outcome, and noteFailedRow reports it.
          break;
      }
      break;
    }
  }
  co_return out;
}

// A row the server did not take: a set-list entry at a taken position is skipped (logged); any
// other row is failed, and refused when row security refused it.
void noteFailedRow(const std::string& table, const std::string& rowId, const std::exception_ptr& failure,
                   std::vector<std::string>& failedIds, std::vector<std::string>& refusedIds, std::string& lastError) {
  // A position collision returns before anything is recorded, so it does not make the table fail;
  // another unique violation in setlist_songs does, because the constraint's name must match too.
  // A refused id is added to failedIds first, which keeps refusedIds a subset of it. lastError
  // holds the text of the latest failure only.
  const auto text = errorTextOf(failure);
  if (table == "setlist_songs" && (textHas(text, "23505") || textHas(text, "duplicate key value violates unique constraint")) &&
      textHas(text, "setlist_songs_setlist_id_position_key")) {
    diagnostics::logToChannel("sync", "PushAll setlist_songs: position collision, skipped", nullptr, {{"row_id", rowId}});
    return;
  }
  failedIds.push_back(rowId);
  if (textHas(text, "42501") || textHas(text, "new row violates row-level security policy")) refusedIds.push_back(rowId);
  diagnostics::debugPrint("PushAll " + table + " row " + rowId + ": " + text);
  lastError = text;
}

// Rows of one table, `kWholeRowsStep` at a time between progress reports.
constexpr std::size_t kWholeRowsStep = 3'000;

// `rows` of one table: sent in requests of many rows when the table's inserts may go together (the
// rows of a request the server refused go again one by one, unless the network is gone), else one
// by one.
core::Task<std::vector<PushAllRowOutcome>> pushWholeRows(SyncEngine& engine, std::shared_ptr<BackendClient> client,
                                                         const std::string& table, std::vector<core::Json>& rows,
                                                         const std::string& userId,
                                                         const std::shared_ptr<LibraryDataKey>& key) {
  // One outcome per row, at the same index as in rows; pushAll relies on that when it pairs the
  // two.
  std::vector<PushAllRowOutcome> out(rows.size());
  if (!engine.tables().rulesOf(table).batchesInserts) {
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = co_await pushAllRow(engine, *client, table, rows[i], userId, key);
    co_return out;
  }
  std::vector<core::Json> sealed;
  std::vector<std::size_t> at;  // the index in `rows` of each sealed row
  // A row that is left out or cannot be prepared gets its outcome here and does not enter the
  // batch, so the remaining rows still travel together.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    try {
      if (auto row = wholeRowToSend(engine, table, rows[i], userId, key)) {
        sealed.push_back(std::move(*row));
        at.push_back(i);
      } else {
        out[i].skipped = true;
      }
    } catch (...) {
      out[i].failure = std::current_exception();
    }
  }
  if (sealed.empty()) co_return out;
  const auto requests = co_await engine.upsertRemoteRowsInRequests(client, table, std::move(sealed), key.get());
  for (const auto& request : requests) {
    // A request's range counts positions in sealed, which at translates back to rows. If row 1 of
    // four was left out, at is {0, 2, 3}; a request with from 1 and count 2 then covers rows 2 and
    // 3. Indexing out with k directly would record the result on the wrong rows.
    for (std::size_t k = request.from; k < request.from + request.count; ++k) {
      if (!request.failure) {
        out[at[k]].pushed = true;
      } else if (isOfflineError(request.failure)) {
        out[at[k]].failure = request.failure;  // without a network each row would fail alike
      } else {
        // A request fails as a whole, so one bad row may have held back the others; sending them
        // singly finds it. The row runs through wholeRowToSend again, which means a bridge's
        // prepareUploadRow must accept a row that it has already prepared.
        out[at[k]] = co_await pushAllRow(engine, *client, table, rows[at[k]], userId, key);
      }
    }
    if (request.failure)
      diagnostics::logToChannel("sync", "pushAll: a request was refused, its rows went one by one", nullptr,
                                {{"table", table}, {"rows", static_cast<std::int64_t>(request.count)},
                                 {"error", errorTextOf(request.failure)}});
  }
  co_return out;
}

// Pushes the chosen tables one after the other, then retires the outbox entries those rows had
// waiting. Failures of rows or of a table's read are added to errors and the push goes on, so a
// normal return does not mean success: callers must look at errors as well. A missing client
// throws instead.
core::Task<void> pushAll(core::Container& container, std::vector<std::string>& errors, std::set<std::string> leftOut,
                         std::string userId, std::function<std::string(const std::string&)> whereClause,
                         std::shared_ptr<LibraryDataKey> key) {
  auto& database = container.get<database::LibraryDatabase>();
  auto& engine = container.get<SyncEngine>();
  const auto client = container.get<BackendClientProvider>().state();
  if (!client) throw std::runtime_error("pushAll: no backend client");
  const auto tables = tablesToPushAll(engine.tables(), leftOut, key != nullptr);
  // Only the outbox entries that exist now may be retired by this push: later edits stay queued.
  const auto outboxHighWater = co_await database.run([](database::Connection& db) { return outboxHighWaterOn(db); });
  const auto totals = co_await countLocalRowsByCategory(database);
  std::map<settings::SyncCountCategory, int> counted;
  // Zeroes are set for each counted category at the start, so the progress shows them from the
  // first update and not just once a row of that category has gone up.
  for (const auto& [category, _] : totals) counted[category] = 0;
  updateSyncState(container, [&](settings::SyncState& s) {
    s.phase = "push";
    s.table.reset();
    s.tableNumber = 0;
    s.tableCount = static_cast<int>(tables.size());
    s.progressDone = 0;
    s.progressTotal = 0;
    s.categoryProgress = categoryProgressOf(counted, totals);
  });
  std::map<std::string, std::set<std::string>> pushedIds;
  std::set<std::string> tablesWithFailures;
  int tableNumber = 0;
  for (const auto& table : tables) {
    ++tableNumber;
    std::vector<core::Json> rows;
    try {
      const auto condition = whereClause(table);
      rows = co_await database.run([table, condition, userId](database::Connection& db) {
        // One argument per question mark in the condition, each the user id. The ids are read
        // first and each full row is then loaded through readLocalRowMap; a row it does not find
        // is passed over.
        std::vector<SqlValue> args;
        for (const char c : condition)
          if (c == '?') args.emplace_back(userId);
        std::vector<core::Json> out;
        for (const auto& row : db.query("SELECT id FROM \"" + table + "\" WHERE " + condition, args)) {
          const auto* id = row.find("id");
          if (!id || id->isNull()) continue;
          const std::string text = id->isText() ? id->text() : std::to_string(id->integer());
          if (auto local = readLocalRowMap(db, table, text)) out.push_back(std::move(*local));
        }
        return out;
      });
    } catch (...) {
      const auto text = errorTextOf(std::current_exception());
      diagnostics::debugPrint("PushAll " + table + ": " + text);
      errors.push_back("PushAll " + table + ": " + text);
      // A table that could not be read counts as failed, and the push moves on to the next one.
      tablesWithFailures.insert(table);
      continue;
    }
    updateSyncState(container, [&](settings::SyncState& s) {
      s.table = table;
      s.tableNumber = tableNumber;
      s.progressDone = 0;
      s.progressTotal = static_cast<int>(rows.size());
    });
    std::vector<std::string> failedIds, refusedIds;
    std::string lastError;
    // With 7000 rows the steps are 3000, 3000 and 1000, and progressDone goes 3000, 6000, 7000.
    // The rows are moved into step to avoid copying them; rows keeps its size, which the loop
    // still needs, but its moved elements must not be read again.
    for (std::size_t from = 0; from < rows.size(); from += kWholeRowsStep) {
      std::vector<core::Json> step(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(from)),
                                   std::make_move_iterator(rows.begin() +
                                                           static_cast<std::ptrdiff_t>(std::min(rows.size(), from + kWholeRowsStep))));
      const auto outcomes = co_await pushWholeRows(engine, client, table, step, userId, key);
      for (std::size_t i = 0; i < step.size(); ++i) {
        const auto& row = step[i];
        const auto rowId = idOf(row);
        const auto& sent = outcomes[i];
        // Pushed ids are collected even when other rows of the table fail, so their outbox entries
        // can be retired one by one. Trashed rows are pushed like the others but not counted,
        // because the totals cover live rows only.
        if (sent.pushed) pushedIds[table].insert(rowId);
        if (sent.failure) noteFailedRow(table, rowId, sent.failure, failedIds, refusedIds, lastError);
        if (!sent.skipped && !sent.failure && isLive(row))
          if (const auto category = syncCountCategoryOf(table, row)) ++counted[*category];
      }
      const int done = static_cast<int>(std::min(rows.size(), from + kWholeRowsStep));
      updateSyncState(container, [&](settings::SyncState& s) {
        s.progressDone = done;
        s.categoryProgress = categoryProgressOf(counted, totals);
      });
    }
    // Rows refused by row security may belong to another account, for example after a change of
    // user on this device. The session is checked first: without a usable one, the server could
    // hide the account's own rows as well, and they would be taken for foreign ones.
    if (!refusedIds.empty() && isOwnerScopedTable(table) &&
        hasUsableSession(client->auth().currentSession(), core::clock().wallNow())) {
      if (const auto foreign = co_await probeForeignOwners(*client, table, refusedIds); foreign && !foreign->empty()) {
        std::vector<std::string> kept, dropped;
        // Foreign rows leave failedIds but are not added to pushedIds: they no longer make the
        // sweep fail, and their outbox entries stay.
        for (const auto& id : failedIds) (foreign->contains(id) ? dropped : kept).push_back(id);
        std::string first;
        for (std::size_t i = 0; i < dropped.size() && i < 5; ++i) first += (i ? "," : "") + dropped[i];
        diagnostics::logToChannel("sync", "pushAll: skipped rows owned by another account", nullptr,
                                  {{"table", table}, {"count", static_cast<int>(dropped.size())}, {"ids", first}});
        failedIds = std::move(kept);
      }
    }
    if (!failedIds.empty()) {
      errors.push_back(failedRowsEntry(table, failedIds, lastError));
      tablesWithFailures.insert(table);
    }
  }
  // Retire the outbox entries that were waiting when the push began and whose rows went up whole;
  // a bulk entry only when no row of its table failed. One transaction for them all.
  co_await database.transaction([&pushedIds, &tablesWithFailures, outboxHighWater](database::Connection& db) {
    // The bound on id protects edits made during the push. If the newest entry was 40 at the
    // start, an edit that gets id 41 stays queued even when its row was just sent, since the sent
    // copy may be older than that edit. The statement is prepared once and reset before each id.
    auto retire = db.prepare("DELETE FROM sync_change_logs WHERE id <= ? AND table_name = ? AND record_id = ?");
    for (const auto& [table, ids] : pushedIds) {
      for (const auto& id : ids) {
        retire.reset();
        retire.bind(1, outboxHighWater).bind(2, std::string_view(table)).bind(3, std::string_view(id));
        retire.run();
      }
      if (!tablesWithFailures.contains(table))
        db.execute("DELETE FROM sync_change_logs WHERE id <= ? AND table_name = ? AND record_id = '__bulk__'",
                   {SqlValue(outboxHighWater), SqlValue(table)});
    }
  });
}

core::Task<bool> rekeyPendingMarker(core::Container& container, std::string userId) {
  // The counterpart of markRekeyPending: "1" alone counts as pending, and another value reads as
  // no re-key owed.
  co_return co_await database::AppMetaDao(container.get<database::LibraryDatabase>()).getValue(rekeyPendingKey(userId)) == "1";
}

core::Task<void> clearRekeyPendingMarker(core::Container& container, std::string userId) {
  co_await database::writeAppMeta(container.get<database::LibraryDatabase>(), rekeyPendingKey(userId), "");
}

// Returns true only when the rows went up without an error and no sheet file failed or lacked its
// local copy. The other exits return false, and resumeRekey then leaves the mark in place. The
// readiness check comes before the first write, because pushing from an incomplete or stale mirror
// would leave some remote rows under the old key or overwrite newer ones.
core::Task<bool> rekeySweep(core::Container& container) {
  const auto userId = signedInUserIdOf(container);
  if (!userId) co_return false;
  const auto key = container.get<DataKeyProvider>().state();
  if (!key) {
    diagnostics::logBasic("rekey", "no crypto loaded; sweep skipped");
    co_return false;
  }
  const auto readiness = co_await sweepReadiness(container);
  if (readiness.verdict != RekeySweepReadiness::ready) {
    const auto remote = readiness.remoteSongs ? diagnostics::LogValue(*readiness.remoteSongs) : diagnostics::LogValue("unknown");
    diagnostics::logToChannel("sync", "rekey sweep refused — local mirror unproven", nullptr,
                              {{"verdict", readinessName(readiness.verdict)}, {"local_songs", readiness.localSongs}, {"remote_songs", remote}});
    diagnostics::logBasic("rekey", "sweep refused",
                          {{"verdict", readinessName(readiness.verdict)}, {"local", readiness.localSongs}, {"remote", remote}});
    co_return false;
  }
  const SyncedTables& bridges = container.get<SyncEngine>().tables();
  diagnostics::logBasic("rekey", "sweep start",
                        {{"tables", static_cast<int>(bridges.sealedTables().size())}, {"local_songs", readiness.localSongs}});
  std::vector<std::string> errors;
  std::set<std::string> leftOut;
  // Tables without sealed columns hold nothing encrypted with the data key, so the re-key has no
  // need to send them again.
  for (const auto table : syncedTables())
    if (!bridges.isSealed(table)) leftOut.insert(std::string(table));
  try {
    // An exception becomes one more entry in errors, so the code below still clears the progress
    // display before the sweep reports its failure.
    co_await pushAll(container, errors, leftOut, *userId, sweepWhereClause, key);
  } catch (...) {
    errors.push_back("rekey sweep: " + errorTextOf(std::current_exception()));
  }
  updateSyncState(container, [](settings::SyncState& s) {
    s.phase.reset();
    s.table.reset();
    s.tableNumber = 0;
    s.tableCount = 0;
    s.progressDone = 0;
    s.progressTotal = 0;
  });
  if (!errors.empty()) {
    std::string detail;
    for (const auto& e : errors) detail += (detail.empty() ? "" : "; ") + e;
    diagnostics::logBasic("rekey", "sweep done", {{"ok", false}});
    diagnostics::logToChannel("sync", "rekey sweep finished with errors", nullptr, {{"detail", detail}});
    co_return false;
  }
  // Files follow only after the rows went up cleanly. Passing true includes the sheets of trashed
  // songs, which could otherwise not be opened with the new key after a restore.
  const SheetUploadCounts sheets = co_await core::seams().get<RekeySheetFiles>().uploadAll(true);
  // References with no blob anywhere do not block success, as there is no content left to
  // re-encrypt. A file missing locally does block it, as does a failed upload, because the remote
  // copy may still be under the old key.
  if (sheets.noLocalFile == 0 && sheets.failed == 0) {
    if (sheets.noBlobAnywhere > 0)
      diagnostics::logToChannel("sync", "sheet references that resolve to nothing cleared", nullptr, {{"count", sheets.noBlobAnywhere}});
    diagnostics::logBasic("rekey", "sweep done",
                          {{"ok", true}, {"blobs_uploaded", sheets.uploaded}, {"dead_refs_cleared", sheets.noBlobAnywhere}});
    co_return true;
  }
  diagnostics::logToChannel("sync", "rekey sweep refused — blobs would be orphaned", nullptr,
                            {{"uploaded", sheets.uploaded}, {"already", sheets.already}, {"no_local_file", sheets.noLocalFile},
                             {"no_blob_anywhere", sheets.noBlobAnywhere}, {"failed", sheets.failed}});
  diagnostics::logBasic("rekey", "blob sweep refused", {{"no_local_file", sheets.noLocalFile}, {"failed", sheets.failed}});
  co_return false;
}

core::Task<void> rotateKeyFingerprint(ProfileKeyColumns& columns, const DataKeyFingerprints& fingerprints) {
  co_await columns.writeFingerprint(fingerprints.versioned);
  diagnostics::logToChannel("e2ee", "key fingerprint rotated", nullptr, {{"fp_v2", fingerprints.versioned}});
}

core::Task<void> resumeRekey(core::Container& container) {
  // Can be called when nothing is owed: without a user or a mark it returns before touching the
  // key or the server.
  const auto userId = signedInUserIdOf(container);
  if (!userId) co_return;
  if (!co_await rekeyPendingMarker(container, *userId)) co_return;
  const auto key = container.get<DataKeyProvider>().state();
  const auto client = container.get<BackendClientProvider>().state();
  if (!key || !client) co_return;  // the mark stays until a key is loaded
  diagnostics::logToChannel("sync", "resuming interrupted E2EE rekey");
  if (!co_await rekeySweep(container)) co_return;
  try {
    // The order matters: the fingerprint is written first and the mark cleared last. If either
    // step throws, the mark is still there, and the next call repeats the sweep and the
    // fingerprint. Clearing the mark first could leave an old fingerprint with nothing to trigger
    // another try.
    co_await rotateKeyFingerprint(*profileKeyColumns(client, *userId), DataKeyFingerprints::of(key->key().bytes()));
    co_await clearRekeyPendingMarker(container, *userId);
  } catch (...) {
    diagnostics::logBasic("rekey", "fingerprint flip failed; still pending", {{"kind", kindOf(std::current_exception())}});
  }
}

}  // namespace qzv::cloud::e2ee
