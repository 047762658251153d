// The pull's per-account cursors in app_meta: the revision cursor ("cursor_rev:user:<id>:<table>",
// the highest sync_rev applied), the time cursor ("cursor:user:<id>:<table>"), the last clean pull
// ("last_sync_ts:<id>"), the purge cursor and the withheld-row ledgers. An empty value means "not
// set". Resetting the cursors makes the next pull read everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/task.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
}

namespace qzv::cloud {

std::string revCursorKey(std::string_view userId, std::string_view table);
std::string timeCursorKey(std::string_view userId, std::string_view table);
std::string lastSyncTsKey(std::string_view userId);
std::string withheldLedgerKey(std::string_view userId, std::string_view table);
std::string withheldSeedKey(std::string_view userId);
std::string syncPendingPostPullKey(std::string_view userId);
// The purge cursor: the revision cursor of "sync_purges".
std::string purgeCursorKey(std::string_view userId);

// None for a missing, empty or not whole-number value.
core::Task<std::optional<std::int64_t>> readRevCursor(database::LibraryDatabase& database, std::string userId,
                                                      std::string table);
// None writes the empty value (`writeRevCursorOn`: on the caller's connection, in its transaction).
void writeRevCursorOn(database::Connection& c, std::string_view userId, std::string_view table,
                      std::optional<std::int64_t> revision);
core::Task<void> writeRevCursor(database::LibraryDatabase& database, std::string userId, std::string table,
                                std::optional<std::int64_t> revision);

// Clears the last-pull stamp, the time and revision cursors of every synced table (in table order,
// time cursor first) and the purge cursor, in one transaction.
core::Task<void> resetPullCursors(database::LibraryDatabase& database, std::string userId);

}  // namespace qzv::cloud
