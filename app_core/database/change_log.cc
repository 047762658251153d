// The change-logged write and the outbox rows it appends.
#include "database/change_log.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/uuid.h"
#include "database/writes.h"

namespace qzv::database {

namespace {
using Json = nlohmann::ordered_json;


}  // namespace

// SQLite's running total for the connection also counts rows changed by triggers and foreign key
// actions. Only the difference between two readings says something about one write, which is how
// runLogged uses it.
std::int64_t ChangeLogDao::totalChanges(Connection& db) { return sqlite3_total_changes64(db.handle()); }

// Opens no transaction itself, so the row commits or rolls back with whatever transaction the
// caller holds.
void ChangeLogDao::recordChangeOn(Connection& db, const OutboxEntry& entry) {
  SyncChangeLogsCompanion row;
  row.targetTable = entry.table;
  row.recordId = entry.recordId;
  row.operation = entry.operation;
  row.payload = entry.payload;
  // An absent set and an empty one both end as NULL; {"title","artist"} is stored as
  // ["artist","title"].
  if (entry.changedFields && !entry.changedFields->empty()) {
    // A std::set is ordered by character code already.
    row.changedFields = payloadText(Json(std::vector<std::string>(entry.changedFields->begin(), entry.changedFields->end())));
  } else {
    row.changedFields = std::nullopt;
  }
  // Drawn anew for each row, so two edits of one record carry different ids.
  row.mutationId = core::newUuid();
  row.origin = entry.origin;
  insert(db, row);
}

core::Task<void> ChangeLogDao::recordChange(OutboxEntry entry) {
  co_await database_.transaction([entry = std::move(entry)](Connection& db) { recordChangeOn(db, entry); });
}

// Entries already synced stay; dead letters go whatever their state. An empty id list does
// nothing.
void discardQueuedChanges(Connection& db, std::string_view table, const std::vector<std::string>& recordIds) {
  for (const auto& id : recordIds) {
    db.execute("DELETE FROM sync_change_logs WHERE table_name = ? AND record_id = ? AND synced_at IS NULL",
               {SqlValue(table), SqlValue(id)});
    db.execute("DELETE FROM sync_dead_letter WHERE table_name = ? AND record_id = ?", {SqlValue(table), SqlValue(id)});
  }
}

// A payload that does not parse to an object gives the empty set, which recordChangeOn stores as
// NULL.
FieldNames changedFieldNames(std::string_view payload) {
  FieldNames names;
  const auto j = core::parseOutsidePlainJson(payload);
  if (!j.is_object()) return names;
  for (const auto& [key, value] : j.items()) {
    if (key != "id" && key != "sync_status" && key != "__text_base") names.insert(key);
  }
  return names;
}

// Built through the JSON library so that quotes or backslashes in an id are escaped.
std::string idPayload(std::string_view id) {
  Json j;
  j["id"] = std::string(id);
  return payloadText(j);
}

}  // namespace qzv::database
