// Stranded rows and dead letters.
#include "cloud/push/dead_letters.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "cloud/pull/local_purges.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "database/change_log.h"
#include "database/conditions.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/schema.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;

namespace {

// Moves changes between the outbox (sync_change_logs) and sync_dead_letter, and finds rows marked
// pending that neither table accounts for. An outbox entry that cannot be sent is parked as a dead
// letter with a reason, from where it can be queued again or discarded. Stranded rows get a new
// outbox entry instead. Functions ending in On work on a given connection and open no transaction
// themselves; the coroutines wrap such work in one, so that a change does not end up in both
// tables or in neither.
bool isPlainTableName(std::string_view table) {
  if (table.empty() || !((table[0] >= 'a' && table[0] <= 'z') || table[0] == '_')) return false;
  for (const char c : table)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The outbox row of a dead letter as it goes back: changed_at now, attempts 0, mutation id kept.
std::int64_t requeueOne(Connection& db, const database::SyncDeadLetterData& letter) {
  database::SyncChangeLogsCompanion row;
  row.targetTable = letter.targetTable;
  row.recordId = letter.recordId;
  row.operation = letter.operation;
  row.payload = letter.payload;
  row.changedFields = letter.changedFields;
  row.mutationId = letter.mutationId;
  // The dead letter stores no origin, so a requeued entry is written as a user change.
  row.origin = std::string("user");
  return database::insert(db, row);
}

}  // namespace

// Matches prefixes because the stored reason may go on after the constant, as the text built in
// parkForeignHardDelete does. The first match wins, and other text gives unknown.
DeadLetterCause deadLetterReason(std::string_view reason) {
  if (reason.starts_with(kForeignLocalRowReason)) return DeadLetterCause::foreignLocalRow;
  if (reason.starts_with(kForeignHardDeleteReason)) return DeadLetterCause::foreignHardDelete;
  if (reason.starts_with(kForeignOnServerReason)) return DeadLetterCause::foreignOnServer;
  if (reason.starts_with(kInvisibleOnServerReason)) return DeadLetterCause::invisibleOnServer;
  return DeadLetterCause::unknown;
}

std::vector<std::string> bulkEntryIds(std::string_view payload) {
  std::vector<std::string> ids;
  // With exceptions switched off, bad JSON gives a discarded value, which is not an object and so
  // yields no ids. A payload {"ids":["a",3,"b"]} yields a and b.
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_object()) return ids;
  const auto it = json.find("ids");
  if (it == json.end() || !it->is_array()) return ids;
  for (const auto& id : *it)
    if (id.is_string()) ids.push_back(id.get<std::string>());
  return ids;
}

std::vector<std::string> strandedPendingRowsOn(Connection& db, std::string_view table) {
  // The name is joined into the SQL text, where a placeholder cannot stand for a table. Only
  // lowercase letters, digits and underscores pass, with no digit in front; other names give an
  // empty list.
  if (!isPlainTableName(table)) return {};
  const std::string t(table);
  std::string sql = "SELECT t.id AS id FROM " + t +
                    " t WHERE t.sync_status = 'pending' AND NOT EXISTS (SELECT 1 FROM sync_change_logs c   WHERE "
                    "c.table_name = ? AND c.record_id = t.id     AND c.synced_at IS NULL) ";
  // A reorder entry is stored under the setlist's id, not the entry's, so the first test misses
  // it. One unsynced reorder covers every entry of that setlist.
  if (table == "setlist_songs") {
    sql += "AND NOT EXISTS (SELECT 1 FROM sync_change_logs r   WHERE r.table_name = 'setlist_songs'     AND "
           "r.operation = 'reorder'     AND r.record_id = t.setlist_id     AND r.synced_at IS NULL) ";
  }
  // A row with a dead letter is not stranded: it waits there until it is requeued or discarded,
  // and is not queued a second time.
  sql += "AND NOT EXISTS (SELECT 1 FROM sync_dead_letter d   WHERE d.table_name = ? AND d.record_id = t.id)";
  std::vector<std::string> ids;
  // The two values fill the two placeholders, one in the outbox test and one in the dead letter
  // test. The setlist clause uses literals, so the count is the same for every table.
  for (const auto& row : db.query(sql, {SqlValue(table), SqlValue(table)})) {
    const SqlValue* id = row.find("id");
    if (id && id->isText()) ids.push_back(id->text());
  }
  if (ids.empty()) return ids;
  // Bulk entries share one record id and list their rows in the payload, so the SQL above cannot
  // match them. With a, b and c pending and an unsynced bulk payload listing b, the result is a
  // and c.
  std::set<std::string> covered;
  for (const auto& row :
       db.query("SELECT payload FROM sync_change_logs WHERE table_name = ? AND record_id = ? AND synced_at IS NULL",
                {SqlValue(table), SqlValue(database::kBulkRecordId)})) {
    const SqlValue* payload = row.find("payload");
    if (!payload || !payload->isText()) continue;
    for (auto& id : bulkEntryIds(payload->text())) covered.insert(std::move(id));
  }
  if (!covered.empty()) std::erase_if(ids, [&](const std::string& id) { return covered.count(id) > 0; });
  return ids;
}

// Reads and writes on the same connection, so the caller should hold a transaction around it, as
// requeueStrandedRows does. Otherwise a failure midway leaves only some rows queued.
std::int64_t requeueStrandedRowsOn(Connection& db, std::string_view table) {
  const auto ids = strandedPendingRowsOn(db, table);
  for (const auto& id : ids) {
    database::ChangeLogDao::recordChangeOn(
        db, database::OutboxEntry{std::string(table), id, "update", database::idPayload(id), std::nullopt, "user"});
  }
  return static_cast<std::int64_t>(ids.size());
}

// Groups appear in the order their setlist is first met. If the query returns e1 of s1, e2 of s2
// and e3 of s1, the result is s1 with e1 and e3, then s2 with e2. Ids without a row in
// setlist_songs are left out.
std::vector<std::pair<std::string, std::vector<std::string>>> groupEntriesBySetlistOn(
    Connection& db, const std::vector<std::string>& entryIds) {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  // Splitting the ids keeps the number of placeholders per statement within kSqlIdChunk; the last
  // chunk takes what remains.
  for (std::size_t at = 0; at < entryIds.size(); at += kSqlIdChunk) {
    const std::size_t n = std::min(kSqlIdChunk, entryIds.size() - at);
    const std::vector<SqlValue> args(entryIds.begin() + static_cast<std::ptrdiff_t>(at),
                                     entryIds.begin() + static_cast<std::ptrdiff_t>(at + n));
    for (const auto& row : db.query("SELECT id, setlist_id FROM setlist_songs WHERE id IN (" + sqlMarks(n) + ")", args)) {
      const SqlValue* id = row.find("id");
      const SqlValue* setlist = row.find("setlist_id");
      if (!id || !id->isText() || !setlist || !setlist->isText()) continue;
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == setlist->text(); });
      // insert may move the vector's storage, so the iterator it returns replaces the old one
      // before use.
      if (group == groups.end()) group = groups.insert(groups.end(), {setlist->text(), {}});
      group->second.push_back(id->text());
    }
  }
  return groups;
}

void requeueStrandedSetlistEntriesOn(Connection& db, const std::string& setlistId,
                                     const std::vector<std::string>& entryIds, const SetlistReorderWrite& reorder) {
  for (const auto& id : entryIds) {
    database::ChangeLogDao::recordChangeOn(
        db, database::OutboxEntry{"setlist_songs", id, "update", database::idPayload(id), std::nullopt, "user"});
  }
  // The reorder gets every live entry of the setlist, not just the stranded ones, because
  // positions only make sense over the whole list. Deleted entries are left out, and the id
  // settles equal positions so the order is stable.
  std::vector<std::string> live;
  for (const auto& row : db.query("SELECT id FROM setlist_songs WHERE setlist_id = ? AND deleted_at IS NULL ORDER BY "
                                  "position, id",
                                  {SqlValue(setlistId)})) {
    const SqlValue* id = row.find("id");
    if (id && id->isText()) live.push_back(id->text());
  }
  reorder(db, setlistId, live);
}

core::Task<std::int64_t> requeueStrandedRows(database::LibraryDatabase& database, std::string table,
                                             SetlistReorderWrite reorder) {
  // The plain path also serves setlist_songs when no reorder callback is given, since calling an
  // empty std::function would throw. All rows then go back in one transaction.
  if (table != "setlist_songs" || !reorder)
    co_return co_await database.transaction([table](Connection& db) { return requeueStrandedRowsOn(db, table); });
  const auto groups = co_await database.run(
      [](Connection& db) { return groupEntriesBySetlistOn(db, strandedPendingRowsOn(db, "setlist_songs")); });
  std::int64_t count = 0;
  for (const auto& [setlistId, ids] : groups) {
    // Each setlist has its own transaction, holding its updates and its reorder together. If a
    // later setlist fails, the earlier ones stay queued.
    co_await database.transaction([setlistId, ids, reorder](Connection& db) {
      requeueStrandedSetlistEntriesOn(db, setlistId, ids, reorder);
    });
    count += static_cast<std::int64_t>(ids.size());
  }
  co_return count;
}

// The insert and the delete belong together, so a direct caller must hold a transaction. An outbox
// id that no longer exists is passed over without an error.
void moveOutboxRowToDeadLetterOn(Connection& db, std::int64_t outboxId, std::string_view reason) {
  const auto entries =
      database::select<database::SyncChangeLog>(db, database::Where::equals("id", SqlValue(outboxId)), {}, 1);
  if (entries.empty()) return;
  const auto& entry = entries.front();
  database::SyncDeadLetterCompanion letter;
  // An entry without a mutation id gets one made from its outbox id: row 42 becomes "legacy-42".
  // Requeueing then carries that id along.
  letter.mutationId = entry.mutationId.value_or("legacy-" + std::to_string(entry.id));
  letter.targetTable = entry.targetTable;
  letter.recordId = entry.recordId;
  letter.operation = entry.operation;
  letter.payload = entry.payload;
  letter.changedFields = entry.changedFields;
  letter.attempts = entry.attempts;
  letter.reason = std::string(reason);
  database::insert(db, letter);
  db.execute("DELETE FROM sync_change_logs WHERE id = ?", {SqlValue(outboxId)});
}

core::Task<void> moveOutboxRowToDeadLetter(database::LibraryDatabase& database, std::int64_t outboxId,
                                           std::string reason) {
  co_await database.transaction(
      [outboxId, reason = std::move(reason)](Connection& db) { moveOutboxRowToDeadLetterOn(db, outboxId, reason); });
}

std::optional<std::string> foreignOwnerOfDelete(const std::optional<std::string>& payload, std::string_view table,
                                                std::string_view account,
                                                const std::optional<std::string>& ledgerOwner) {
  // A ledger owner that differs from the account settles it without the payload. An empty one, or
  // one equal to the account, decides nothing, and the payload is still checked.
  if (ledgerOwner && !ledgerOwner->empty() && *ledgerOwner != account) return ledgerOwner;
  if (!payload) return std::nullopt;
  const auto json = nlohmann::json::parse(*payload, nullptr, false);
  // For bands, and for setlists with a text band_id, an owner_id in the payload is ignored. For a
  // songs payload with owner_id "u2" and account "u1", the result is "u2".
  if (!json.is_object() || table == "bands") return std::nullopt;
  if (table == "setlists" && json.contains("band_id") && json["band_id"].is_string()) return std::nullopt;
  const auto owner = json.find("owner_id");
  if (owner != json.end() && owner->is_string() && !owner->get_ref<const std::string&>().empty() &&
      owner->get_ref<const std::string&>() != account)
    return owner->get<std::string>();
  return std::nullopt;
}

// False leaves the entry in the outbox for the caller to handle; true means it was parked and must
// not be sent.
core::Task<bool> parkForeignHardDelete(database::LibraryDatabase& database, const database::SyncChangeLog& entry,
                                       const std::optional<OutboxOwnerLedger>& ledger, std::string_view account,
                                       std::map<std::string, int>& parked) {
  const std::optional<std::string> ledgerOwner = ledger ? ledger->ownerOf(entry.id) : std::nullopt;
  if (!foreignOwnerOfDelete(entry.payload, entry.targetTable, account, ledgerOwner)) co_return false;
  const std::string reason = std::string(kForeignHardDeleteReason) +
                             "; not sent — retry it once that account is signed in here again (" + entry.targetTable +
                             ")";
  // The move is committed before the warning and the count, so a failed move throws and parked is
  // not raised.
  co_await moveOutboxRowToDeadLetter(database, entry.id, reason);
  diagnostics::logWarning("sync", "push: permanent delete of another account parked", nullptr,
                          {{"table", entry.targetTable},
                           {"row_id", entry.recordId},
                           {"mutation_id", entry.mutationId.value_or("")},
                           {"server_contact", false}});
  ++parked[entry.targetTable];
  co_return true;
}

core::Task<std::int64_t> requeueAllDeadLetters(database::LibraryDatabase& database) {
  co_return co_await database.transaction([](Connection& db) {
    // Letters go back oldest first, with the id settling equal times, so their new outbox rows are
    // inserted in the order they were parked. Reading, inserting and deleting share one
    // transaction, so a failure leaves all letters in place.
    const auto letters = database::select<database::SyncDeadLetterData>(db, {}, "\"moved_at\" ASC, \"id\" ASC");
    for (const auto& letter : letters) requeueOne(db, letter);
    db.execute("DELETE FROM sync_dead_letter");
    return static_cast<std::int64_t>(letters.size());
  });
}

// Returns the id of the new outbox row, not the dead letter's id, or none when no such letter
// exists.
core::Task<std::optional<std::int64_t>> requeueDeadLetter(database::LibraryDatabase& database, std::int64_t id) {
  co_return co_await database.transaction([id](Connection& db) -> std::optional<std::int64_t> {
    const auto letters =
        database::select<database::SyncDeadLetterData>(db, database::Where::equals("id", SqlValue(id)), {}, 1);
    if (letters.empty()) return std::nullopt;
    const std::int64_t outboxId = requeueOne(db, letters.front());
    db.execute("DELETE FROM sync_dead_letter WHERE id = ?", {SqlValue(id)});
    return outboxId;
  });
}

core::Task<std::int64_t> discardDeadLetter(database::LibraryDatabase& database, std::int64_t id) {
  co_return co_await database.transaction([id](Connection& db) -> std::int64_t {
    const auto letters =
        database::select<database::SyncDeadLetterData>(db, database::Where::equals("id", SqlValue(id)), {}, 1);
    if (letters.empty()) return 0;
    const std::int64_t deleted = db.execute("DELETE FROM sync_dead_letter WHERE id = ?", {SqlValue(id)});
    const auto& letter = letters.front();
    // The table name comes from stored data and is joined into the SQL, so it must be a table the
    // schema knows. For other names only the letter is deleted.
    if (database::tableNamed(letter.targetTable)) {
      try {
        // Without this step the row would still be pending with its dead letter gone, and
        // strandedPendingRowsOn could pick it up and queue the discarded change again. A row with
        // another status is left as it is.
        db.execute("UPDATE " + letter.targetTable + " SET sync_status = 'local' WHERE id = ? AND sync_status = 'pending'",
                   {SqlValue(letter.recordId)});
      } catch (const std::exception&) {
        // The row keeps its status; the dead letter is gone all the same.
      }
    }
    return deleted;
  });
}

}  // namespace qzv::cloud
