// The failure routing of the push: what follows when one outbox entry was not delivered.
#include <regex>

#include "cloud/backend/backend_client.h"
#include "cloud/engine/synced_table.h"
#include "cloud/backend/utc_now.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/push/dead_letters.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/row_decryption.h"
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
using database::SqlValue;

namespace {

using ParentOutcome = SyncEngine::ParentOutcome;


}  // namespace

std::optional<std::string> foreignOwnerOfRow(std::string_view table, const RowJson& row, const std::string& account) {
  if (!isOwnerScopedTable(table)) return std::nullopt;
  const auto owner = rowTextAt(row, "owner_id");
  if (!owner || owner->empty() || *owner == account) return std::nullopt;
  return owner;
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
  return open || inFlight_ > 0;
}

RowJson SyncEngine::sealForUpload(const e2ee::LibraryDataKey* key, std::string_view table, const RowJson& row) const {
  return encryptRowForPush(key, tables_.rulesOf(table), row);
}

core::Task<std::optional<RowJson>> SyncEngine::readRowForUpload(std::string table, std::string rowId, std::string account) {
  auto row = co_await database_.run([table, rowId](Connection& db) { return readLocalRowMap(db, table, rowId); });
  if (!row) co_return std::nullopt;
  stampOwnerForPush(*row, table, account);
  (*row)["updated_at"] = utcNowText();
  (*row)["sync_status"] = "synced";
  if (tables_.has(table)) tables_.bridgeOf(table).prepareUploadRow(table, *row);
  co_return row;
}

core::Task<SyncEngine::ParentOutcome> SyncEngine::sendParentRowsFirst(BackendClient& client, std::string table,
                                                                      std::string id, const e2ee::LibraryDataKey* key,
                                                                      std::string account, std::string constraint) {
  bool childGoes = false;
  try {
    auto row = co_await database_.run([table, id](Connection& db) { return readLocalRowMap(db, table, id); });
    if (!row) co_return ParentOutcome::droppedOrphan;
    bool sent = false;
    for (const auto& parent : tables_.rulesOf(table).parents) {
      if (!constraint.empty() && parent.constraint != constraint) continue;
      childGoes = parent.childGoesWithParent;
      const auto parentId = rowTextAt(*row, parent.column.c_str());
      auto parentRow = parentId && !parentId->empty()
                           ? co_await readRowForUpload(parent.table, *parentId, account)
                           : std::optional<RowJson>{};
      if (parentRow && parent.liveParentOnly && !(*parentRow)["deleted_at"].is_null()) parentRow.reset();
      if (!parentRow) {
        if (childGoes) {
          co_await database_.run([table, id](Connection& db) {
            db.execute("DELETE FROM \"" + table + "\" WHERE id = ?", {SqlValue(id)});
          });
        }
        diagnostics::logToChannel("sync", "push: the row's parent is gone here", nullptr,
                                  {{"table", table}, {"row_id", id}, {"parent_table", parent.table},
                                   {"parent_id", parentId.value_or("")}});
        co_return ParentOutcome::droppedOrphan;
      }
      if (const auto owner = foreignOwnerOfRow(parent.table, *parentRow, account)) {
        diagnostics::logToChannel("sync", "push: the row's parent belongs to another account", nullptr,
                                  {{"table", table}, {"row_id", id}, {"parent_table", parent.table}});
        co_return ParentOutcome::unresolved;
      }
      co_await upsertRemoteRows(client, parent.table, sealForUpload(key, parent.table, *parentRow), key);
      sent = true;
    }
    if (!sent) co_return ParentOutcome::unresolved;
    auto child = co_await readRowForUpload(table, id, account);
    if (!child) co_return ParentOutcome::droppedOrphan;
    if (const auto band = tables_.bridgeOf(table).bandOfRow(table, *child)) markMemberWriteCooldown(*band);
    co_await upsertRemoteRows(client, table, sealForUpload(key, table, *child), key);
    co_return ParentOutcome::recovered;
  } catch (const KeylessEncryptedUploadRefused&) {
    co_return ParentOutcome::waitingForKey;
  } catch (...) {
    diagnostics::logWarning("sync", "push: sending the row's parent first failed", std::current_exception(),
                            {{"table", table}, {"row_id", id}});
    co_return ParentOutcome::unresolved;
  }
}

core::Task<bool> SyncEngine::parkServerForeignRow(Run& run, const database::SyncChangeLog& entry, std::exception_ptr error,
                                                  bool rls) {
  const std::string& table = entry.targetTable;
  const std::string& id = entry.recordId;
  BackendClient& client = *run.client;
  const bool fieldWise = entry.changedFields.has_value();
  const ForeignRowSignal signal = mapPostgresWriteError(error, fieldWise);
  if (id != database::kBulkRecordId && signal != ForeignRowSignal::none && isOwnerScopedTable(table) &&
      sessionIsLive(client)) {
    bool visible = true;
    try {
      const RowJson rows = co_await client.from(table).select("id").eq("id", id).limit(1).execute();
      visible = rows.is_array() && !rows.empty();
    } catch (...) {
      diagnostics::logWarning("sync", "push: the foreign-owner probe failed", std::current_exception(), {{"row_id", id}});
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
  co_return false;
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
    cycle_.markOffline();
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
  PushFailure failure{error, text};
  failure.unique = contains(text, "23505") || contains(text, "duplicate key value violates unique constraint");
  failure.rowSecurity = contains(text, "42501") || contains(text, "new row violates row-level security policy");
  failure.notNull = contains(text, "23502") || contains(text, "violates not-null constraint");
  failure.foreignKey = contains(text, "23503") || contains(text, "violates foreign key constraint");
  const bool rls = failure.rowSecurity;
  BackendClient& client = *run.client;
  SyncedTable* bridge = tables_.has(table) ? &tables_.bridgeOf(table) : nullptr;

  // 3. The family's own repairs.
  if (bridge) {
    auto context = pushContext(run);
    switch (co_await bridge->repairFailure(context, entry, failure)) {
      case Repair::delivered:
        co_return co_await handled();
      case Repair::deferred:
        cycle_.deferEntries();
        co_return true;
      case Repair::none:
        break;
    }
  }
  // 4. A parent row the server does not have: it goes first when it is still here; a parent that
  // is gone makes the row an orphan.
  if (failure.foreignKey) {
    for (const auto& parent : tables_.rulesOf(table).parents) {
      if (!failure.names(parent.constraint)) continue;
      switch (co_await sendParentRowsFirst(client, table, id, run.key.get(), run.account, parent.constraint)) {
        case ParentOutcome::recovered:
          log("push: sent after its parent row", {{"table", table}, {"parent_table", parent.table}});
          co_return co_await handled();
        case ParentOutcome::droppedOrphan:
          log("push: dropped an orphan's entry", {{"table", table}, {"reason", "missing_parent_" + parent.table}});
          co_return co_await handled();
        case ParentOutcome::waitingForKey:
          cycle_.deferEntries();
          log("push: the parent row waits for the E2EE key", {{"table", table}, {"parent_table", parent.table}});
          co_return true;
        case ParentOutcome::unresolved:
          break;
      }
    }
  }
  // 17. The session lapsed in the middle of the drain.
  if (rls && !sessionIsLive(client)) {
    log("push paused: sign-in session lapsed mid-drain", {{"table", table}, {"pending_kept", true}});
    run.cycleErrors.push_back("Push paused: the sign-in session lapsed — the outbox is intact and retries on the next sync.");
    co_return false;
  }
  // 18. A row of another account on the server.
  if (co_await parkServerForeignRow(run, entry, error, rls)) co_return true;
  // 20. A failed attempt; the eighth makes a dead letter.
  const std::int64_t attempts =
      co_await database_.run([entryId = entry.id, text](Connection& db) { return recordPushAttemptOn(db, entryId, text); });
  ++run.summary.failed;
  const std::string budget = std::to_string(kPushAttemptBudget);
  const auto own = bridge ? bridge->failureMessage(entry, failure, attempts) : std::nullopt;
  const std::string message =
      own ? *own : "Push " + table + "/" + id + " (attempt " + std::to_string(attempts) + "/" + budget + "): " + text;
  diagnostics::logWarning("sync", message);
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
