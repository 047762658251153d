// The library reconcile's upload and delete of rows (see library_reconcile.h).
#include "cloud/library_repair/library_reconcile.h"

#include <nlohmann/json.hpp>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/keys/data_key.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/sync_schedule/sync_trigger.h"
#include "core/container.h"
#include "core/seams.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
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

constexpr std::size_t kIdsPerStatement = 500;

std::optional<std::string> appMetaOn(database::Connection& db, std::string_view key) {
  const auto value = db.queryValue("SELECT value FROM app_meta WHERE key = ?", {SqlValue(key)});
  if (!value || !value->isText()) return std::nullopt;
  return value->text();
}

void writeAppMetaOn(database::Connection& db, std::string_view key, const std::string& value) {
  db.execute("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?, ?)", {SqlValue(key), SqlValue(value)});
}

const std::set<std::string>& attachedRestoredTables() {
  static const std::set<std::string> tables{"song_sticky_notes", "setlist_sticky_notes"};
  return tables;
}

}  // namespace

std::map<std::string, std::set<std::string>> parseRestoredRows(const std::optional<std::string>& text) {
  std::map<std::string, std::set<std::string>> rows;
  if (!text || text->empty()) return rows;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return rows;
  for (const auto& [table, ids] : json.items()) {
    if (!ids.is_array()) continue;
    std::set<std::string> set;
    for (const auto& id : ids)
      if (id.is_string()) set.insert(id.get<std::string>());
    if (!set.empty()) rows[table] = std::move(set);
  }
  return rows;
}

std::set<std::string> unclaimedLocalIdsOn(database::Connection& db, const std::string& table,
                                          const std::set<std::string>& ids) {
  std::set<std::string> found;
  std::vector<SqlValue> batch;
  const auto flush = [&] {
    if (batch.empty()) return;
    std::string marks;
    for (std::size_t i = 0; i < batch.size(); ++i) marks += i ? ",?" : "?";
    for (const auto& row : db.query("SELECT id FROM \"" + table + "\" WHERE id IN (" + marks +
                                        ") AND sync_status = 'local' AND owner_id IS NULL AND deleted_at IS NULL",
                                    batch))
      if (const auto* id = row.find("id"); id && id->isText()) found.insert(id->text());
    batch.clear();
  };
  for (const auto& id : ids) {
    batch.emplace_back(id);
    if (batch.size() == kIdsPerStatement) flush();
  }
  flush();
  return found;
}

ReconcileScanResult restoredRowsOn(database::Connection& db, const std::map<std::string, std::set<std::string>>& rows) {
  ReconcileScanResult result;
  for (const auto& table : reconcileTables()) {
    const auto it = rows.find(table.table);
    if (it == rows.end()) continue;
    const auto ids = unclaimedLocalIdsOn(db, table.table, it->second);
    if (ids.empty()) continue;
    auto described = describeRowsOn(db, table, ids);
    result.labelled.insert(result.labelled.end(), std::make_move_iterator(described.begin()),
                           std::make_move_iterator(described.end()));
  }
  for (const auto& [table, ids] : rows) {
    const bool attached = attachedRestoredTables().contains(table);
    if (!attached && table != "genres") continue;
    for (const auto& id : unclaimedLocalIdsOn(db, table, ids))
      (attached ? result.attached : result.genres).push_back(ReconcileRow{table, id, id, false, false});
  }
  return result;
}

std::int64_t recordRestoredLibraryRowsOn(database::Connection& db) {
  std::vector<std::string> tables;
  for (const auto& table : reconcileTables()) tables.push_back(table.table);
  tables.insert(tables.end(), attachedRestoredTables().begin(), attachedRestoredTables().end());
  tables.emplace_back("genres");
  std::map<std::string, std::set<std::string>> rows;
  std::int64_t count = 0;
  for (const auto& table : tables) {
    for (const auto& row : db.query("SELECT id FROM \"" + table +
                                    "\" WHERE sync_status = 'local' AND owner_id IS NULL AND deleted_at IS NULL")) {
      const auto* id = row.find("id");
      if (!id || !id->isText()) continue;
      rows[table].insert(id->text());
      ++count;
    }
  }
  // Whoever was signed in when the backup was made, the next start asks about what came back.
  db.execute("DELETE FROM app_meta WHERE key = ?", {SqlValue(kSignInPromptsAccountKey)});
  if (rows.empty()) {
    db.execute("DELETE FROM app_meta WHERE key = ?", {SqlValue(kRestoredLibraryRowsKey)});
  } else {
    writeAppMetaOn(db, kRestoredLibraryRowsKey, encodeRestoredLibraryRows(rows));
  }
  return count;
}

core::Task<ReconcileScanResult> restoredLibraryPrompt(core::Container& container, std::string userId) {
  auto& database = container.get<database::LibraryDatabase>();
  std::exception_ptr failure;
  try {
    co_return co_await database.transaction([userId](database::Connection& db) {
      const auto rows = parseRestoredRows(appMetaOn(db, kRestoredLibraryRowsKey));
      if (rows.empty() || appMetaOn(db, kRestoredPromptAccountKey) == userId) return ReconcileScanResult{};
      auto result = restoredRowsOn(db, rows);
      if (result.labelled.empty()) return ReconcileScanResult{};
      writeAppMetaOn(db, kRestoredPromptAccountKey, userId);
      diagnostics::logToChannel("reconcile", "restored library offered", nullptr,
                                {{"listed", static_cast<std::int64_t>(result.labelled.size())},
                                 {"with", static_cast<std::int64_t>(result.attached.size() + result.genres.size())}});
      return result;
    });
  } catch (...) {
    failure = std::current_exception();
  }
  diagnostics::logBasic("reconcile", "restored_prompt_err", {{"kind", diagnostics::classifyErrorKind(failure)}});
  co_return ReconcileScanResult{};
}

void forgetRestoredRowsOn(database::Connection& db, const std::vector<ReconcileRow>& rows) {
  auto restored = parseRestoredRows(appMetaOn(db, kRestoredLibraryRowsKey));
  if (restored.empty()) return;
  bool changed = false;
  for (const auto& row : rows) {
    const auto it = restored.find(row.table);
    if (it == restored.end() || !it->second.erase(row.rowId)) continue;
    changed = true;
    if (it->second.empty()) restored.erase(it);
  }
  if (changed) writeAppMetaOn(db, kRestoredLibraryRowsKey, encodeRestoredLibraryRows(restored));
}

bool holdsForeignCiphertextOn(database::Connection& db, const SyncedTableRules& table, const std::string& id,
                              const e2ee::SecretKey* key) {
  if (table.sealedColumns.empty()) return false;
  std::string select;
  for (const auto& column : table.sealedColumns) select += (select.empty() ? "\"" : ", \"") + column + "\"";
  const auto rows = db.query("SELECT " + select + " FROM \"" + table.name + "\" WHERE id = ?", {SqlValue(id)});
  if (rows.empty()) return false;
  for (const auto& [name, value] : rows.front().entries()) {
    if (!value.isText() || value.text().empty() || !looksSealed(value.text())) continue;
    if (!key || !decryptFieldOrNull(*key, value.text())) return true;
  }
  return false;
}

std::vector<ReconcileRow> adoptRowsOn(database::Connection& db, const SyncedTables& tables,
                                      const std::vector<ReconcileRow>& rows, const std::string& userId,
                                      const e2ee::SecretKey* key) {
  std::vector<ReconcileRow> adopted;
  for (const auto& row : rows) {
    if (row.labelIsCiphertext || holdsForeignCiphertextOn(db, tables.rulesOf(row.table), row.rowId, key)) continue;
    db.execute("UPDATE \"" + row.table + "\" SET owner_id = ?, sync_status = 'pending' WHERE id = ?",
               {SqlValue(userId), SqlValue(row.rowId)});
    database::ChangeLogDao::recordChangeOn(
        db, {row.table, row.rowId, "update", nlohmann::json{{"id", row.rowId}}.dump(), std::nullopt, "system"});
    adopted.push_back(row);
  }
  forgetRestoredRowsOn(db, adopted);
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
  forgetRestoredRowsOn(db, rows);
  return tables;
}

core::Task<ReconcilePushResult> pushReconcileRows(core::Container& container, std::vector<ReconcileRow> rows,
                                                  std::string userId) {
  if (userId.empty()) co_return ReconcilePushResult{};
  auto& database = container.get<database::LibraryDatabase>();
  const auto dataKey = e2ee::readCurrentDataKey();
  const e2ee::SecretKey* key = dataKey ? &dataKey->key() : nullptr;
  const auto& bridges = container.get<core::Seams>().get<SyncedTables>();
  const auto adopted = co_await database.transaction(
      [&bridges, &rows, &userId, key](database::Connection& db) { return adoptRowsOn(db, bridges, rows, userId, key); });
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
  container.get<LibraryReconcile>().notePushed(count);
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

namespace {

bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

std::optional<std::string> textColumn(const database::ResultRow& row, const char* column) {
  const SqlValue* value = row.find(column);
  if (!value || !value->isText() || isBlank(value->text())) return std::nullopt;
  return value->text();
}

}  // namespace

std::vector<ReconcileRow> describeRowsOn(database::Connection& db, const ReconcileTable& table,
                                         const std::set<std::string>& ids) {
  std::vector<ReconcileRow> out;
  if (ids.empty()) return out;
  const auto query = reconcileLabelQuery(table);
  const std::vector<std::string> all(ids.begin(), ids.end());
  for (std::size_t at = 0; at < all.size(); at += kIdsPerStatement) {
    const std::size_t n = std::min(kIdsPerStatement, all.size() - at);
    const std::vector<SqlValue> args(all.begin() + static_cast<std::ptrdiff_t>(at),
                                     all.begin() + static_cast<std::ptrdiff_t>(at + n));
    for (const auto& found : db.query(query.select + " WHERE " + query.idColumn + " IN (" + sqlMarks(n) + ")", args)) {
      const auto id = textColumn(found, "id");
      if (!id) continue;
      ReconcileRow row{table.table, *id, *id, false, false};
      const auto primary = textColumn(found, "primary_label");
      const bool sealed = primary && looksSealed(*primary);
      if (primary && !sealed) {
        row.label = *primary;
        row.hasReadableLabel = true;
        if (query.joined)
          if (auto context = textColumn(found, "context_label"); context && !looksSealed(*context)) row.context = context;
      } else if (sealed) {
        row.labelIsCiphertext = true;
        if (!query.joined) row.label = *primary;
      }
      out.push_back(std::move(row));
    }
  }
  return out;
}

std::shared_ptr<BackendClient> LibraryReconcile::client() const {
  auto& bootstrap = container_.get<BackendBootstrap>();
  return bootstrap.initialized() ? bootstrap.requireClient() : nullptr;
}

std::optional<std::string> LibraryReconcile::signedInUserId() const {
  return client() ? container_.get<SyncEngine>().currentUserId() : std::nullopt;
}

std::vector<ReconcileRow> unsyncedChangeRowsOn(database::Connection& db) {
  std::vector<ReconcileRow> rows;
  for (const auto& table : reconcileTables()) {
    const auto ids = pendingOutboxRecordIds(db, table.table);
    if (ids.empty()) continue;
    auto described = describeRowsOn(db, table, ids);
    rows.insert(rows.end(), std::make_move_iterator(described.begin()), std::make_move_iterator(described.end()));
  }
  return rows;
}

core::Task<ReconcileScanResult> LibraryReconcile::scanStranded() {
  // A backend that cannot be set up is no server to compare with.
  try {
    co_await container_.get<BackendBootstrap>().ensure();
  } catch (...) {
    diagnostics::logAdvanced("reconcile", "backend not set up",
                             {{"kind", diagnostics::logErrorText(std::current_exception())}});
  }
  ReconcileScanResult result;
  const auto client = this->client();
  const auto userId = signedInUserId();
  if (!client || !userId) co_return result;
  auto& database = container_.get<database::LibraryDatabase>();
  for (const auto& table : reconcileTables()) {
    // Another account's rows are not this account's to upload: the question about them is their
    // own (`scanForeignRowsOn`).
    auto candidates = co_await database.run([&table, &userId](database::Connection& db) {
      auto ids = localSyncedIds(db, table.table, table.extraCondition);
      if (ids.empty()) return ids;
      for (const auto& id : foreignRowIdsOn(db, table, *userId)) ids.erase(id);
      return ids;
    });
    if (candidates.empty()) continue;
    const auto onServer = co_await collectIdPages(
        [client, name = table.table](std::optional<std::string> after, int limit) {
          return fetchServerIdPage(*client, name, std::move(after), limit);
        });
    for (const auto& id : onServer) candidates.erase(id);
    if (candidates.empty()) continue;
    if (table.table == "setlist_songs" || table.table == "song_tags") {
      const auto orphans =
          co_await dropOrphanJunctionRows(database, table.table, std::vector<std::string>(candidates.begin(), candidates.end()));
      if (!orphans.empty()) {
        for (const auto& id : orphans) candidates.erase(id);
        database.announceTablesChanged({table.table});
        diagnostics::logToChannel("reconcile", "dropped orphan junction rows", nullptr,
                                  {{"table", table.table}, {"count", static_cast<std::int64_t>(orphans.size())}});
      }
    }
    if (candidates.empty()) continue;
    auto described = co_await database.run(
        [&table, &candidates](database::Connection& db) { return describeRowsOn(db, table, candidates); });
    result.labelled.insert(result.labelled.end(), std::make_move_iterator(described.begin()),
                           std::make_move_iterator(described.end()));
  }
  const auto stranded = static_cast<std::int64_t>(result.labelled.size());
  diagnostics::logBasic("reconcile", "scan done", {{"stranded", stranded}});
  if (const auto pushed = std::exchange(pendingPush_, std::nullopt); pushed && stranded >= *pushed)
    diagnostics::logToChannel("reconcile", "push did not reduce stranded count", nullptr,
                              {{"pushed", *pushed}, {"still_stranded", stranded}});
  co_return result;
}

core::Task<std::int64_t> LibraryReconcile::quickStrandedCount() {
  std::exception_ptr failure;
  try {
    co_return static_cast<std::int64_t>((co_await scanStranded()).labelled.size());
  } catch (...) {
    failure = std::current_exception();
  }
  diagnostics::logBasic("reconcile", "quick_count_err", {{"kind", diagnostics::classifyErrorKind(failure)}});
  co_return 0;
}

core::Task<void> publishStrandedCount(SyncProviders& providers, LibraryReconcile& reconcile) {
  if (providers.strandedReviewDismissed.state()) co_return;
  if (const auto count = co_await reconcile.quickStrandedCount(); count > 0) providers.strandedCountOffered.set(count);
}

}  // namespace qzv::cloud
