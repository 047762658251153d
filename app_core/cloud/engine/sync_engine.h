// The sync engine's push: it drains the outbox (sync_change_logs) to the backend table by table,
// whole rows as upserts and changed fields through the backend's field-wise last-writer-wins
// procedure, routes each failure (pause without network or session, wait for a held-back parent,
// the known constraint repairs, park rows of another account, else count an attempt; the eighth
// failed attempt makes a dead letter), and marks what was delivered. Its pull reads every synced
// table page by page above the account's revision cursors, opens or withholds sealed rows,
// writes them without outbox entries and never over an unsynced local edit, replays the
// backend's purge markers and heals what the key could not open; a receive-only device catches
// up with a new library generation through it.
//
// One engine per process (the container's); the cycle that calls `pushOutbox` and
// `pullAllTables` is the scheduler's.
// Everything runs on the main loop, one entry at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/backend/auth_client.h"
#include "core/clock.h"
#include "cloud/engine/sync_cycle_state.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/engine/sync_row_codec.h"
#include "cloud/engine/synced_table.h"
#include "core/json/tolerant_json.h"
#include "core/notifier.h"
#include "core/required_parts.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class Connection;
class LibraryDatabase;
struct SyncChangeLog;
}  // namespace qzv::database

namespace qzv::cloud {

class BackendClient;
class QueryBuilder;
class SongTextWrites;
class DraftsBeforePush;
class BandPullBeforeDrafts;
class SyncCycleRunner;
class LocalSongPurge;
// The schedule's, defined in cloud/sync_schedule/sync_trigger.h.
enum class SyncRunReason;
enum class SyncCycleOutcome;
class SyncEngineHost;
namespace e2ee {
class LibraryDataKey;
class SecretKey;
}  // namespace e2ee

// A plaintext upload of a table with sealed columns, refused before any request.
class KeylessEncryptedUploadRefused : public std::runtime_error {
 public:
  explicit KeylessEncryptedUploadRefused(std::string table);
  const std::string& table() const { return table_; }

 private:
  std::string table_;
};

// The outcome of one push run, beside what it appends to the cycle's errors.
struct PushSummary {
  int pushed = 0;          // entries marked delivered
  int failed = 0;          // entries that counted a failed attempt
  int deadLetters = 0;     // entries moved to the dead letters in this run
  bool paused = false;     // the drain paused (no network, or the session lapsed)
};

// How a backend write error points at a row of another account.
enum class ForeignRowSignal { none, collision, noVisibleRow };

// The error classifiers of the push (also used by pull and purges).
bool isOfflineError(const std::exception_ptr& error);
ForeignRowSignal mapPostgresWriteError(const std::exception_ptr& error, bool fieldWise);
bool isForeignKeyReferenceError(std::string_view errorText, const std::set<std::string>& heldBackTables);
bool isUnknownColumnError(const std::exception_ptr& error);
// The error's text form (a backend error holds "code: " and its code).
std::string errorTextOf(const std::exception_ptr& error);

inline constexpr int kPushAttemptBudget = 8;

// The parameters of one call of "apply_field_lww": the change time (kept to the second) goes as the
// last moment of its second, cut to `nowMicros` when that lies in the future.
core::Json applyFieldLwwParameters(std::int64_t changedAtMicros, const core::Json& fields,
                                   const std::optional<std::string>& ownerId, std::int64_t nowMicros,
                                   const std::string& rowId, const std::string& table);

// Upload-row preparation.
void stampOwnerForPush(core::Json& row, std::string_view table, const std::string& accountId);
void dropServerManagedColumns(core::Json& row);
// The row with the table's sealed columns sealed under the key; the row itself without a key.
core::Json encryptRowForPush(const e2ee::LibraryDataKey* key, const SyncedTableRules& table, const core::Json& row);
// (dropped names, field map): a "system" entry never blanks a field on the server.
std::pair<std::vector<std::string>, core::Json> selectFieldsToSend(const core::Json& sealedRow,
                                                                   const std::vector<std::string>& names,
                                                                   std::string_view origin, const core::Json& plainRow);

// The warning naming the rows of a bulk entry skipped as another account's (nothing for none).
void logSkippedForeignBulkRows(std::string_view table, const std::vector<std::string>& ids);

// A lookup of band copies: one id or several, and the band when one is named.
struct BandSongIds {
  std::vector<std::string> ids;
  std::optional<std::string> bandId;
};
// Narrows a query of band_songs to the request's ids (an equality for one, an "in" list for
// several) and to its band.
QueryBuilder& bandSongIdFilter(QueryBuilder& query, const BandSongIds& request);

// The row's owner when the table is owner-scoped and the owner is another account's.
std::optional<std::string> foreignOwnerOfRow(std::string_view table, const core::Json& row, const std::string& account);
// On the database thread: one more failed attempt of the outbox entry with its error text; gives
// the stored count (0 when the entry is gone).
std::int64_t recordPushAttemptOn(database::Connection& db, std::int64_t entryId, const std::string& errorText);

// Until when realtime changes of a band count as this device's own echo: the push opens a band's
// window for 10 s just before it writes a row of that band; the band's realtime listener asks
// `isEcho` (true while the window is open, or while an own band write of the band functions is in
// flight; a passed window goes).
class BandWriteEchoWindow {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::chrono::seconds kWindow{10};
  void setClock(Clock clock) { clock_ = core::required("sync engine", "clock", std::move(clock)); }
  void open(const std::string& bandId) { until_[bandId] = now() + kWindow; }
  bool isEcho(const std::string& bandId);
  // The own band writes in flight (an invite's redeem, whose band is not known before it ends).
  void beginOwnWrite() { ++inFlight_; }
  void endOwnWrite() {
    if (inFlight_ > 0) --inFlight_;
  }

 private:
  std::chrono::system_clock::time_point now() const { return clock_(); }
  std::map<std::string, std::chrono::system_clock::time_point> until_;
  int inFlight_ = 0;
  Clock clock_ = [] { return core::clock().wallNow(); };
};


class SyncEngine {
 public:
  using ClientSource = std::function<std::shared_ptr<BackendClient>()>;
  using KeySource = std::function<std::shared_ptr<e2ee::LibraryDataKey>()>;

  // What the engine works with beside the database, the backend and the key: the cycle's
  // bookkeeping, the program around it and the storage's cascade of a purged song.
  struct Links {
    SyncCycleState& cycle;
    SyncEngineHost& host;
    LocalSongPurge& songPurge;
  };

  // The process's engine: the container's library database, backend client, loaded key and cycle
  // state, the program's host and song purge (seams; a missing one stops it by its name).
  static std::shared_ptr<SyncEngine> create(core::Container& container);
  // `tables` (the synced tables' bridges) and the links outlive the engine.
  SyncEngine(database::LibraryDatabase& database, const SyncedTables& tables, ClientSource client, KeySource dataKey,
             Links links);
  const SyncedTables& tables() const { return tables_; }
  // The tables whose bridges seal columns, in sync order: a degraded cycle skips exactly these.
  std::vector<std::string> encryptedTables() const { return tables_.sealedTables(); }

  // One push run; see the file comment. Fails as a whole only before anything is sent (no
  // signed-in account, the outbox unreadable).
  core::Task<PushSummary> pushOutbox(std::vector<std::string>& cycleErrors, std::set<std::string> heldBackTables,
                                     std::set<std::string>& touchedTables);

  // Before a push: pulls the bands and server rows of the songs with unsaved drafts, then writes
  // the drafts (the open screen's first). Never fails: each step logs its own failure.
  core::Task<void> flushDraftsBeforePush(DraftsBeforePush& drafts, BandPullBeforeDrafts& bands);
  // These rows of the table from the server now, unless they carry unsynced local changes.
  core::Task<void> pullRowsNow(std::string table, std::vector<std::string> ids);

  // The cycles of this engine and their schedule (cloud/sync_schedule/), installed by the
  // program's composition. `syncNow` is the one entry that runs a cycle; before the cycles are
  // installed it runs none.
  void setCycles(std::shared_ptr<SyncCycleRunner> cycles) { cycles_ = std::move(cycles); }
  SyncCycleRunner* cycles() const { return cycles_.get(); }
  // (The reason and the outcome are the schedule's, cloud/sync_schedule/sync_trigger.h; no reason:
  // scheduled or automatic.)
  core::Task<SyncCycleOutcome> syncNow();
  core::Task<SyncCycleOutcome> syncNow(SyncRunReason reason);
  // ---- the pull (cloud/pull/sync_pull.cc, purges in sync_purges.cc, heals in sync_heals.cc)

  // Pulls every synced table above its revision cursor for the signed-in account, page by page,
  // then the purge markers (unless `runPurges` is false or the pull went offline). One line per
  // failed table goes into `cycleErrors`; `touchedTables`, when given, receives the tables written.
  core::Task<PullSummary> pullAllTables(std::vector<std::string>& cycleErrors, std::set<std::string> skipTables = {},
                                        bool runPurges = true, std::set<std::string>* touchedTables = nullptr);
  // The account's artists only (its connections), with the removal of those deleted elsewhere;
  // the number of rows received, 0 when it did not run.
  // The tables of the account's connections (`pulledAsConnections`), whole, with the removal of
  // their rows deleted on another device; the count of rows pulled.
  core::Task<int> pullConnectionsOnly();
  core::Task<int> dropConnectionsDeletedElsewhere(std::string userId, std::string table, std::set<std::string> receivedIds);
  // "last_sync_ts:<user>" = the time (Unix microseconds) or empty; nothing without a signed-in user.
  core::Task<void> setLastSyncStamp(std::optional<std::int64_t> unixMicros);

  // Purge markers: replayed after the tables; the restore hand-over first.
  core::Task<void> pullPurges(std::string userId, std::vector<std::string>& cycleErrors,
                              std::set<std::string>* touchedTables);
  core::Task<bool> skipPurgesAfterRestore(std::string userId, std::vector<std::string>& cycleErrors);

  // Heals and one-time cursor migrations.
  core::Task<std::set<std::string>> healWithheldRows(std::string table,
                                                     std::map<std::string, std::optional<std::int64_t>> withheld,
                                                     std::string userId);
  core::Task<void> saveTruncationMarks(std::string userId);
  // Whether `saveTruncationMarks` has anything to write.
  bool truncationMarksToSave() const;
  core::Task<void> loadTruncationMarks(std::string userId);
  core::Task<void> clearTruncationMarks();
  // The bridges heal the rows the pull marked as cut short (`healMirroredRows`).
  core::Task<void> healMirroredSongs();
  core::Task<void> migrateRevCursors(std::string userId);
  core::Task<void> healBandJunctionCursors(std::string userId);
  // The rows a restore armed that repeat synced ones go (each bridge's `dropRestoredDuplicate`).
  core::Task<void> reconcileSongsAfterRestore(std::set<std::string>* touchedTables);
  // Each bridge blanks its local fields holding sealed text that does not open; the count.
  core::Task<int> scrubUnreadableSongFields();

  // ---- receive-only catch-up and device generation (cloud/pull/sync_catch_up.cc)
  core::Task<void> receiveOnlyCatchUp(std::int64_t targetGeneration, std::string userId);
  // Now (Unix microseconds), stored as "sync_last_success_at" when it can be.
  core::Task<std::int64_t> stampLastSyncSuccess();
  core::Task<void> sharedPlaintextBackfill();


  // Where the song-text check writes locally (none: text edits go up without the check).
  void setSongTextWrites(SongTextWrites* writes) { songTextWrites_ = writes; }

  // The bookkeeping the cycle reads and resets (cloud/engine/sync_cycle_state.h).
  SyncCycleState& cycleState() const { return cycle_; }

  // Once per user on this device: each family's tidy-up of the server's rows (see
  // `SyncedTable::tidyServerOnce`).
  core::Task<void> tidyServerRowsOnce(std::string userId);

  // The id of the backend client's session user; none without a client or a session.
  std::optional<std::string> currentUserId() const;
  // This installation's device id (app_meta "device_id", made once as a new random id).
  core::Task<std::string> deviceId();

  // The rows a row names that the server does not have yet (its bridge's parent rows) go up first:
  // a live local parent of this account goes, then the row; without one the row is an orphan (a
  // junction row goes locally too); a sealed parent without a key waits for it. `constraint`
  // narrows it to the parent the server named (empty: every parent of the table).
  enum class ParentOutcome { recovered, droppedOrphan, waitingForKey, unresolved };
  core::Task<ParentOutcome> sendParentRowsFirst(BackendClient& client, std::string table, std::string rowId,
                                                const e2ee::LibraryDataKey* key, std::string account,
                                                std::string constraint = {});
  // A local row stamped and sealed for its upload as the push sends it (owner, time, the bridge's
  // preparation); none when the row is gone.
  core::Task<std::optional<core::Json>> readRowForUpload(std::string table, std::string rowId, std::string account);
  core::Json sealForUpload(const e2ee::LibraryDataKey* key, std::string_view table, const core::Json& row) const;
  BandWriteEchoWindow& bandWriteEchoWindow() { return bandWriteEchoWindow_; }
  void markMemberWriteCooldown(const std::string& bandId) { bandWriteEchoWindow_.open(bandId); }

  // Sends one row whole (the table's conflict rule) or changed fields field-wise.
  core::Task<void> upsertRemoteRows(BackendClient& client, const std::string& table, core::Json row,
                                    const e2ee::LibraryDataKey* key);
  // Whole rows of one table (already sealed) sent in requests of many rows, the push's batch sizes,
  // a few on their way at a time; the outcome of each request in order: the rows it held (from,
  // count) and its failure (none when the server took them). A request that fails does not stop
  // the others.
  struct RowsRequest {
    std::size_t from = 0;
    std::size_t count = 0;
    std::exception_ptr failure;
  };
  core::Task<std::vector<RowsRequest>> upsertRemoteRowsInRequests(std::shared_ptr<BackendClient> client,
                                                                  std::string table, std::vector<core::Json> rows,
                                                                  const e2ee::LibraryDataKey* key);
  core::Task<void> pushFieldsLww(BackendClient& client, std::int64_t changedAtMicros, const e2ee::LibraryDataKey* key,
                                 core::Json fields, std::optional<std::string> ownerId, std::string rowId,
                                 std::string table);
  // The rows a bulk entry names, one request each (whole, or the changed fields when the entry
  // names them); rows of another account are skipped and logged. Gives the ids the server refused
  // as another account's; any other failure ends it.
  core::Task<std::vector<std::string>> pushBulkRows(BackendClient& client, std::string table, std::vector<std::string> ids,
                                                    std::optional<std::string> changedFields, std::int64_t changedAtMicros,
                                                    std::string account, const e2ee::LibraryDataKey* key);
  // Every pending row of the table, as a bulk entry of the older form (naming no rows) asks.
  core::Task<std::vector<std::string>> pushPendingRowsOfTable(BackendClient& client, std::string table,
                                                              std::string account, const e2ee::LibraryDataKey* key);
  // Deletes every delivered outbox entry.
  core::Task<void> deleteSyncedOutboxEntries();

 private:
  struct Run;
  core::Task<bool> pushEntry(Run& run, const database::SyncChangeLog& entry);
  // The entries the bridges' `afterSent` wrote for rows of this run, pushed in the same run.
  core::Task<void> pushFollowUps(Run& run, const std::vector<database::SyncChangeLog>& entries);
  // The entry marked delivered; true.
  core::Task<bool> delivered(Run& run, const database::SyncChangeLog& entry);
  // The local row of an entry, or its payload when the row is gone.
  core::Task<std::optional<core::Json>> rowToSend(const database::SyncChangeLog& entry);
  // A row of another account (or of its parent's) goes to the dead letters unsent: true when it did.
  core::Task<bool> parkForeignRow(Run& run, const database::SyncChangeLog& entry, const core::Json& row);
  // A whole row's or named fields' write; none when the entry waits for the next sync, else
  // whether the table's merged text went up.
  core::Task<std::optional<bool>> pushWholeRow(Run& run, const database::SyncChangeLog& entry, const core::Json& plain,
                                               const core::Json& sealed, std::int64_t rowChangedAt);
  core::Task<std::optional<bool>> pushChangedFields(Run& run, const database::SyncChangeLog& entry,
                                                    const core::Json& plain, const core::Json& sealed);
  // The entry's own path, and its failure's route when it fails; false when the drain pauses.
  core::Task<bool> pushEntryOrRoute(Run& run, const database::SyncChangeLog& entry);
  // Batches of whole-row inserts of one table (cloud/push/push_batches.cc); false when the drain
  // pauses.
  struct BatchRow {
    const database::SyncChangeLog* entry;
    core::Json sealed;
  };
  using BatchRows = std::vector<BatchRow>;
  struct SentRequest {
    BatchRows rows;
    core::Task<void> answer;
    core::Task<void> settled();  // its answer, whatever it is
  };
  core::Task<bool> pushBatch(Run& run, std::vector<const database::SyncChangeLog*> entries);
  // The rows of these entries as they go up; the entries that take the one-entry path join `singles`.
  core::Task<BatchRows> uploadRowsOf(Run& run, std::vector<const database::SyncChangeLog*> entries,
                                     std::vector<const database::SyncChangeLog*>& singles);
  SentRequest startRequest(Run& run, const std::string& table, BatchRows rows);
  core::Task<bool> takeAnswer(Run& run, const std::string& table, SentRequest& request);
  core::Task<bool> sendBatch(Run& run, const std::string& table, BatchRows rows);
  core::Task<bool> routeBatchFailure(Run& run, const std::string& table, BatchRows rows, std::exception_ptr failure);
  core::Task<void> markBatchSynced(Run& run, const std::string& table, const BatchRows& rows);
  core::Task<bool> routeFailure(Run& run, const database::SyncChangeLog& entry, std::exception_ptr error);
  // A row the server holds for another account (a leftover of an account switch) goes to the dead
  // letters without further attempts: true when it did.
  core::Task<bool> parkServerForeignRow(Run& run, const database::SyncChangeLog& entry, std::exception_ptr error,
                                        bool rls);
  // What the bridges' hooks may use in this run.
  PushContext pushContext(Run& run);
  // A bulk entry's rows (or every pending row of its table for the older form), and a deletion.
  core::Task<bool> pushBulkEntry(Run& run, const database::SyncChangeLog& entry);
  core::Task<bool> pushHardDelete(Run& run, const database::SyncChangeLog& entry);
  core::Task<std::optional<std::set<std::string>>> pushSongTextChange(Run& run, const std::vector<std::string>& fields,
                                                                      const database::SyncChangeLog& entry,
                                                                      std::optional<std::string> localText);
  struct PullRun;
  struct PulledTable;
  struct OpenedPage;
  struct PageWrite;
  core::Task<void> pullTable(PullRun& run, const std::string& table);
  // The parts of one table's pull (pull/sync_pull.cc): its cursors, ledger and pending rows; its
  // pages from the cursor on; one page's rows opened (while the page before is written), taken
  // into the table's ledger, written, and its withheld rows settled; the cursors and logs at its
  // end.
  core::Task<void> preparePulledTable(PullRun& run, PulledTable& pulled);
  core::Task<void> pullPages(PullRun& run, PulledTable& pulled);
  // `openedColumns`: each row's sealed columns opened before (row_decryption.h's `OpenedColumns`),
  // or nothing.
  OpenedPage openPage(PullRun& run, const PulledTable& pulled, core::Json& page,
                      std::vector<std::vector<std::optional<std::string>>> openedColumns);
  void acceptPage(PulledTable& pulled, const OpenedPage& opened);
  // `cursor`: the account and the revision cursor to write in the page's transaction.
  std::shared_ptr<PageWrite> startPageWrite(PulledTable& pulled, OpenedPage& opened,
                                            std::optional<std::pair<std::string, std::int64_t>> cursor);
  core::Task<void> finishPageWrite(PullRun& run, PulledTable& pulled, PageWrite& write);
  core::Task<void> settleWithheldRows(PullRun& run, PulledTable& pulled, const OpenedPage& opened);
  core::Task<void> finishPulledTable(PullRun& run, PulledTable& pulled);
  core::Task<void> markSynced(std::int64_t entryId);
  core::Task<void> markRowSynced(const std::string& table, const std::string& rowId);
  void stampLibraryGeneration(std::string_view table, core::Json& row) const;
  // The field map of a whole-row change of a sealed row: every column the field-wise write takes.
  core::Json wholeRowFieldWrites(core::Json sealed, std::string_view table) const;

  // The set lists' reorder write, through which stranded set-list entries are queued again (the
  // host's; none: each goes up as a whole row of its own).
  SetlistReorderWrite setlistReorderWrite_;
  database::LibraryDatabase& database_;
  const SyncedTables& tables_;
  BandWriteEchoWindow bandWriteEchoWindow_;
  ClientSource client_;
  KeySource dataKey_;
  SyncCycleState& cycle_;
  SyncEngineHost& host_;
  LocalSongPurge& songPurge_;
  SongTextWrites* songTextWrites_ = nullptr;
  LocalColumnCache localColumns_;
  std::shared_ptr<SyncCycleRunner> cycles_;
};

// False for no session; else true unless it expires within 30 s of `now`.
bool hasUsableSession(const std::optional<Session>& session, std::chrono::system_clock::time_point now);

SyncEngine& syncEngine();

}  // namespace qzv::cloud
