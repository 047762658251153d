// The receive-only reset and baseline: a receive-only device in force gives up its own unpushed
// changes. The rows they touched are read again from the server and written over the local
// copies, rows inserted here that the server does not know are deleted (for the drop list's
// tables), and the outbox rows are purged. Rows of the account's tables with sealed columns are
// applied only when the data key opens them: without a key the reset waits (deferred), so sealed
// text never lands in a plain column.
#include <algorithm>

#include "cloud/backend/backend_client.h"
#include "cloud/push/dead_letters.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/synced_table.h"
#include "cloud/sync_schedule/sync_direction.h"
#include "cloud/engine/sync_tables.h"
#include "core/json/tolerant_json.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

// A reset runs as one chain: the device's own pending outbox rows become a refetch request, the
// server's rows are written over the local ones, and only after a complete refetch are local-only
// inserts deleted and the outbox rows purged. A failed refetch leaves the outbox as it was, so a
// later reset can start from the same entries. The baseline shares the refetch but starts from
// stranded rows found in the tables, and stores a mark once it has succeeded. Both do nothing
// while receive-only is not in force.
constexpr std::string_view kResetLog = "sync";
constexpr std::size_t kRefetchChunk = 100;
constexpr int kWholeTablePage = 1000;

// The refetch and the baseline both pass these tables by. buildStrandedRefetchRequest may still
// list them, so the test has to stay where the rows are read.
bool isLeftOutTable(std::string_view table) {
  return table == "band_account_memberships" || table == "band_keys" || table == "band_songs";
}

// Positions 0 to 24 of the sync table order pass and 25 does not, so a table inserted before that
// bound pushes another one out of the refetch.
bool isResetSyncedTable(std::string_view table) { return syncTableOrderIndex(table) < 25; }

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// Keeps the tables in the order of their first mention and without repeats, so the refetch goes
// through each one once.
void addRequestTable(StrandedRefetchRequest& request, const std::string& table) {
  if (std::find(request.tableOrder.begin(), request.tableOrder.end(), table) == request.tableOrder.end())
    request.tableOrder.push_back(table);
}

}  // namespace

// The order counts, because dropLocalOnlyInserts deletes table by table along this list:
// setlist_songs, whose rows carry a setlist_id, go before setlists. An insert into a table outside
// the list is not deleted, even when the server does not know the row.
const std::vector<std::string_view>& receiveOnlyDropList() {
  static const std::vector<std::string_view> list{
      "setlist_sticky_notes", "song_sticky_notes", "setlist_print_layouts", "setlist_songs", "setlists",
      "song_tags",            "tags",              "fingering_favorites",   "chord_fingerings", "chords",
      "dmx_chases",           "dmx_scenes",        "dmx_fixtures",          "band_song_prefs"};
  return list;
}

// Sorts each entry into one of three ways to read it again: by row id, by set list for a reorder,
// or as a whole table when a bulk entry yields no ids. Repeats merge, so an insert and two updates
// of row r1 ask for r1 once.
StrandedRefetchRequest buildStrandedRefetchRequest(const std::vector<OwnPendingEntry>& entries) {
  StrandedRefetchRequest request;
  for (const auto& entry : entries) {
    if (entry.operation == "reorder" && entry.table == "setlist_songs") {
      std::optional<std::string> setlist;
      try {
        const auto payload = core::Json::parse(entry.payload);
        if (payload.is_object()) {
          const auto it = payload.find("setlist_id");
          if (it != payload.end() && it->is_string()) setlist = it->get<std::string>();
        }
      } catch (...) {
        setlist.reset();
      }
      // A payload whose setlist_id is "s1" adds s1; one that does not parse, is no object or has
      // no text there adds the entry's record id instead.
      request.setlistIds.insert(setlist.value_or(entry.recordId));
      continue;
    }
    // A bulk entry carries this marker in place of a row id, so its ids have to come out of the
    // payload.
    if (entry.recordId != "__bulk__") {
      request.rowsByTable[entry.table].insert(entry.recordId);
      addRequestTable(request, entry.table);
      continue;
    }
    const auto ids = bulkEntryIds(entry.payload);
    if (ids.empty()) {
      request.legacyBulkTables.insert(entry.table);
      continue;
    }
    request.rowsByTable[entry.table].insert(ids.begin(), ids.end());
    addRequestTable(request, entry.table);
  }
  return request;
}

// An empty optional differs from an empty list of ranges: it comes back only when no user is given
// or signed in and no ledger is stored. A null argument means the current user.
core::Task<std::optional<std::vector<OutboxIdRange>>> SyncDirectionControl::ownOutboxRanges(
    std::optional<std::string> userId) {
  if (!userId) userId = currentUserId();
  if (userId) co_return (co_await recordOutboxAccount(*links_.database, *userId)).currentRanges();
  const auto ledger = co_await loadOutboxOwnerLedger(*links_.database);
  if (!ledger) co_return std::nullopt;
  co_return ledger->currentRanges();
}

core::Task<std::vector<OwnPendingEntry>> SyncDirectionControl::readOwnPendingEntries(
    std::optional<std::vector<OutboxIdRange>> ranges) {
  // Reading in id order makes the request's table order follow the outbox. The ranges move into
  // the closure, so it does not depend on this frame's argument.
  co_return co_await links_.database->run([ranges = std::move(ranges)](database::Connection& db) {
    std::vector<OwnPendingEntry> out;
    for (const auto& row : database::select<database::SyncChangeLog>(db, pendingOutboxCondition(ranges), "\"id\" ASC"))
      out.push_back({row.operation, row.payload, row.recordId, row.targetTable});
    return out;
  });
}

core::Task<void> SyncDirectionControl::applyFetchedRows(const std::string& table, const nlohmann::json& rows,
                                                        e2ee::LibraryDataKey* key, StrandedRefetchOutcome& outcome,
                                                        std::set<std::string>& touched) {
  // An answer that is no array applies nothing and counts nothing; it does not fail the refetch.
  if (!rows.is_array()) co_return;
  LocalColumnCache columns;
  const SyncedTableRules& rules = links_.tables().rulesOf(table);
  for (const auto& fetched : rows) {
    core::Json row(fetched);
    // The id is noted before the row is opened. A row the key cannot open still exists on the
    // server, and without its id here dropLocalOnlyInserts would take the local copy for one the
    // server does not know.
    if (const auto it = row.find("id"); it != row.end() && it->is_string())
      outcome.fetchedIdsByTable[table].insert(it->get<std::string>());
    if (key) {
      row = decryptRowFields(*key, rules, row);
      // Ciphertext left after decryption means the key did not open the row; the local copy then
      // stays as it is and the row is not counted.
      if (rowHasOpaqueCiphertext(rules, row)) continue;
    }
    co_await applyPulledRow(*links_.database, rules, std::move(row), std::nullopt, &touched, columns);
    ++outcome.rowsFetched;
  }
}

core::Task<void> SyncDirectionControl::refetchWholeTable(BackendClient& client, const std::string& table,
                                                         const std::string& userId, e2ee::LibraryDataKey* key,
                                                         StrandedRefetchOutcome& outcome, std::set<std::string>& touched) {
  // Pages by the last id seen rather than by an offset, so rows added or removed on the server
  // between two requests do not shift the next page.
  std::optional<std::string> after;
  for (;;) {
    auto query = client.from(table).select("*");
    // Band-visible tables are read without the owner filter, because their rows may belong to
    // someone else.
    if (!isBandVisibleTable(table)) query.eq("owner_id", userId);
    if (after) query.gt("id", *after);
    const auto rows = co_await query.order("id").limit(kWholeTablePage).execute();
    co_await applyFetchedRows(table, rows, key, outcome, touched);
    // A short page is the last one: 2300 rows come as 1000, 1000 and 300. With exactly 2000 rows a
    // third, empty page ends the loop.
    if (!rows.is_array() || rows.empty() || static_cast<int>(rows.size()) < kWholeTablePage) co_return;
    const auto& last = rows.back();
    // Without a text id that moves on from the previous one, the next request would ask for the
    // same page again and the loop would not end.
    if (!last.contains("id") || !last["id"].is_string() || last["id"].get<std::string>() == after) co_return;
    after = last["id"].get<std::string>();
  }
}

// The outcome is ok only when every read went through; otherwise kind says why. Callers must test
// ok before they delete anything, since an id missing from a partial answer proves nothing about
// the server.
core::Task<StrandedRefetchOutcome> SyncDirectionControl::refetchFromServer(StrandedRefetchRequest request) {
  StrandedRefetchOutcome outcome;
  // Bulk changes that name no ids: their whole table is read again, so that purging their outbox
  // rows leaves nothing of them behind unseen.
  std::vector<std::string> wholeTables;
  for (const auto& table : request.legacyBulkTables)
    if (isResetSyncedTable(table) && !isLeftOutTable(table)) wholeTables.push_back(table);
  if (!request.legacyBulkTables.empty())
    diagnostics::logBasic(kResetLog, "receive_only refetch reads bulk_legacy tables whole",
                          {{"tables", joinedNames(std::vector<std::string>(request.legacyBulkTables.begin(),
                                                                      request.legacyBulkTables.end()))}});
  // Nothing to read counts as success, even when signed out, so that the reset can go on to its
  // purge.
  if (request.rowsByTable.empty() && request.setlistIds.empty() && wholeTables.empty()) {
    outcome.ok = true;
    co_return outcome;
  }
  const auto userId = currentUserId();
  auto client = links_.client ? links_.client() : nullptr;
  if (!userId || !client) {
    outcome.kind = "signed-out";
    co_return outcome;
  }
  const auto keyHolder = links_.dataKey ? links_.dataKey() : nullptr;
  // The raw pointer is borrowed; keyHolder has to stay in this frame for as long as the reads
  // below use it.
  e2ee::LibraryDataKey* key = keyHolder.get();
  // One sealed table among the requested rows or whole tables holds back the entire refetch,
  // including the tables that need no key. The test comes before the first request, so nothing has
  // been applied by then.
  if (!key) {
    std::vector<std::string> sealed;
    for (const auto& [table, ids] : request.rowsByTable)
      if (links_.tables().isSealed(table)) sealed.push_back(table);
    for (const auto& table : wholeTables)
      if (links_.tables().isSealed(table)) sealed.push_back(table);
    if (!sealed.empty()) {
      diagnostics::logBasic(kResetLog, "receive_only refetch waits for the data key", {{"tables", joinedNames(sealed)}});
      outcome.kind = "no-data-key";
      co_return outcome;
    }
  }
  std::set<std::string> touched;
  // Rows are applied as they arrive, so a failure halfway leaves the earlier ones written. The
  // outcome then stays not ok, and a later attempt reads them all again.
  try {
    for (const auto& table : request.tableOrder) {
      if (!isResetSyncedTable(table) || isLeftOutTable(table)) continue;
      // Each name in tableOrder needs its ids in rowsByTable; at() throws for one without them,
      // and the whole refetch then counts as failed.
      const auto& ids = request.rowsByTable.at(table);
      std::vector<std::string> all(ids.begin(), ids.end());
      // Splits the ids to keep each request short: 250 ids go as 100, 100 and 50.
      for (std::size_t at = 0; at < all.size(); at += kRefetchChunk) {
        std::vector<std::string> chunk(all.begin() + at, all.begin() + std::min(all.size(), at + kRefetchChunk));
        auto query = client->from(table).select("*");
        query.in("id", chunk);
        if (!isBandVisibleTable(table)) query.eq("owner_id", *userId);
        const auto rows = co_await query.execute();
        co_await applyFetchedRows(table, rows, key, outcome, touched);
      }
    }
    // A reorder names only its set list, so all entries of that list are read again to bring back
    // the server's order.
    for (const auto& setlist : request.setlistIds) {
      const auto rows = co_await client->from("setlist_songs").select("*").eq("setlist_id", setlist).execute();
      co_await applyFetchedRows("setlist_songs", rows, key, outcome, touched);
    }
    for (const auto& table : wholeTables) co_await refetchWholeTable(*client, table, *userId, key, outcome, touched);
    outcome.ok = true;
  } catch (...) {
    outcome.kind = diagnostics::classifyErrorKind(std::current_exception());
    diagnostics::logBasic(kResetLog, "receive_only refetch failed", {{"kind", *outcome.kind}});
  }
  diagnostics::logBasic(kResetLog, "receive_only refetch for reset",
                        {{"ok", outcome.ok},
                         {"tables", static_cast<std::int64_t>(touched.size())},
                         {"rows", outcome.rowsFetched},
                         {"setlists", static_cast<std::int64_t>(request.setlistIds.size())}});
  co_return outcome;
}

// Must follow a complete refetch of the same entries, since a row missing from the fetched ids is
// taken as unknown to the server. If a and b were inserted here and only a came back, b is
// deleted.
core::Task<std::int64_t> SyncDirectionControl::dropLocalOnlyInserts(std::vector<OwnPendingEntry> entries,
                                                                    std::map<std::string, std::set<std::string>> fetched) {
  std::map<std::string, std::vector<std::string>> noted;
  const auto& dropList = receiveOnlyDropList();
  for (const auto& entry : entries) {
    if (entry.operation != "insert") continue;
    if (std::find(dropList.begin(), dropList.end(), entry.table) == dropList.end()) continue;
    // A table with no fetched rows gets an empty set here, so all its inserts count as local only.
    if (fetched[entry.table].contains(entry.recordId)) continue;
    noted[entry.table].push_back(entry.recordId);
  }
  if (noted.empty()) co_return 0;
  std::int64_t deleted = 0;
  // Walks the drop list and not the noted tables, whose sorted names would put setlists before the
  // other entries that must go first, such as song_tags before tags.
  for (const auto table : dropList) {
    const auto it = noted.find(std::string(table));
    if (it == noted.end()) continue;
    for (const auto& id : it->second) {
      try {
        // A table name cannot be bound as a parameter, so it comes from the fixed list; the id is
        // bound.
        co_await links_.database->run([sql = "DELETE FROM " + std::string(table) + " WHERE id = ?", id](database::Connection& db) {
          db.execute(sql, {database::SqlValue(id)});
        });
        // Counts statements that ran without an error. A failed one is logged, and the remaining
        // rows are still tried.
        ++deleted;
      } catch (...) {
        diagnostics::logBasic(kResetLog, "receive_only drop failed",
                              {{"table", std::string(table)}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
      }
    }
  }
  co_return deleted;
}

// Answers the number of outbox rows removed. 0 covers several cases: receive-only not in force,
// nothing pending, or a deferred reset.
core::Task<std::int64_t> SyncDirectionControl::receiveOnlyReset(ReceiveOnlyResetOccasion occasion, ResetOptions options) {
  if (!receiveOnlyInForce()) co_return 0;
  const std::string when(resetOccasionLabel(occasion));
  const auto ranges = co_await ownOutboxRanges(currentUserId());
  const auto own = co_await readOwnPendingEntries(ranges);
  if (ranges) {
    const auto total = co_await countPendingOutboxEntries(std::nullopt);
    const auto ownCount = static_cast<std::int64_t>(own.size());
    // Entries outside this account's ranges are left alone and only logged: 7 pending in total
    // with 5 own ones means 2 carried over.
    if (total > ownCount)
      diagnostics::logBasic(kResetLog, "receive_only reset carries over",
                            {{"when", when}, {"carried", total - ownCount}, {"own", ownCount}});
  }
  if (own.empty()) co_return 0;
  const auto request = buildStrandedRefetchRequest(own);
  StrandedRefetchOutcome outcome;
  try {
    outcome = co_await refetchFromServer(request);
  } catch (...) {
    outcome.ok = false;
    outcome.kind = diagnostics::classifyErrorKind(std::current_exception());
  }
  // Without a complete refetch neither the local rows nor the outbox entries may go, because the
  // server's version might not have replaced them yet.
  if (!outcome.ok) {
    diagnostics::logBasic(kResetLog, "receive_only reset deferred",
                          {{"when", when},
                           {"pending", static_cast<std::int64_t>(own.size())},
                           {"kind", outcome.kind.value_or("unknown")}});
    if (links_.resetDeferred) links_.resetDeferred->set(true);
    co_return 0;
  }
  const auto dropped = options.drop ? co_await dropLocalOnlyInserts(own, outcome.fetchedIdsByTable) : 0;
  // The purge comes after the drop and uses the ranges the entries were read with. If it ran first
  // and the drop were cut short, no outbox row would be left to name the remaining inserts.
  const auto removed = co_await deletePendingInOwnerRanges(*links_.database, ranges);
  if (links_.resetDeferred) links_.resetDeferred->set(false);
  if (removed > 0) {
    auto tables = request.tableOrder;
    if (!request.setlistIds.empty()) tables.push_back("setlist_songs");
    const std::string tableText = joinedNames(tables);
    diagnostics::logBasic(kResetLog, "receive_only outbox purge",
                          {{"removed", removed},
                           {"when", when},
                           {"dropped", dropped},
                           {"fetched_rows", outcome.rowsFetched},
                           {"tables", tableText}});
    diagnostics::logToChannel(kResetLog, "receive-only device reset its temporary changes", nullptr,
                              {{"removed", removed}, {"when", when}, {"dropped", dropped}, {"tables", tableText}});
    if (options.notice && links_.resetNotice && !resetAnnounced_) {
      resetAnnounced_ = true;
      // The rising sequence makes two notices with the same count distinct.
      const auto sequence = links_.resetNotice->state().sequence + 1;
      links_.resetNotice->set({options.automatic, static_cast<int>(removed), sequence});
    }
  }
  co_return removed;
}

// Reads stranded rows again without touching the outbox. The stored mark stops later runs, except
// directly after a reset, when afterReset forces one.
core::Task<std::int64_t> SyncDirectionControl::receiveOnlyBaseline(bool afterReset) {
  if (!receiveOnlyInForce()) co_return 0;
  const auto doneValue = co_await database::AppMetaDao(*links_.database).getValue("receive_only_baseline_v2");
  const bool done = doneValue == "1";
  if (done && !afterReset) co_return 0;
  StrandedRefetchRequest request;
  std::int64_t stranded = 0;
  for (const auto table : syncedTables()) {
    if (isLeftOutTable(table)) continue;
    // A failed scan skips only its own table; the others are still looked at.
    try {
      const auto ids = co_await links_.database->run(
          [name = std::string(table)](database::Connection& db) { return strandedPendingRowsOn(db, name); });
      if (ids.empty()) continue;
      request.rowsByTable[std::string(table)].insert(ids.begin(), ids.end());
      request.tableOrder.emplace_back(table);
      stranded += static_cast<std::int64_t>(ids.size());
    } catch (...) {
      diagnostics::logBasic(kResetLog, "receive_only stranded scan failed",
                            {{"table", std::string(table)}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
  // Leaves without writing the mark, so the next call scans again.
  if (request.rowsByTable.empty()) co_return 0;
  StrandedRefetchOutcome outcome;
  try {
    outcome = co_await refetchFromServer(request);
  } catch (...) {
    outcome.ok = false;
    outcome.kind = diagnostics::classifyErrorKind(std::current_exception());
  }
  diagnostics::logBasic(kResetLog, "receive_only stranded baseline",
                        {{"ok", outcome.ok},
                         {"tables", static_cast<std::int64_t>(request.rowsByTable.size())},
                         {"stranded", stranded},
                         {"fetched_rows", outcome.rowsFetched},
                         {"after_reset", afterReset},
                         {"kind", outcome.kind.value_or("")}});
  // The mark is written only after a complete refetch, so a failed baseline is tried again. A
  // forced run with the mark already set writes nothing here.
  if (outcome.ok && !done) {
    diagnostics::logToChannel(kResetLog, "receive-only baseline: stranded rows re-fetched", nullptr,
                              {{"tables", static_cast<std::int64_t>(request.rowsByTable.size())},
                               {"stranded", stranded},
                               {"fetched_rows", outcome.rowsFetched}});
    co_await database::writeAppMeta(*links_.database, "receive_only_baseline_v2", "1");
  }
  // After a failure this may still be above 0, as it counts the rows applied before it.
  co_return outcome.rowsFetched;
}

core::Task<void> SyncDirectionControl::postRestoreReconcile() {
  const auto armed = co_await database::AppMetaDao(*links_.database).getValue("post_restore_outbox_reconcile_pending");
  if (armed != "1") co_return;
  const auto ranges = co_await ownOutboxRanges(currentUserId());
  auto candidates = co_await links_.database->run([ranges](database::Connection& db) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : database::select<database::SyncChangeLog>(db, pendingInsertsInOwnerRanges(ranges), "\"id\" ASC"))
      out.emplace_back(row.recordId, row.targetTable);
    return out;
  });
  // Counted before the move below empties the list.
  const auto count = static_cast<std::int64_t>(candidates.size());
  links_.cycle->armPostRestoreCandidates(std::move(candidates));
  // The flag is cleared only after the cycle has the candidates; an exception before that leaves
  // it set for the next call.
  co_await database::writeAppMeta(*links_.database, "post_restore_outbox_reconcile_pending", "0");
  diagnostics::logBasic(kResetLog, "post_restore_reconcile_armed", {{"candidates", count}});
}

}  // namespace qzv::cloud
