// What the library reconcile does with rows the user chose to upload or delete (stranded rows,
// another account's rows, a restored library's rows): upload them as the signed-in account's (a
// row whose sealed columns hold ciphertext this key cannot open is never adopted), or remove them
// from this device for good.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/push/foreign_rows.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class Connection;
}
namespace qzv::cloud {
class BackendClient;
class SyncedTables;
struct SyncedTableRules;
namespace e2ee {
class SecretKey;
}

enum class ReconcilePushOutcome { pushed, receiveOnly, nothingToPush, notSent };
struct ReconcilePushResult {
  ReconcilePushOutcome outcome = ReconcilePushOutcome::nothingToPush;
  int count = 0;
};

// On the database thread: a sealed column of the row holds sealed text that `key` does not open
// (none: every sealed text counts as unopenable).
bool holdsForeignCiphertextOn(database::Connection& db, const SyncedTableRules& table, const std::string& id,
                              const e2ee::SecretKey* key);

// On the database thread, in one transaction: each row the account may adopt becomes the user's,
// "pending", with an "update" outbox entry (origin "system"); gives the ids adopted by table.
std::vector<ReconcileRow> adoptRowsOn(database::Connection& db, const SyncedTables& tables,
                                      const std::vector<ReconcileRow>& rows, const std::string& userId,
                                      const e2ee::SecretKey* key);

// On the database thread: the rows, their outbox entries (a set list's reorder entries too) gone,
// without outbox entries of their own; gives the tables changed.
std::set<std::string> deleteRowsLocallyOn(database::Connection& db, const std::vector<ReconcileRow>& rows);

// ---- rows a restore of a device backup brought back (app_meta "restored_library_rows")

inline constexpr std::string_view kRestoredPromptAccountKey = "restored_library_prompt_account";
// Table → ids of the stored text: none, empty, not an object or not JSON give nothing; lists of
// texts only; tables left empty dropped.
std::map<std::string, std::set<std::string>> parseRestoredRows(const std::optional<std::string>& text);
// On the database thread: of `ids`, those still only on this device, unowned and live, bound at
// most 500 to a statement.
std::set<std::string> unclaimedLocalIdsOn(database::Connection& db, const std::string& table, const std::set<std::string>& ids);
// On the database thread: the restored rows still unclaimed, labelled (the twelve reconciled
// tables), as attached rows (sticky notes) and genres.
ReconcileScanResult restoredRowsOn(database::Connection& db, const std::map<std::string, std::set<std::string>>& rows);
// On the database thread, in a library just restored from a device backup: its rows that were
// never synced (only on that device, unowned, live) of the restored tables (the twelve reconciled
// ones, the sticky notes and genres) become the restored rows; gives their number.
std::int64_t recordRestoredLibraryRowsOn(database::Connection& db);
// The restored rows to offer to this account after its sign-in: nothing when they were offered
// to it before (the account is stored when they are offered); errors give nothing (logged).
core::Task<ReconcileScanResult> restoredLibraryPrompt(core::Container& container, std::string userId);
// On the database thread: the rows handled are no longer restored rows.
void forgetRestoredRowsOn(database::Connection& db, const std::vector<ReconcileRow>& rows);

// The rows adopted, then a user-initiated cycle unless the device only receives: `pushed` only
// when that cycle completed without errors (`notSent` otherwise, the rows stay pending).
core::Task<ReconcilePushResult> pushReconcileRows(core::Container& container, std::vector<ReconcileRow> rows,
                                                  std::string userId);
// The rows deleted on this device (the watchers told), logged on "reconcile".
core::Task<void> deleteReconcileRows(core::Container& container, std::vector<ReconcileRow> rows);

// ---- stranded rows: marked synced, live, nothing unsent in the outbox, yet missing on the server

// On the database thread: the rows of `table` with these ids, labelled (a readable label, the
// sealed text of a label this account cannot read, or the id), at most 500 ids a statement.
std::vector<ReconcileRow> describeRowsOn(database::Connection& db, const ReconcileTable& table,
                                         const std::set<std::string>& ids);
// The rows of the twelve tables with changes not yet sent (unsent outbox entries), labelled as the
// reconcile labels them: what replacing the library would lose.
std::vector<ReconcileRow> unsyncedChangeRowsOn(database::Connection& db);

class SyncProviders;

// The stranded rows check against the server's id pages, and the check that an upload of them
// reduced their number.
class LibraryReconcile {
 public:
  explicit LibraryReconcile(core::Container& container) : container_(container) {}
  // The stranded rows of the twelve tables (labelled only); nothing without a backend or a
  // signed-in account. Database and backend errors reach the caller.
  core::Task<ReconcileScanResult> scanStranded();
  // The number of stranded rows; 0 on any error (logged).
  core::Task<std::int64_t> quickStrandedCount();
  // The rows handed to an upload that completed: the next scan checks they are gone.
  void notePushed(int count) { pendingPush_ = count; }
  // The account signed in to the backend (none before the backend is set up or when signed out).
  std::optional<std::string> signedInUserId() const;

 private:
  std::shared_ptr<BackendClient> client() const;
  core::Container& container_;
  std::optional<int> pendingPush_;
};

// After a user-initiated cycle: the stranded count offered for review when above 0, unless the
// review was dismissed; errors are ignored.
core::Task<void> publishStrandedCount(SyncProviders& providers, LibraryReconcile& reconcile);

}  // namespace qzv::cloud
