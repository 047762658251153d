// Local purges and id sets. A row deleted for good on another device leaves a purge marker on the
// backend; every device removes its copy with everything that hangs on it, writes no outbox
// entry and drops the outbox entries and dead letters that still point at the removed rows. The
// id sets are what the reconcile compares to find rows the server no longer has.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
}  // namespace qzv::database

namespace qzv::cloud {

class BackendClient;
class SyncedTables;

// The song's cascade (its tags, set-list entries and sticky notes, their queued changes), which
// the song storage owns; the composition root registers it.
class LocalSongPurge {
 public:
  static constexpr std::string_view kSeamName = "cloud::LocalSongPurge";
  virtual ~LocalSongPurge() = default;
  // Inside the caller's transaction; true when the song row itself was deleted.
  virtual bool hardDeleteSongCascade(database::Connection& db, const std::string& songId) = 0;
};

struct PurgeMarker {
  std::string recordId;
  std::int64_t syncRev = 0;
  std::string table;
};

struct PurgeResult {
  int purgedCount = 0;
  // The purged rows whose folders of attached files go too.
  std::vector<std::string> purgedWithAttachments;
  std::set<std::string> touchedTables;
};

// Removes the local rows the markers name through their tables' bridges (the tables with
// `purgeTouches`; other markers are ignored), each in its own transaction.
core::Task<PurgeResult> purgeRowsByMarkers(database::LibraryDatabase& database, const SyncedTables& tables,
                                           LocalSongPurge& songs, std::vector<PurgeMarker> markers, std::string userId);

// The ids among `ids` the local table holds (deleted or not), read 500 at a time.
std::set<std::string> selectExistingIds(database::Connection& db, const std::string& table,
                                        const std::vector<std::string>& ids);

// Statements of the sync engine bind at most this many ids at a time, well below SQLite's limit of
// 32766; `sqlMarks` gives the "?,?,..." of an IN list of n values.
inline constexpr std::size_t kSqlIdChunk = 500;
std::string sqlMarks(std::size_t n);

// Inside the caller's transaction: the unsynced outbox entries and dead letters of these records,
// per table.
void discardPendingSyncEntries(database::Connection& db,
                               const std::vector<std::pair<std::string, std::vector<std::string>>>& records);

// The withheld ledger of a user's table (under `withheldLedgerKey`, cloud/engine/pull_cursors.h): record
// id → whether the withheld row is a deletion.
std::map<std::string, bool> loadWithheldLedger(database::Connection& db, std::string_view userId, std::string_view table);
void saveWithheldLedger(database::Connection& db, std::string_view userId, std::string_view table,
                        const std::map<std::string, bool>& ledger);
// Drops the markers' ids from the withheld ledgers of the tables with sealed columns.
void pruneWithheldLedgers(database::Connection& db, const SyncedTables& tables, std::string_view userId,
                          const std::vector<PurgeMarker>& markers);

// Record ids with unsynced outbox entries of the table (no bulk marker).
std::set<std::string> pendingOutboxRecordIds(database::Connection& db, std::string_view table);
// Live synced ids of the table (with an extra condition), less those with unsent changes.
std::set<std::string> localSyncedIds(database::Connection& db, const std::string& table,
                                     const std::string& condition = {});

// One page of server ids: ("id" of live rows, after the cursor, ascending, at most `limit`).
using IdPageFetcher = std::function<core::Task<std::vector<std::string>>(std::optional<std::string> after, int limit)>;
core::Task<std::vector<std::string>> fetchServerIdPage(BackendClient& client, std::string table,
                                                       std::optional<std::string> after, int limit);
// Every id the fetcher gives, 1000 a page, until a page is short, empty or adds nothing.
core::Task<std::set<std::string>> collectIdPages(IdPageFetcher fetch);

// Removes the junction rows among `ids` whose parent is gone, and all their outbox entries, in
// one transaction; gives the removed ids. Junction tables: setlist_songs (song_id: songs or a
// live band copy; setlist_id: setlists) and song_tags (song_id: songs; tag_id: tags).
core::Task<std::set<std::string>> dropOrphanJunctionRows(database::LibraryDatabase& database, std::string table,
                                                         std::vector<std::string> ids);

}  // namespace qzv::cloud
