// The push's batches of whole-row inserts and of field writes (see push_batches.h).
#include "cloud/push/push_batches.h"
#include "cloud/engine/synced_table.h"

#include <algorithm>
#include <deque>
#include <regex>

#include "cloud/backend/backend_client.h"
#include "cloud/engine/library_data_key.h"
#include "core/completer.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/push/sync_push_helpers.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/push/sync_song_text.h"
#include "cloud/engine/sync_tables.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;
using RowJson = core::Json;

namespace push {

std::optional<BatchKind> batchKindOf(const database::SyncChangeLog& entry, const std::set<std::string>& heldBack,
                                     const SyncedTables& tables) {
  const std::string& table = entry.targetTable;
  if (entry.recordId == database::kBulkRecordId || entry.recordId.starts_with("manual-shot-") ||
      syncTableOrderIndex(table) >= 25 || heldBack.count(table) || isServerManagedTable(table) || !tables.has(table) ||
      tables.isLocalOnlyRow(table, entry.recordId))
    return std::nullopt;
  const SyncedTableRules& rules = tables.rulesOf(table);
  if (entry.operation == "insert") {
    if (entry.changedFields || !rules.batchesInserts) return std::nullopt;
    return BatchKind::inserts;
  }
  if (entry.operation != "update" && entry.operation != "delete") return std::nullopt;
  // Repair entries that drop empty fields and edits of a merged text take their own paths, as do
  // the tables that send their changes their own way.
  if (!rules.batchesFieldWrites || entry.origin == "system") return std::nullopt;
  if (rules.mergedTextColumn) {
    const auto names = push_detail::decodeNames(entry.changedFields);
    if (std::find(names.begin(), names.end(), *rules.mergedTextColumn) != names.end() || isSongTextUpdateWithBase(entry))
      return std::nullopt;
  }
  return BatchKind::fieldWrites;
}

std::size_t batchLengthAt(const std::vector<database::SyncChangeLog>& entries, std::size_t at,
                          const std::set<std::string>& heldBack, const SyncedTables& tables) {
  if (at >= entries.size()) return 0;
  const auto kind = batchKindOf(entries[at], heldBack, tables);
  if (!kind) return 0;
  const std::string& table = entries[at].targetTable;
  std::set<std::string_view> rows;
  std::size_t n = 0;
  while (at + n < entries.size() && n < kBatchRunLimit) {
    const auto& entry = entries[at + n];
    if (entry.targetTable != table || batchKindOf(entry, heldBack, tables) != kind || !rows.insert(entry.recordId).second) break;
    ++n;
  }
  return n;
}

std::vector<std::size_t> requestSizes(const std::vector<std::size_t>& rowBytes, std::size_t rowLimit,
                                      std::size_t byteLimit) {
  std::vector<std::size_t> sizes;
  std::size_t rows = 0, bytes = 0;
  for (const std::size_t size : rowBytes) {
    if (rows > 0 && (rows == rowLimit || bytes + size > byteLimit)) {
      sizes.push_back(rows);
      rows = bytes = 0;
    }
    ++rows;
    bytes += size;
  }
  if (rows > 0) sizes.push_back(rows);
  return sizes;
}

}  // namespace push

namespace {

core::Task<void> awaitMarks(std::deque<core::Task<void>>& marks);

// The entry's local row when it may go up in a batch as it stands; none when it needs the
// one-entry path (the row is gone, belongs to another account or its parent does, or its bridge
// sends it alone).
std::optional<RowJson> batchRowOn(Connection& db, const database::SyncChangeLog& entry, const std::string& account,
                                  const SyncedTable& bridge) {
  const std::string& table = entry.targetTable;
  auto row = readLocalRowMap(db, table, entry.recordId);
  if (!row || foreignOwnerOfRow(table, *row, account) || bridge.foreignOwnerOn(db, table, *row, account) ||
      bridge.sendsAlone(table, *row))
    return std::nullopt;
  return row;
}

}  // namespace

core::Task<SyncEngine::BatchRows> SyncEngine::uploadRowsOf(Run& run, std::vector<const database::SyncChangeLog*> entries,
                                                          std::vector<const database::SyncChangeLog*>& singles) {
  const std::string table = entries.front()->targetTable;
  const auto kind = push::batchKindOf(*entries.front(), run.heldBack, tables_);
  const e2ee::LibraryDataKey* key = run.key.get();
  std::vector<std::optional<RowJson>> rows;
  const SyncedTableRules& rules = tables_.rulesOf(table);
  if ((key || rules.sealedColumns.empty()) && !(kind == push::BatchKind::fieldWrites && run.fieldWritesOneByOne)) {
    rows = co_await database_.run([&entries, account = run.account, &bridge = tables_.bridgeOf(table)](Connection& db) {
      std::vector<std::optional<RowJson>> out;
      out.reserve(entries.size());
      for (const auto* entry : entries) out.push_back(batchRowOn(db, *entry, account, bridge));
      return out;
    });
  } else {
    rows.resize(entries.size());  // each entry takes its own path
  }

  BatchRows batch;
  const std::int64_t nowMicros = database::DateTime::now().microsSinceEpoch();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = *entries[i];
    auto& row = rows[i];
    const std::int64_t rowChangedAt =
        row ? stampRowForUpload(*row, table, run.account, entry.changedAt.microsSinceEpoch(), nowMicros, tables_) : 0;
    if (!row || (key && rowHasOpaqueCiphertext(rules, *row)) ||
        (isBandVisibleTable(table) && !entry.changedFields && rowTextAt(*row, "owner_id") != run.account)) {
      singles.push_back(entries[i]);
      continue;
    }
    if (const auto band = tables_.bridgeOf(table).bandOfRow(table, *row)) markMemberWriteCooldown(*band);
    RowJson sealed = encryptRowForPush(key, rules, *row);
    if (kind == push::BatchKind::inserts) {
      dropServerManagedColumns(sealed);
      stampLibraryGeneration(table, sealed);
      if (tables_.rulesOf(table).upsert.keepServerRow) sealed["owner_id"] = nullptr;
      batch.push_back({entries[i], std::move(sealed)});
      continue;
    }
    // A change of a whole row goes field by field with the row's own change time, so that a field
    // another device wrote later is not overwritten; a change of named fields with the entry's.
    const RowJson fields =
        entry.changedFields
            ? selectFieldsToSend(sealed, push_detail::decodeNames(entry.changedFields), entry.origin, *row).second
            : wholeRowFieldWrites(std::move(sealed), table);
    const std::int64_t changedAt = entry.changedFields ? entry.changedAt.microsSinceEpoch() : rowChangedAt;
    if (fields.empty()) {
      singles.push_back(entries[i]);
      continue;
    }
    RowJson call = applyFieldLwwParameters(changedAt, fields, rowTextAt(*row, "owner_id"), nowMicros, entry.recordId, table);
    call.erase("p_table");
    batch.push_back({entries[i], std::move(call)});
  }
  co_return batch;
}

core::Task<bool> SyncEngine::pushBatch(Run& run, std::vector<const database::SyncChangeLog*> entries) {
  const std::string table = entries.front()->targetTable;
  std::vector<const database::SyncChangeLog*> singles;
  // A few requests on their way at a time: the server writes one while the next travels, and
  // this device marks those delivered and reads and seals the next rows meanwhile. Answers are
  // taken in order.
  std::deque<SentRequest> sent;
  bool goOn = true;
  std::exception_ptr failure;
  try {
    for (std::size_t from = 0; goOn && from < entries.size(); from += push::kBatchRowLimit) {
      const auto to = static_cast<std::ptrdiff_t>(std::min(entries.size(), from + push::kBatchRowLimit));
      BatchRows batch =
          co_await uploadRowsOf(run, {entries.begin() + static_cast<std::ptrdiff_t>(from), entries.begin() + to}, singles);
      std::vector<std::size_t> bytes;
      bytes.reserve(batch.size());
      for (const auto& row : batch) bytes.push_back(row.sealed.dump().size());
      std::size_t at = 0;
      for (const std::size_t n : push::requestSizes(bytes)) {
        BatchRows part(std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(at)),
                       std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(at + n)));
        at += n;
        sent.push_back(startRequest(run, table, std::move(part)));
        if (sent.size() < push::kRequestsInFlight) continue;
        goOn = co_await takeAnswer(run, table, sent.front());
        sent.pop_front();
        if (!goOn) break;
      }
    }
    while (goOn && !sent.empty()) {
      goOn = co_await takeAnswer(run, table, sent.front());
      sent.pop_front();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // After a pause the requests still on their way end unmarked: their entries go again next time.
  for (auto& request : sent) co_await request.settled();
  co_await awaitMarks(run.marks);
  if (failure) std::rethrow_exception(failure);
  if (!goOn) co_return false;
  for (const auto* entry : singles)
    if (!co_await pushEntryOrRoute(run, *entry)) co_return false;
  co_return true;
}

namespace {

// Awaits the marks still being written, in order; the first failure is passed on once all ended.
core::Task<void> awaitMarks(std::deque<core::Task<void>>& marks) {
  std::exception_ptr first;
  while (!marks.empty()) {
    auto mark = std::move(marks.front());
    marks.pop_front();
    try {
      co_await std::move(mark);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// A server without the procedure for several rows' field writes.
bool lacksFieldWritesOfRows(const std::exception_ptr& error) {
  const std::string text = errorTextOf(error);
  return text.find("apply_field_lww_rows") != std::string::npos &&
         (text.find("PGRST202") != std::string::npos || text.find("42883") != std::string::npos);
}

}  // namespace

namespace {

// A row of a batch of field writes is its call of the field-wise write; a row of an insert batch the
// row itself.
bool isFieldWriteCall(const RowJson& row) { return row.contains("p_fields"); }

// The request of a batch: one upsert of its rows, or one call of the field writes of several rows.
core::Task<void> sendBatchRequest(std::shared_ptr<BackendClient> client, std::string table, bool fieldWrites,
                                  bool keepServerRows, RowJson body) {
  if (fieldWrites) {
    co_await client->rpc("apply_field_lww_rows", RowJson{{"p_table", table}, {"p_rows", std::move(body)}});
  } else {
    const UpsertOptions options =
        keepServerRows ? UpsertOptions{.onConflict = "", .ignoreDuplicates = true} : UpsertOptions{};
    co_await client->from(table).upsert(std::move(body), options).execute();
  }
}

// Runs `work` from now on, beside its caller; the task returned gives its outcome.
core::Task<void> startedNow(core::Task<void> work, const char* name) {
  core::Completer<void> done;
  auto outcome = done.future();
  core::spawn(
      [](core::Task<void> work, core::Completer<void> done) -> core::Task<void> {
        std::exception_ptr failure;
        try {
          co_await std::move(work);
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure)
          done.completeError(failure);
        else
          done.complete();
      }(std::move(work), std::move(done)),
      name, "sync");
  return outcome;
}

}  // namespace

core::Task<std::vector<SyncEngine::RowsRequest>> SyncEngine::upsertRemoteRowsInRequests(
    std::shared_ptr<BackendClient> client, std::string table, std::vector<RowJson> rows, const e2ee::LibraryDataKey* key) {
  const SyncedTableRules& rules = tables_.rulesOf(table);
  push_detail::requireKeyForEncryptedTable(rules, key);
  std::vector<std::size_t> bytes;
  bytes.reserve(rows.size());
  for (auto& row : rows) {
    dropServerManagedColumns(row);
    stampLibraryGeneration(table, row);
    if (rules.upsert.keepServerRow) row["owner_id"] = nullptr;
    bytes.push_back(row.dump().size());
  }
  std::vector<RowsRequest> requests;
  std::deque<core::Task<void>> answers;
  std::size_t answered = 0;
  const auto takeNext = [&]() -> core::Task<void> {
    try {
      co_await std::move(answers.front());
    } catch (...) {
      requests[answered].failure = std::current_exception();
    }
    answers.pop_front();
    ++answered;
  };
  std::size_t at = 0;
  for (const std::size_t n : push::requestSizes(bytes)) {
    RowJson body = RowJson::array();
    for (std::size_t i = at; i < at + n; ++i) body.push_back(std::move(rows[i]));
    requests.push_back({at, n, nullptr});
    at += n;
    answers.push_back(startedNow(sendBatchRequest(client, table, false, rules.upsert.keepServerRow, std::move(body)),
                                 "whole rows request"));
    if (answers.size() >= push::kRequestsInFlight) co_await takeNext();
  }
  while (!answers.empty()) co_await takeNext();
  co_return requests;
}

core::Task<void> SyncEngine::SentRequest::settled() {
  try {
    co_await std::move(answer);
  } catch (...) {
  }
}

SyncEngine::SentRequest SyncEngine::startRequest(Run& run, const std::string& table, BatchRows rows) {
  const bool fieldWrites = isFieldWriteCall(rows.front().sealed);
  RowJson body = RowJson::array();
  for (const auto& row : rows) body.push_back(row.sealed);
  auto answer = startedNow(sendBatchRequest(run.client, table, fieldWrites, tables_.rulesOf(table).upsert.keepServerRow,
                                            std::move(body)),
                           "push batch");
  return SentRequest{std::move(rows), std::move(answer)};
}

core::Task<bool> SyncEngine::takeAnswer(Run& run, const std::string& table, SentRequest& request) {
  std::exception_ptr failure;
  try {
    co_await std::move(request.answer);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // The entries are marked while the next requests go up; the batch's end awaits the marks.
    run.marks.push_back(startedNow(
        [](SyncEngine& engine, Run& run, std::string table, BatchRows rows) -> core::Task<void> {
          co_await engine.markBatchSynced(run, table, rows);
        }(*this, run, table, std::move(request.rows)),
        "push batch mark"));
    co_return true;
  }
  co_return co_await routeBatchFailure(run, table, std::move(request.rows), failure);
}

core::Task<bool> SyncEngine::sendBatch(Run& run, const std::string& table, BatchRows rows) {
  auto request = startRequest(run, table, std::move(rows));
  co_return co_await takeAnswer(run, table, request);
}

core::Task<bool> SyncEngine::routeBatchFailure(Run& run, const std::string& table, BatchRows rows,
                                               std::exception_ptr failure) {
  const bool fieldWrites = isFieldWriteCall(rows.front().sealed);
  if (fieldWrites && lacksFieldWritesOfRows(failure)) {
    diagnostics::logToChannel("sync", "push: the server writes fields of one row a call; entries go one by one", nullptr,
                              {{"table", table}});
    run.fieldWritesOneByOne = true;
    for (const auto& row : rows)
      if (!co_await pushEntryOrRoute(run, *row.entry)) co_return false;
    co_return true;
  }
  // A row alone takes its failure's route; without a network the first entry's route pauses the
  // drain. Otherwise the halves go again, until the row at fault stands alone.
  if (rows.size() == 1 || isOfflineError(failure)) co_return co_await routeFailure(run, *rows.front().entry, failure);
  diagnostics::logToChannel("sync", "push: batch refused, split to find the row at fault", nullptr,
                            {{"table", table}, {"rows", rows.size()}, {"error", errorTextOf(failure)}});
  const auto half = static_cast<std::ptrdiff_t>(rows.size() / 2);
  BatchRows second(std::make_move_iterator(rows.begin() + half), std::make_move_iterator(rows.end()));
  rows.erase(rows.begin() + half, rows.end());
  if (!co_await sendBatch(run, table, std::move(rows))) co_return false;
  co_return co_await sendBatch(run, table, std::move(second));
}

core::Task<void> SyncEngine::markBatchSynced(Run& run, const std::string& table, const BatchRows& rows) {
  std::vector<std::int64_t> entryIds;
  std::vector<std::string> rowIds;
  for (const auto& row : rows) {
    entryIds.push_back(row.entry->id);
    rowIds.push_back(row.entry->recordId);
  }
  const bool tableNamed = std::regex_match(table, tableNamePattern());
  co_await database_.transaction([&entryIds, &rowIds, &table, tableNamed](Connection& db) {
    // A delivered entry goes (rewriting it with its time first would write its payload twice).
    for (std::size_t at = 0; at < entryIds.size(); at += kSqlIdChunk) {
      const std::size_t n = std::min(kSqlIdChunk, entryIds.size() - at);
      std::vector<SqlValue> args;
      for (std::size_t i = at; i < at + n; ++i) args.emplace_back(entryIds[i]);
      db.execute("DELETE FROM sync_change_logs WHERE id IN (" + sqlMarks(n) + ")", args);
    }
    if (!tableNamed) return;
    // Each row turns "synced" unless an entry of its own is still on its way.
    auto statement = db.prepare("UPDATE " + table +
                                " SET sync_status = 'synced' WHERE id = ? AND sync_status = 'pending' AND NOT EXISTS "
                                "(SELECT 1 FROM sync_change_logs c WHERE c.table_name = ? AND c.record_id = ? AND "
                                "c.synced_at IS NULL)");
    for (const auto& id : rowIds) {
      statement.reset();
      statement.bind(1, std::string_view(id)).bind(2, std::string_view(table)).bind(3, std::string_view(id));
      statement.run();
    }
  });
  run.summary.pushed += static_cast<int>(rows.size());
  diagnostics::logToChannel("sync", "push batch", nullptr,
                            {{"table", table}, {"rows", rows.size()}});
}

}  // namespace qzv::cloud
