// Local purges and id sets.
#include "cloud/pull/local_purges.h"

#include "cloud/engine/pull_cursors.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "cloud/backend/backend_client.h"
#include "cloud/engine/outbox_queries.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/engine/synced_table.h"
#include "database/change_log.h"
#include "database/conditions.h"
#include "database/library_database.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;

std::set<std::string> selectExistingIds(Connection& db, const std::string& table, const std::vector<std::string>& ids) {
  std::set<std::string> found;
  for (std::size_t i = 0; i < ids.size(); i += kSqlIdChunk) {
    const std::size_t n = std::min(kSqlIdChunk, ids.size() - i);
    std::vector<SqlValue> args(ids.begin() + static_cast<std::ptrdiff_t>(i),
                               ids.begin() + static_cast<std::ptrdiff_t>(i + n));
    for (const auto& row : db.query("SELECT id FROM " + table + " WHERE id IN (" + sqlMarks(n) + ")", args))
      if (const SqlValue* id = row.find("id"); id && id->isText()) found.insert(id->text());
  }
  return found;
}

void discardPendingSyncEntries(Connection& db, const std::vector<std::pair<std::string, std::vector<std::string>>>& records) {
  for (const auto& [table, ids] : records)
    if (!ids.empty()) database::discardQueuedChanges(db, table, ids);
}

core::Task<PurgeResult> purgeRowsByMarkers(database::LibraryDatabase& database, const SyncedTables& tables,
                                           LocalSongPurge& songs, std::vector<PurgeMarker> markers, std::string userId) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& marker : markers) {
    if (!tables.has(marker.table) || tables.rulesOf(marker.table).purgeTouches.empty()) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == marker.table; });
    if (it == groups.end()) it = groups.insert(groups.end(), {marker.table, {}});
    if (std::find(it->second.begin(), it->second.end(), marker.recordId) == it->second.end())
      it->second.push_back(marker.recordId);
  }
  PurgeResult result;
  for (const auto& [table, ids] : groups) {
    const SyncedTable& bridge = tables.bridgeOf(table);
    const SyncedTableRules& rules = tables.rulesOf(table);
    const auto existing = co_await database.run([table, ids](Connection& db) {
      const auto found = selectExistingIds(db, table, ids);
      std::vector<std::string> ordered;
      for (const auto& id : ids)
        if (found.count(id)) ordered.push_back(id);
      return ordered;
    });
    for (const auto& id : existing) {
      const bool removed = co_await database.transaction([&bridge, &songs, &table, &id, &userId](Connection& db) {
        PurgeContext context{db, songs, userId};
        return bridge.purgeRowOn(context, table, id);
      });
      if (!removed) continue;
      ++result.purgedCount;
      result.touchedTables.insert(rules.purgeTouches.begin(), rules.purgeTouches.end());
      if (rules.purgeRemovesAttachmentFolder) result.purgedWithAttachments.push_back(id);
    }
  }
  co_return result;
}

std::map<std::string, bool> loadWithheldLedger(Connection& db, std::string_view userId, std::string_view table) {
  std::map<std::string, bool> ledger;
  const auto value = db.queryValue("SELECT value FROM app_meta WHERE key = ?", {SqlValue(withheldLedgerKey(userId, table))});
  if (!value || !value->isText() || value->text().empty()) return ledger;
  const auto json = nlohmann::json::parse(value->text(), nullptr, false);
  if (!json.is_object()) return ledger;
  for (const auto& [key, v] : json.items()) ledger[key] = v.is_boolean() && v.get<bool>();
  return ledger;
}

void saveWithheldLedger(Connection& db, std::string_view userId, std::string_view table,
                        const std::map<std::string, bool>& ledger) {
  const std::string text = ledger.empty() ? std::string() : nlohmann::json(ledger).dump();
  db.execute("INSERT INTO app_meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
             {SqlValue(withheldLedgerKey(userId, table)), SqlValue(text)});
}

void pruneWithheldLedgers(Connection& db, const SyncedTables& tables, std::string_view userId,
                          const std::vector<PurgeMarker>& markers) {
  std::map<std::string, std::vector<std::string>> byTable;
  for (const auto& marker : markers)
    if (tables.isSealed(marker.table)) byTable[marker.table].push_back(marker.recordId);
  for (const auto& [table, ids] : byTable) {
    auto ledger = loadWithheldLedger(db, userId, table);
    const std::size_t before = ledger.size();
    for (const auto& id : ids) ledger.erase(id);
    if (ledger.size() != before) saveWithheldLedger(db, userId, table, ledger);
  }
}

std::set<std::string> pendingOutboxRecordIds(Connection& db, std::string_view table) {
  std::set<std::string> ids;
  for (const auto& row : db.query("SELECT DISTINCT record_id FROM sync_change_logs WHERE table_name = ? AND synced_at IS NULL",
                                  {SqlValue(table)})) {
    const SqlValue* id = row.find("record_id");
    if (id && id->isText() && isNotBulkRecord(id->text())) ids.insert(id->text());
  }
  return ids;
}

std::set<std::string> localSyncedIds(Connection& db, const std::string& table, const std::string& condition) {
  std::set<std::string> ids;
  for (const auto& row : db.query("SELECT id FROM " + table + " WHERE deleted_at IS NULL AND sync_status = 'synced'" +
                                  (condition.empty() ? "" : " AND " + condition)))
    if (const SqlValue* id = row.find("id"); id && id->isText()) ids.insert(id->text());
  if (ids.empty()) return ids;
  for (const auto& pending : pendingOutboxRecordIds(db, table)) ids.erase(pending);
  return ids;
}

core::Task<std::vector<std::string>> fetchServerIdPage(BackendClient& client, std::string table,
                                                       std::optional<std::string> after, int limit) {
  auto query = client.from(table).select("id");
  query.is("deleted_at", "null");
  if (table == "chord_fingerings") query.eq("is_user_created", "true");
  if (after) query.gt("id", *after);
  query.order("id", true).limit(limit);
  const auto rows = co_await query.execute();
  std::vector<std::string> ids;
  for (const auto& row : rows)
    if (row.contains("id")) ids.push_back(row["id"].is_string() ? row["id"].get<std::string>() : row["id"].dump());
  co_return ids;
}

core::Task<std::set<std::string>> collectIdPages(IdPageFetcher fetch) {
  constexpr int kPage = 1000;
  std::set<std::string> ids;
  std::optional<std::string> cursor;
  while (true) {
    const auto page = co_await fetch(cursor, kPage);
    if (page.empty()) break;
    const std::size_t before = ids.size();
    ids.insert(page.begin(), page.end());
    if (ids.size() == before || static_cast<int>(page.size()) < kPage) break;
    cursor = page.back();
  }
  co_return ids;
}

std::string sqlMarks(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

core::Task<std::set<std::string>> dropOrphanJunctionRows(database::LibraryDatabase& database, std::string table,
                                                         std::vector<std::string> ids) {
  std::vector<std::string> conditions;
  if (table == "setlist_songs") {
    conditions.push_back(missingParentCondition(table, "song_id", "songs", AlternativeParent{"band_songs", "song_id"}));
    conditions.push_back(missingParentCondition(table, "setlist_id", "setlists"));
  } else if (table == "song_tags") {
    conditions.push_back(missingParentCondition(table, "song_id", "songs"));
    conditions.push_back(missingParentCondition(table, "tag_id", "tags"));
  }
  if (conditions.empty() || ids.empty()) co_return std::set<std::string>{};
  std::string any;
  for (const auto& c : conditions) any += (any.empty() ? "" : " OR ") + c;
  co_return co_await database.transaction([table, ids, any](Connection& db) {
    // In chunks, so that a large id set stays within the statement's parameter limit.
    std::set<std::string> orphans;
    for (std::size_t i = 0; i < ids.size(); i += kSqlIdChunk) {
      const std::size_t n = std::min(kSqlIdChunk, ids.size() - i);
      std::vector<SqlValue> args(ids.begin() + static_cast<std::ptrdiff_t>(i),
                                 ids.begin() + static_cast<std::ptrdiff_t>(i + n));
      std::vector<std::string> found;
      for (const auto& row : db.query("SELECT id FROM " + table + " WHERE id IN (" + sqlMarks(n) + ") AND (" + any + ")", args))
        if (const SqlValue* id = row.find("id"); id && id->isText()) found.push_back(id->text());
      if (found.empty()) continue;
      std::vector<SqlValue> doomed(found.begin(), found.end());
      db.execute("DELETE FROM " + table + " WHERE id IN (" + sqlMarks(found.size()) + ")", doomed);
      doomed.insert(doomed.begin(), SqlValue(table));
      db.execute("DELETE FROM sync_change_logs WHERE table_name = ? AND record_id IN (" + sqlMarks(found.size()) + ")", doomed);
      orphans.insert(found.begin(), found.end());
    }
    return orphans;
  });
}

}  // namespace qzv::cloud
