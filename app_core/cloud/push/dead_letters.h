// Outbox trouble: stranded rows (a local row marked "pending" that no unsynced outbox entry
// describes; each push queues a fresh entry for it) and dead letters (entries the push gave up
// on, moved to sync_dead_letter with a reason, which the user can put back or discard). Every
// move, requeue and discard is one transaction, so an entry is never in both tables or in neither.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/engine/sync_engine_host.h"
#include "core/task.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
struct SyncChangeLog;
}  // namespace qzv::database

namespace qzv::cloud {

class OutboxOwnerLedger;

// The reason texts' fixed beginnings, from which a dead letter's cause is read.
inline constexpr std::string_view kForeignLocalRowReason =
    "record belongs to another account on this device — leftover from an account switch";
inline constexpr std::string_view kForeignHardDeleteReason =
    "record belongs to another account on this device — a permanent delete from before an account switch";
inline constexpr std::string_view kForeignOnServerReason = "record id belongs to another account";
inline constexpr std::string_view kInvisibleOnServerReason = "record id not visible to this account on the server";

enum class DeadLetterCause { foreignLocalRow, foreignHardDelete, foreignOnServer, invisibleOnServer, unknown };
DeadLetterCause deadLetterReason(std::string_view reason);

// The ids listed in a bulk entry's payload ("ids"); empty for any other payload.
std::vector<std::string> bulkEntryIds(std::string_view payload);

// On the database thread: the table's stranded rows (none for a table name that is not a plain
// identifier). A row with a dead letter, a set-list entry whose set list has an unsynced reorder
// and a row listed by an unsynced bulk entry of its table are not stranded.
std::vector<std::string> strandedPendingRowsOn(database::Connection& db, std::string_view table);
// The set lists' reorder write, on the database thread inside the caller's transaction: the
// entries take positions 0..n-1 in the given order and turn pending, and one reorder entry of the
// set list is queued (set lists sit above the sync engine: the composition root hands it over).
// Queues one whole-row "update" entry ({"id": ...}) per stranded row; gives their number.
std::int64_t requeueStrandedRowsOn(database::Connection& db, std::string_view table);
// The same, one transaction per table; stranded set-list entries go through a fresh reorder of
// their set list (one transaction per set list) when the reorder write is given.
core::Task<std::int64_t> requeueStrandedRows(database::LibraryDatabase& database, std::string table,
                                             SetlistReorderWrite reorder = {});
// On the database thread: the stranded set-list entries by set list, in the order the set lists
// first appear.
std::vector<std::pair<std::string, std::vector<std::string>>> groupEntriesBySetlistOn(
    database::Connection& db, const std::vector<std::string>& entryIds);
// Inside the caller's transaction: an "update" entry for each stranded entry of the set list, then
// the reorder write over the set list's live entries (by position, then id).
void requeueStrandedSetlistEntriesOn(database::Connection& db, const std::string& setlistId,
                                     const std::vector<std::string>& entryIds, const SetlistReorderWrite& reorder);

// Inside the caller's transaction: copies the outbox entry to the dead letters with the reason
// (mutation id "legacy-<id>" when it has none) and deletes it; nothing when it is gone.
void moveOutboxRowToDeadLetterOn(database::Connection& db, std::int64_t outboxId, std::string_view reason);
core::Task<void> moveOutboxRowToDeadLetter(database::LibraryDatabase& database, std::int64_t outboxId,
                                           std::string reason);

// The owner a permanent delete belongs to when it is not `account`: the ledger's owner of the
// entry, else (for a payload object) its owner_id, never for bands or a set list naming a band.
std::optional<std::string> foreignOwnerOfDelete(const std::optional<std::string>& payload, std::string_view table,
                                                std::string_view account, const std::optional<std::string>& ledgerOwner);
// Parks a permanent delete of another account in the dead letters (no server contact); true when
// it did, counting it under its table.
core::Task<bool> parkForeignHardDelete(database::LibraryDatabase& database, const database::SyncChangeLog& entry,
                                       const std::optional<OutboxOwnerLedger>& ledger, std::string_view account,
                                       std::map<std::string, int>& parked);

// Every dead letter back into the outbox (moved_at order, then id; changed_at now, attempts 0,
// mutation id kept), all dead letters deleted; gives their number.
core::Task<std::int64_t> requeueAllDeadLetters(database::LibraryDatabase& database);
// One dead letter back into the outbox; the new outbox id, or none when it is gone.
core::Task<std::optional<std::int64_t>> requeueDeadLetter(database::LibraryDatabase& database, std::int64_t id);
// Deletes the dead letter and turns its row from "pending" to "local" (an error of that update is
// ignored); gives the number deleted (0 when it is gone).
core::Task<std::int64_t> discardDeadLetter(database::LibraryDatabase& database, std::int64_t id);

}  // namespace qzv::cloud
