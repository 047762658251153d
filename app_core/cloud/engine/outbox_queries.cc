// The outbox and local-row conditions shared by the sync engine's callers.
#include "cloud/engine/outbox_queries.h"

#include "database/conditions.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::cloud {

using database::Where;

Where pendingOutboxCondition() { return Where{"\"synced_at\" IS NULL", {}}; }

std::vector<database::SyncChangeLog> readPendingOutbox(database::Connection& db) {
  return database::select<database::SyncChangeLog>(db, pendingOutboxCondition(), kPendingOutboxOrder);
}

std::shared_ptr<database::WatchedQuery<std::vector<database::SyncChangeLog>>> pendingOutboxQuery(
    database::LibraryDatabase& database) {
  return database.watch<std::vector<database::SyncChangeLog>>({"sync_change_logs"}, &readPendingOutbox);
}

std::shared_ptr<database::WatchedQuery<std::int64_t>> pendingOutboxCountQuery(database::LibraryDatabase& database) {
  return database.watch<std::int64_t>({"sync_change_logs"}, [](database::Connection& c) {
    const auto n = c.queryValue("SELECT COUNT(*) FROM sync_change_logs WHERE " + pendingOutboxCondition().sql);
    return n ? n->integer() : std::int64_t{0};
  });
}

Where pendingEntryMatch(std::string_view table, std::string_view recordId) {
  return Where{"\"synced_at\" IS NULL AND \"table_name\" = ? AND \"record_id\" = ? AND \"changed_fields\" IS NULL",
               {database::SqlValue(table), database::SqlValue(recordId)}};
}

Where outboxEntryById(std::int64_t id) { return Where::equals("id", database::SqlValue(id)); }

Where bandInsertPendingCondition(std::string_view bandId) {
  return Where{"\"table_name\" = 'bands' AND \"record_id\" = ? AND \"operation\" = 'insert' AND \"synced_at\" IS NULL",
               {database::SqlValue(bandId)}};
}

bool isNotBulkRecord(std::string_view recordId) { return recordId != database::kBulkRecordId; }

std::string localScopeCondition(std::string_view table) {
  std::vector<std::string> parts;
  if (table == "chords") parts.emplace_back("deleted_at IS NULL");
  if (table == "chord_fingerings") parts.emplace_back("is_user_created = 1");
  if (table == "display_layouts") parts.emplace_back("id <> '__default__'");
  if (table == "bands" || table == "band_members" || table == "band_account_memberships" || table == "band_keys" ||
      table == "band_songs")
    parts.emplace_back("owner_id = ?");
  else
    parts.emplace_back("(owner_id = ? OR owner_id IS NULL)");
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " AND ") + part;
  return out;
}

std::string missingParentCondition(std::string_view junctionTable, std::string_view column,
                                   std::string_view parentTable, const std::optional<AlternativeParent>& alternative) {
  const std::string t(junctionTable), c(column), p(parentTable);
  std::string text = "NOT EXISTS (SELECT 1 FROM " + p + " WHERE " + p + ".id = " + t + "." + c + ")";
  if (!alternative) return text;
  const std::string& a = alternative->table;
  return "(" + text + " AND NOT EXISTS (SELECT 1 FROM " + a + " WHERE " + a + "." + alternative->column + " = " + t +
         "." + c + " AND " + a + ".deleted_at IS NULL))";
}

std::string sheetSongsQuery(bool includeDeleted, bool ownerOnly) {
  std::string out = "SELECT id, deleted_at, attachment_json FROM songs WHERE song_content_kind = 'sheet'";
  if (!includeDeleted) out += " AND deleted_at IS NULL";
  if (ownerOnly) out += " AND owner_id = ?";
  return out + " AND attachment_json IS NOT NULL";
}

}  // namespace qzv::cloud
