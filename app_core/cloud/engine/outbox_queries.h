// The outbox and local-row conditions that push, pull, the receive-only reset, the stranded-row
// scans and repair share, so that every caller selects the same rows. Texts built here are the
// texts the database receives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/writes.h"

namespace qzv::database {
class LibraryDatabase;
struct SyncChangeLog;
template <class T>
class WatchedQuery;
}  // namespace qzv::database

namespace qzv::cloud {

// synced_at IS NULL, read in changed_at order (then id).
database::Where pendingOutboxCondition();
inline constexpr std::string_view kPendingOutboxOrder = "\"changed_at\" ASC, \"id\" ASC";
// Every pending entry, once.
std::vector<database::SyncChangeLog> readPendingOutbox(database::Connection& db);
// The pending entries as a stream of the full list.
std::shared_ptr<database::WatchedQuery<std::vector<database::SyncChangeLog>>> pendingOutboxQuery(
    database::LibraryDatabase& database);
// The length of that list as a stream (over the pending index, without reading the entries: a
// watcher that needs only the length costs a change-logged write no reading of thousands of rows).
std::shared_ptr<database::WatchedQuery<std::int64_t>> pendingOutboxCountQuery(database::LibraryDatabase& database);

// A pending whole-row entry of the row (changed_fields IS NULL); read at most one.
database::Where pendingEntryMatch(std::string_view table, std::string_view recordId);
database::Where outboxEntryById(std::int64_t id);
// The band's unsynced "insert" entry: while there is one the band is not on the server yet, and
// its band key is minted after the push.
database::Where bandInsertPendingCondition(std::string_view bandId);

// False for the bulk marker "__bulk__".
bool isNotBulkRecord(std::string_view recordId);

// This account's local rows of a synced table, one "?" for the user id (joined with " AND ").
std::string localScopeCondition(std::string_view table);

// A junction row's missing parent: for the column, whether the parent table holds no row with
// that id and, with an alternative parent, no live row of the alternative either.
struct AlternativeParent {
  std::string table;
  std::string column;
};
std::string missingParentCondition(std::string_view junctionTable, std::string_view column,
                                   std::string_view parentTable,
                                   const std::optional<AlternativeParent>& alternative = std::nullopt);

// SELECT id, deleted_at, attachment_json FROM songs WHERE ... of the sheet songs.
std::string sheetSongsQuery(bool includeDeleted, bool ownerOnly = false);

}  // namespace qzv::cloud
