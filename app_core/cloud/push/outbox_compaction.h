// The outbox's housekeeping at the start of every push run, in this order: entries of tables no
// longer synced go, records created and deleted again while unsynced lose all their entries, and
// the remaining unsynced entries of each record merge into one (or, for field-scoped updates,
// into the fewest that keep every field's own change time). Synced entries are never touched.
// Also the split of a bulk entry whose rows the server refused into single entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
struct SyncChangeLog;
}  // namespace qzv::database

namespace qzv::cloud {

// Deletes the entries whose table is not one of the 25 synced tables (retried while the database
// is locked); gives the number deleted.
core::Task<std::int64_t> pruneChangeLogTables(database::LibraryDatabase& database);
// Runs the statement with the synced tables' names (in their order) as its arguments: up to 4
// tries, waiting 50, 100 and 150 ms after a try that found the database locked; gives the rows
// changed.
core::Task<std::int64_t> runWithLockRetry(database::LibraryDatabase& database, std::string sql);

// Deletes every unsynced entry of a record (table and record id) that has both an unsynced
// insert and an unsynced delete (operation "delete", or a payload with a non-null deleted_at);
// gives the number deleted.
core::Task<std::int64_t> dropCreatedThenDeleted(database::LibraryDatabase& database);

// The kept entries of a run of field-scoped entries of one record (oldest first): for each
// entry, the index of the entry it folds into (itself when kept).
std::vector<std::size_t> segmentFieldScopedRun(const std::vector<database::SyncChangeLog>& entries);

// Merges the unsynced entries of each record in one transaction; gives the number removed.
core::Task<std::int64_t> coalescePendingChanges(database::LibraryDatabase& database);
std::int64_t coalescePendingChangesOn(database::Connection& db);

// Queues one whole-row "update" entry per refused id (unless one is queued already) with the bulk
// entry's changed fields, changed_at and origin, and marks the bulk entry synced; gives the
// number queued.
core::Task<std::int64_t> splitRejectedBulkRows(database::LibraryDatabase& database, std::int64_t bulkEntryId,
                                               std::vector<std::string> refusedIds);

}  // namespace qzv::cloud
