// The outbox's housekeeping before a push.
#include "cloud/push/outbox_compaction.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "cloud/engine/sync_tables.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "database/conditions.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::cloud {

using database::Connection;
using database::SqlValue;
using database::SyncChangeLog;

namespace {

// Statements take at most this many bound values here, well below SQLite's limit.
constexpr std::size_t kChunk = 500;

// Deletes in slices of kChunk ids, so 1200 ids take three statements with 500, 500 and 200 values.
// An empty list runs no statement. The slices are atomic only because the callers here run inside
// a transaction.
void deleteEntries(Connection& db, const std::vector<std::int64_t>& ids) {
  for (std::size_t i = 0; i < ids.size(); i += kChunk) {
    const std::size_t n = std::min(kChunk, ids.size() - i);
    std::string sql = "DELETE FROM sync_change_logs WHERE id IN (";
    std::vector<SqlValue> args;
    // The placeholder and its value are added in the same pass, which keeps their numbers equal in
    // a last slice shorter than the others.
    for (std::size_t j = 0; j < n; ++j) {
      sql += j == 0 ? "?" : ", ?";
      args.emplace_back(ids[i + j]);
    }
    db.execute(sql + ")", args);
  }
}

// Lenient on purpose of its callers: no text, unreadable JSON and a value that is not an array all
// give an empty list, and elements that are not strings are passed over. An empty result therefore
// doesn't tell whether the entry was field-scoped; callers test changedFields itself for that.
std::vector<std::string> namesOf(const std::optional<std::string>& text) {
  std::vector<std::string> names;
  if (!text) return names;
  // With exceptions turned off a parse error gives a discarded value, which is not an array and so
  // falls through to the empty list.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_array())
    for (const auto& n : json)
      if (n.is_string()) names.push_back(n.get<std::string>());
  return names;
}

// The set has the names sorted and without duplicates, so merging artist into title or title into
// artist writes the same text.
std::string namesText(const std::set<std::string>& names) { return nlohmann::json(std::vector<std::string>(names.begin(), names.end())).dump(); }

// The text base an entry's payload carries ("__text_base"), none when it has none.
std::optional<std::optional<std::string>> textBaseOf(const std::string& payload) {
  // The two optional levels differ: the outer one is empty when the payload is no object or lacks
  // the key, the inner one when the key is there but holds no string.
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_object() || !json.contains("__text_base")) return std::nullopt;
  const auto& base = json["__text_base"];
  return base.is_string() ? std::optional(base.get<std::string>()) : std::optional<std::string>();
}

// Decides by the entry's list of changed fields, not by its payload.
bool namesTextBase(const SyncChangeLog& e) {
  const auto names = namesOf(e.changedFields);
  return std::find(names.begin(), names.end(), "chordpro_text") != names.end();
}

// The highest attempts of the entries and the last error of the first (oldest) entry with them.
std::pair<std::int64_t, std::optional<std::string>> attemptsOf(const std::vector<const SyncChangeLog*>& entries) {
  // Expects the entries oldest first. Attempts of 2 ("e-old"), 2 ("e-mid") and 0 give 2 with
  // "e-old": the error always comes from an entry that really had that many attempts.
  std::int64_t most = 0;
  for (const auto* e : entries) most = std::max(most, e->attempts);
  for (const auto* e : entries)
    if (e->attempts == most) return {most, e->lastError};
  // Reached for an empty list, which gives 0 attempts and no error.
  return {most, std::nullopt};
}

}  // namespace

// The statement is taken by value because the coroutine keeps using it after it has suspended. It
// must have exactly one placeholder for each synced table.
core::Task<std::int64_t> runWithLockRetry(database::LibraryDatabase& database, std::string sql) {
  std::vector<SqlValue> args;
  for (const auto table : syncedTables()) args.emplace_back(table);
  for (int attempt = 1;; ++attempt) {
    try {
      // The lambda copies the statement and its values, so they are still whole for the next try.
      co_return co_await database.run([sql, args](Connection& db) { return db.execute(sql, args); });
    } catch (const std::exception& e) {
      // Only a lock is worth waiting for, and it is recognised by the message text; any other
      // error leaves at once. The fourth failure is rethrown here, before another wait.
      if (attempt >= 4 || std::string_view(e.what()).find("database is locked") == std::string_view::npos) throw;
    }
    // The wait stands after the handler because C++ allows no co_await inside a catch block.
    co_await core::sleepFor(std::chrono::milliseconds(50 * attempt));
  }
}

// The placeholders are counted from the same syncedTables() list that runWithLockRetry binds, so
// the two stay in step when a table is added. The statement has no condition on synced_at: entries
// of an unlisted table go whether synced or not.
core::Task<std::int64_t> pruneChangeLogTables(database::LibraryDatabase& database) {
  std::string sql = "DELETE FROM sync_change_logs WHERE table_name NOT IN (";
  for (std::size_t i = 0; i < syncedTables().size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  co_return co_await runWithLockRetry(database, std::move(sql));
}

// Reading and deleting share one transaction, so no entry can be added to a record between the
// decision and the deletion. A hard_delete is not taken as a delete here. The json_valid guard
// keeps a malformed payload from failing the whole query, since json_extract raises an error on
// one.
core::Task<std::int64_t> dropCreatedThenDeleted(database::LibraryDatabase& database) {
  co_return co_await database.transaction([](Connection& db) -> std::int64_t {
    // Only the entries of records created since the last push, with whether each deletes its
    // record (a delete, or a payload whose deleted_at is set), read without their payloads.
    const auto rows = db.query(
        "SELECT id, table_name, record_id, operation = 'insert' AS inserts, operation = 'delete' OR "
        "(CASE WHEN json_valid(payload) THEN json_extract(payload, '$.deleted_at') END) IS NOT NULL AS deletes "
        "FROM sync_change_logs c WHERE synced_at IS NULL AND EXISTS (SELECT 1 FROM sync_change_logs i WHERE "
        "i.synced_at IS NULL AND i.operation = 'insert' AND i.table_name = c.table_name AND i.record_id = c.record_id)");
    // Records are a table and an id: a song and a tag may share an id.
    std::set<std::pair<std::string, std::string>> inserted, deleted;
    std::vector<std::pair<std::int64_t, std::pair<std::string, std::string>>> entries;
    // The rows come in no set order, so this pass only collects. Whether a record has both an
    // insert and a delete is known once all rows have been seen.
    for (const auto& row : rows) {
      auto key = std::make_pair(row.find("table_name")->text(), row.find("record_id")->text());
      if (row.find("inserts")->integer() == 1) inserted.insert(key);
      if (row.find("deletes")->integer() == 1) deleted.insert(key);
      // The key is moved from last, after both sets have taken their copies.
      entries.emplace_back(row.find("id")->integer(), std::move(key));
    }
    std::vector<std::int64_t> drop;
    // Everything pending for such a record goes, including the updates between its insert and its
    // delete. An insert at 100 and an update setting deleted_at at 200 give two deletions.
    for (const auto& [id, key] : entries)
      if (inserted.count(key) && deleted.count(key)) drop.push_back(id);
    deleteEntries(db, drop);
    return static_cast<std::int64_t>(drop.size());
  });
}

// Walks from newest to oldest and keeps an entry only when it names a field that no newer entry
// names, because its change time is then the latest one for that field. For text at 100, artist at
// 200 and text at 300 the result is {1, 1, 2}: the old text edit folds into the artist entry and
// the newest stands alone.
std::vector<std::size_t> segmentFieldScopedRun(const std::vector<SyncChangeLog>& entries) {
  std::vector<std::size_t> into(entries.size());
  if (entries.empty()) return into;
  std::set<std::string> newer;
  // The newest entry is always kept, even when it names no field, so every older one has something
  // to fold into.
  std::size_t kept = entries.size() - 1;
  into[kept] = kept;
  for (const auto& n : namesOf(entries[kept].changedFields)) newer.insert(n);
  // Starts at the second newest entry; with a single entry the body never runs.
  for (std::size_t i = entries.size() - 1; i-- > 0;) {
    const auto names = namesOf(entries[i].changedFields);
    const bool namesOwnField = std::any_of(names.begin(), names.end(), [&](const auto& n) { return !newer.count(n); });
    // Two entries with the same change time and origin can merge without giving any field another
    // time, so a field of its own doesn't keep the older one apart.
    const bool sameMoment = entries[i].changedAt == entries[kept].changedAt && entries[i].origin == entries[kept].origin;
    if (namesOwnField && !sameMoment) {
      kept = i;
      into[i] = i;
    } else {
      into[i] = kept;
    }
    // The names are added for folded entries too, since the test for older entries is against
    // everything newer, not just against the kept ones.
    for (const auto& n : names) newer.insert(n);
  }
  return into;
}

// Treats each record in one of three ways: groups with a delete or a reorder stay as they are,
// pure field-scoped updates fold by segments, and everything else collapses into the newest entry.
// The query's order by time and then id is what makes the last element of a group the newest, also
// among equal times.
std::int64_t coalescePendingChangesOn(Connection& db) {
  // Only records with more than one pending entry have anything to coalesce.
  const auto entries = database::select<SyncChangeLog>(
      db,
      database::Where{"\"synced_at\" IS NULL AND (\"table_name\", \"record_id\") IN (SELECT table_name, record_id FROM "
                      "sync_change_logs WHERE synced_at IS NULL GROUP BY table_name, record_id HAVING COUNT(*) > 1)",
                      {}},
      "\"changed_at\" ASC, \"id\" ASC");
  std::map<std::pair<std::string, std::string>, std::vector<SyncChangeLog>> groups;
  // Bulk entries share one record id while standing for many records, so grouping by that id would
  // merge unrelated changes.
  for (const auto& e : entries)
    if (e.recordId != database::kBulkRecordId) groups[{e.targetTable, e.recordId}].push_back(e);
  std::vector<std::int64_t> removed;
  for (auto& [_, group] : groups) {
    if (group.size() < 2) continue;
    // A merge writes "insert" or "update" as the operation, so merging such a group would lose the
    // delete or the reorder.
    if (std::any_of(group.begin(), group.end(), [](const SyncChangeLog& e) {
          return e.operation == "delete" || e.operation == "hard_delete" || e.operation == "reorder";
        }))
      continue;
    const bool anyInsert = std::any_of(group.begin(), group.end(), [](const auto& e) { return e.operation == "insert"; });
    // An entry without a changed field list covers the whole row. One of them in the group is
    // enough to rule out folding by fields.
    const bool allFieldScoped = std::all_of(group.begin(), group.end(), [](const auto& e) { return e.changedFields.has_value(); });
    if (!anyInsert && allFieldScoped) {
      const auto into = segmentFieldScopedRun(group);
      for (std::size_t k = 0; k < group.size(); ++k) {
        // Only kept entries lead a segment. Entries fold only into newer ones, so the segment is
        // collected oldest first with the kept entry last, the order attemptsOf relies on.
        if (into[k] != k) continue;
        std::vector<const SyncChangeLog*> segment;
        for (std::size_t i = 0; i < group.size(); ++i)
          if (into[i] == k) segment.push_back(&group[i]);
        // A segment of one has nothing to take over, and its row is not rewritten.
        if (segment.size() < 2) continue;
        std::set<std::string> fields;
        for (const auto* e : segment)
          for (auto& n : namesOf(e->changedFields)) fields.insert(std::move(n));
        const auto [attempts, lastError] = attemptsOf(segment);
        const SyncChangeLog& keptEntry = group[k];
        std::string payload = keptEntry.payload;
        // The merged entry keeps the base from before the segment's first text edit.
        const auto firstText = std::find_if(segment.begin(), segment.end(), [](const auto* e) { return namesTextBase(*e); });
        // With a text edit on base "x" folded into a later artist edit, the artist entry's payload
        // gains "__text_base":"x". Nothing is needed when the kept entry is itself the segment's
        // first text edit, as it already carries its own base.
        if (firstText != segment.end() && *firstText != &keptEntry) {
          const auto base = textBaseOf((*firstText)->payload);
          if (base != textBaseOf(keptEntry.payload)) {
            // The ordered JSON type keeps the payload's keys in their stored order when it is
            // written back. A payload that is no object stays untouched.
            auto json = nlohmann::ordered_json::parse(payload, nullptr, false);
            if (json.is_object()) {
              if (base && *base) json["__text_base"] = **base;
              else json.erase("__text_base");
              payload = json.dump();
            }
          }
        }
        // The ids are only gathered here; the rows go in one call after all groups are done.
        for (const auto* e : segment)
          if (e != &keptEntry) removed.push_back(e->id);
        // The entry's changed_at is left alone, which is what keeps the segment's change time.
        db.execute("UPDATE sync_change_logs SET changed_fields = ?, attempts = ?, last_error = ?, payload = ? WHERE id = ?",
                   {SqlValue(namesText(fields)), SqlValue(attempts), lastError ? SqlValue(*lastError) : SqlValue(),
                    SqlValue(payload), SqlValue(keptEntry.id)});
      }
      continue;
    }
    // The newest entry supplies the payload, time and origin. An insert at 100 and updates at 200
    // and 300 become one insert with the time 300.
    const SyncChangeLog& newest = group.back();
    std::vector<const SyncChangeLog*> all;
    for (const auto& e : group) all.push_back(&e);
    const auto [attempts, lastError] = attemptsOf(all);
    std::optional<std::string> fields;
    // The list of names survives only when every entry had one. Otherwise changed_fields becomes
    // NULL, because a whole-row entry must not shrink to a few fields.
    if (allFieldScoped) {
      std::set<std::string> names;
      for (const auto& e : group)
        for (auto& n : namesOf(e.changedFields)) names.insert(std::move(n));
      fields = namesText(names);
    }
    for (const auto& e : group)
      if (e.id != newest.id) removed.push_back(e.id);
    db.execute("UPDATE sync_change_logs SET operation = ?, changed_fields = ?, attempts = ?, last_error = ? WHERE id = ?",
               {SqlValue(anyInsert ? "insert" : "update"), fields ? SqlValue(*fields) : SqlValue(), SqlValue(attempts),
                lastError ? SqlValue(*lastError) : SqlValue(), SqlValue(newest.id)});
  }
  deleteEntries(db, removed);
  return static_cast<std::int64_t>(removed.size());
}

core::Task<std::int64_t> coalescePendingChanges(database::LibraryDatabase& database) {
  co_return co_await database.transaction([](Connection& db) { return coalescePendingChangesOn(db); });
}

// Queuing the rows and closing the bulk entry share a transaction, so a failure leaves the bulk
// entry pending instead of losing the refused rows.
core::Task<std::int64_t> splitRejectedBulkRows(database::LibraryDatabase& database, std::int64_t bulkEntryId,
                                               std::vector<std::string> refusedIds) {
  co_return co_await database.transaction([bulkEntryId, refusedIds](Connection& db) -> std::int64_t {
    const auto found = database::select<SyncChangeLog>(db, database::Where::equals("id", SqlValue(bulkEntryId)), {}, 1);
    // The bulk entry may be gone by now; then nothing is queued.
    if (found.empty()) return 0;
    const SyncChangeLog& bulk = found.front();
    std::int64_t queued = 0;
    std::set<std::string> seen;
    for (const auto& id : refusedIds) {
      // Repeated ids queue once, and the bulk marker itself is never queued as a record.
      if (id == database::kBulkRecordId || !seen.insert(id).second) continue;
      // Only a pending entry without a changed field list stands in for the new one; a pending
      // field-scoped entry doesn't stop the row from being queued.
      const bool already = !db.query("SELECT 1 FROM sync_change_logs WHERE table_name = ? AND record_id = ? AND synced_at "
                                     "IS NULL AND changed_fields IS NULL LIMIT 1",
                                     {SqlValue(bulk.targetTable), SqlValue(id)})
                                .empty();
      if (already) continue;
      database::SyncChangeLogsCompanion row;
      row.targetTable = bulk.targetTable;
      row.recordId = id;
      row.operation = std::string("update");
      row.payload = nlohmann::json{{"id", id}}.dump();
      row.changedFields = bulk.changedFields;
      row.changedAt = bulk.changedAt;
      row.origin = bulk.origin;
      // Each row gets a mutation id of its own, while the time and origin stay those of the
      // original change.
      row.mutationId = core::newUuid();
      database::insert(db, row);
      ++queued;
    }
    // Runs even when no row was queued, for instance when whole-row entries were already waiting
    // for all of them.
    db.execute("UPDATE sync_change_logs SET synced_at = ? WHERE id = ?",
               {SqlValue(database::DateTime::now().unixSeconds()), SqlValue(bulkEntryId)});
    return queued;
  });
}

}  // namespace qzv::cloud
