// The authoritative resync: the signed-in account's server library rebuilt from this device. The
// whole local library goes up first; only after a push without errors are the account's server rows
// that the local library lacks deleted (each table's bridge says which rows stay: band set lists,
// band-shared songs, the band tables), then everything is pulled back without the purge log and the
// purge cursor moves past the resync's own deletions. The outcome is in the sync state.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::cloud {

class BackendClient;
class SyncedTables;

// The tables a resync may delete server rows of: the synced tables in the reverse of their order,
// without the bridges' kept tables and the account-less ones.
std::vector<std::string> resyncDeleteOrder(const SyncedTables& tables);

// The ids `server` holds that neither `local` nor `kept` does, in chunks of at most `chunk`.
std::vector<std::vector<std::string>> staleIdChunks(const std::set<std::string>& server,
                                                    const std::set<std::string>& local,
                                                    const std::set<std::string>& kept, std::size_t chunk = 100);

// The ids of the user's rows of a server table (narrowed by its bridge), 1000 a page in id order.
core::Task<std::set<std::string>> fetchOwnRowIds(BackendClient& client, const SyncedTables& tables, std::string table,
                                                 std::string userId);

// Deletes, table by table, the user's server rows the local library lacks. A table missing on the
// server (PGRST205) is passed over; another failure adds "delete <table>: <error>" to `errors`.
core::Task<void> deleteStaleRemoteRows(core::Container& container, BackendClient& client, std::string userId,
                                       std::vector<std::string>& errors);

// The purge cursor to `head` (read again when none) unless it is past it already; a failure goes
// into `errors`.
core::Task<void> movePurgeCursorPastResync(BackendClient& client, database::LibraryDatabase& database,
                                           std::string userId, std::vector<std::string>& errors,
                                           std::optional<std::int64_t> head);

// The resync; never fails (the outcome is the sync state's status text, none on success); false
// when it did not run (a catch-up or a cycle runs, nobody is signed in). Needs the container's
// library database, backend client, sync engine and the engine's host.
core::Task<bool> restoreResync(core::Container& container);

}  // namespace qzv::cloud
