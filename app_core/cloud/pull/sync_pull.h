// The pull's pieces beside `SyncEngine::pullAllTables`: the time cursors and the last clean pull,
// the staleness and overlap rules of the time cursor, the local newest change of a table, the
// band-membership test, the count of the pending outbox and the table groups of the pull. The
// revision cursors and the cursor keys are in cloud/engine/pull_cursors.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
}  // namespace qzv::database

namespace qzv::cloud {

class SyncEngine;

// Rows a page of the pull asks for: what one page costs in memory (three at most: one written, one
// read, one on its way) against the requests a table takes.
inline constexpr int kPullPageSize = 500;

// Whether the pull reads the table: not skipped, and a band table only with a band membership.
bool pullTableFilter(std::string_view table, const std::set<std::string>& skipTables, bool hasMembership);
// Each category's (applied so far in this pull, its total in the current state; 0 when none).
std::map<settings::SyncCountCategory, std::pair<int, int>> pullProgressByCategory(
    const std::map<settings::SyncCountCategory, int>& applied, const settings::SyncState& current);
// The predicate with which the pull keeps only the map entries whose key is in the set.
inline bool keepKeysInSet(const std::set<std::string>& keep, const std::string& key) { return keep.count(key) > 0; }

// The table's time cursor (Unix microseconds, UTC), else the account's last clean pull, else none.
core::Task<std::optional<std::int64_t>> readTimeCursor(database::LibraryDatabase& database, std::string userId,
                                                       std::string table);
// None writes the empty value.
core::Task<void> writeTimeCursor(database::LibraryDatabase& database, std::string userId, std::string table,
                                 std::optional<std::int64_t> unixMicros);

// More than 30 days before `nowMicros` (exactly 30 days is not stale).
bool isCursorStale(std::int64_t cursorMicros, std::int64_t nowMicros);
// The later of `time` and five minutes before `nowMicros`.
std::int64_t pullCursorWithOverlap(std::optional<std::int64_t> time, std::int64_t nowMicros);

// The account's newest live local change of the table (Unix microseconds); none for band-visible
// tables, chords and when the table has none.
std::optional<std::int64_t> localMaxUpdatedAtOn(database::Connection& db, std::string_view table,
                                                const std::string& userId);
// Whether the account is an active member of some band locally; a failing read counts as yes.
bool hasActiveBandMembershipOn(database::Connection& db, const std::string& userId);
core::Task<bool> hasActiveBandMembership(database::LibraryDatabase& database, std::string userId);

// The unsynced outbox rows; 0 when the read fails.
core::Task<int> countPendingOutbox(database::LibraryDatabase& database);

// {"sample", "title", "artist", "chordpro_text"} of a songs row for the advanced log, each text
// described, never shown.
core::Json songSampleForLog(const core::Json& row, int index);

// A pulled row's sync_rev: an integer, a number (truncated) or a text holding an integer.
std::optional<std::int64_t> pulledRevision(const core::Json& row);

}  // namespace qzv::cloud
