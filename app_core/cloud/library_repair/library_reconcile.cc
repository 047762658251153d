// The library reconcile's upload and delete of rows (see library_reconcile.h).
#include "cloud/library_repair/library_reconcile.h"

#include <nlohmann/json.hpp>

#include "cloud/e2ee/data_key.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/engine/sync_tables.h"
#include "core/container.h"
#include "core/seams.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::SqlValue;

namespace {

// Sealed text: Base64 of at least 28 bytes (nonce, tag and something sealed).
bool looksSealed(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) {
    if (c == '=' ) continue;
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
    ++n;
  }
  return n * 3 / 4 >= 28;
}

}  // namespace

bool holdsForeignCiphertextOn(database::Connection& db, const std::string& table, const std::string& id,
                              const e2ee::SecretKey* key) {
  const auto columns = encryptedFieldsOf(table);
  if (columns.empty()) return false;
  std::string select;
  for (const auto column : columns) select += (select.empty() ? "\"" : ", \"") + std::string(column) + "\"";
  const auto rows = db.query("SELECT " + select + " FROM \"" + table + "\" WHERE id = ?", {SqlValue(id)});
  if (rows.empty()) return false;
  for (const auto& [name, value] : rows.front().entries()) {
    if (!value.isText() || value.text().empty() || !looksSealed(value.text())) continue;
    if (!key || !decryptFieldOrNull(*key, value.text())) return true;
  }
  return false;
}

std::vector<ReconcileRow> adoptRowsOn(database::Connection& db, const std::vector<ReconcileRow>& rows,
                                      const std::string& userId, const e2ee::SecretKey* key) {
  std::vector<ReconcileRow> adopted;
  for (const auto& row : rows) {
    if (row.labelIsCiphertext || holdsForeignCiphertextOn(db, row.table, row.rowId, key)) continue;
    db.execute("UPDATE \"" + row.table + "\" SET owner_id = ?, sync_status = 'pending' WHERE id = ?",
               {SqlValue(userId), SqlValue(row.rowId)});
    database::ChangeLogDao::recordChangeOn(
        db, {row.table, row.rowId, "update", nlohmann::json{{"id", row.rowId}}.dump(), std::nullopt, "system"});
    adopted.push_back(row);
  }
  return adopted;
}

std::set<std::string> deleteRowsLocallyOn(database::Connection& db, const std::vector<ReconcileRow>& rows) {
  std::set<std::string> tables;
  for (const auto& row : rows) {
    db.execute("DELETE FROM \"" + row.table + "\" WHERE id = ?", {SqlValue(row.rowId)});
    db.execute("DELETE FROM sync_change_logs WHERE table_name = ? AND record_id = ?", {SqlValue(row.table), SqlValue(row.rowId)});
    if (row.table == "setlists")
      db.execute("DELETE FROM sync_change_logs WHERE table_name = 'setlist_songs' AND operation = 'reorder' AND record_id = ?",
                 {SqlValue(row.rowId)});
    tables.insert(row.table);
  }
  return tables;
}

core::Task<ReconcilePushResult> pushReconcileRows(core::Container& container, std::vector<ReconcileRow> rows,
                                                  std::string userId) {
  if (userId.empty()) co_return ReconcilePushResult{};
  auto& database = container.get<database::LibraryDatabase>();
  const auto dataKey = e2ee::readCurrentDataKey();
  const e2ee::SecretKey* key = dataKey ? &dataKey->key() : nullptr;
  const auto adopted = co_await database.transaction(
      [&rows, &userId, key](database::Connection& db) { return adoptRowsOn(db, rows, userId, key); });
  const int skipped = static_cast<int>(rows.size() - adopted.size());
  diagnostics::logToChannel("reconcile", "pushing stranded rows to server", nullptr,
                            {{"count", static_cast<std::int64_t>(adopted.size())}, {"skipped_encrypted", skipped}});
  if (adopted.empty()) co_return ReconcilePushResult{};
  std::set<std::string> tables;
  for (const auto& row : adopted) tables.insert(row.table);
  database.announceTablesChanged(tables);
  const int count = static_cast<int>(adopted.size());
  const auto state = container.get<core::Seams>().get<SyncEngineHost>().syncState().state();
  if (state.direction == settings::SyncDirection::receiveOnly && state.receiveOnlyEffect != settings::ReceiveOnlyEffect::paused) {
    diagnostics::logToChannel("reconcile", "adopted rows stay local: receive-only device", nullptr, {{"count", count}});
    co_return ReconcilePushResult{ReconcilePushOutcome::receiveOnly, count};
  }
  // "Uploaded" only after a cycle that sent them; otherwise they wait, pending, for the next one.
  std::exception_ptr failure;
  SyncCycleOutcome outcome = SyncCycleOutcome::failed;
  try {
    outcome = co_await container.get<SyncEngine>().syncNow(SyncRunReason::userInitiated);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure || outcome != SyncCycleOutcome::done) {
    diagnostics::logToChannel("reconcile", "adopted rows not sent yet: the cycle did not complete", failure,
                              {{"count", count}});
    co_return ReconcilePushResult{ReconcilePushOutcome::notSent, count};
  }
  co_return ReconcilePushResult{ReconcilePushOutcome::pushed, count};
}

core::Task<void> deleteReconcileRows(core::Container& container, std::vector<ReconcileRow> rows) {
  if (rows.empty()) co_return;
  auto& database = container.get<database::LibraryDatabase>();
  const auto tables =
      co_await database.transaction([&rows](database::Connection& db) { return deleteRowsLocallyOn(db, rows); });
  database.announceTablesChanged(tables);
  diagnostics::logToChannel("reconcile", "deleted stranded rows locally", nullptr,
                            {{"count", static_cast<std::int64_t>(rows.size())}});
}

}  // namespace qzv::cloud
