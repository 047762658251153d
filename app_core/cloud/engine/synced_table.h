// The bridge between the sync engine and the rooms that own the synced tables. Each family of
// tables (songs with their tags, genres and artists; set lists with their entries; chords and
// fingerings; bands; sticky notes; lighting; layouts; the user's settings) has one `SyncedTable`,
// written in the room that owns the tables and registered by the composition root; the start
// refuses a synced table without one, by its name.
//
// A bridge holds what is particular to its tables: how an upload row is prepared and sent, which
// rows never go up, what must be on the server first (its parent rows), the repairs of its own
// failures, an operation of its own (a set list's reorder) and what a pulled row does beside its
// write. The engine keeps what is generic: the outbox drain, batches, pages, cursors, the routing
// of kinds of failure, dead letters and purges. Every hook has the plain behaviour as its default.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"
#include "core/task.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
struct SyncChangeLog;
}  // namespace qzv::database

namespace qzv::cloud {

class BackendClient;
class LocalSongPurge;
class QueryBuilder;
class SyncEngine;
namespace e2ee {
class LibraryDataKey;
}

// A text column of a row; none when the row lacks it or holds another value.
inline std::optional<std::string> rowTextAt(const core::Json& row, std::string_view column) {
  const auto it = row.find(column);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A row that must be on the server before a row of the table: the column that names it, its table,
// and the foreign-key constraint the server names when it lacks the row.
struct ParentRow {
  std::string column;
  std::string table;
  std::string constraint;
  // A row whose parent is gone here goes too (a junction row); otherwise only its entry goes.
  bool childGoesWithParent = false;
  // Only a live parent goes up first (a parent deleted here makes the child an orphan).
  bool liveParentOnly = false;
};

// A column that may hold a cut-off copy of sealed text, and the value read in its place.
struct MirroredColumn {
  std::string name;
  core::Json clearedTo;
};

// How a whole row of a table is written.
struct UpsertRule {
  // The conflict target's columns; empty: the primary key. A server without that constraint gets
  // the row again on its primary key.
  std::string onConflict;
  // The row never goes over the server's (and never carries an owner).
  bool keepServerRow = false;
};

// One table of a family.
struct SyncedTableRules {
  std::string name;
  UpsertRule upsert;
  std::vector<ParentRow> parents;
  // The text column merged with the server's when it was edited on two devices (none: none).
  std::optional<std::string> mergedTextColumn;
  // Whole-row inserts and field writes of several entries go up in one request.
  bool batchesInserts = true;
  bool batchesFieldWrites = true;
  // Rows of the table that stay on this device (a built-in row): never sent, never taken.
  std::vector<std::string> localOnlyRowIds;
  // The columns that go up sealed under the library's data key and are opened when pulled (a
  // table without any goes up in the clear).
  std::vector<std::string> sealedColumns;
  // Columns that may hold a cut-off copy of sealed text: the pull marks such rows for the bridge's
  // `healMirroredRows`, and a pulled value cut short is read as `clearedTo`.
  std::vector<MirroredColumn> mirroredSealedColumns;
  // The first pull with a key reads the whole table once, to fill the ledger of rows it cannot open.
  bool seedsWithheldLedger = false;
  // The account's connections (the people the bands and sharing screens name): pulled whole at
  // once when those screens need them, outside a cycle.
  bool pulledAsConnections = false;
  // A library repair never deletes the account's server rows of the table (the server writes
  // them, or other accounts share them).
  bool keptByResync = false;
  // A row deleted for good on another device (its purge marker) goes here too, through the
  // bridge's `purgeRowOn`; these are the tables that purge changes. Empty: the table's markers are
  // not applied.
  std::vector<std::string> purgeTouches;
  // A purged row's folder of attached files (under the attachments root, named by its id) goes too.
  bool purgeRemovesAttachmentFolder = false;
};

// What a bridge's purge of a row may use: the database inside the purge's transaction, the song
// storage's cascade (which keeps unsynced edits as conflict copies) and the signed-in account.
struct PurgeContext {
  database::Connection& db;
  LocalSongPurge& songs;
  const std::string& userId;
};

// What a bridge's hook may use while the engine pushes.
struct PushContext {
  SyncEngine& engine;
  BackendClient& client;
  database::LibraryDatabase& database;
  const e2ee::LibraryDataKey* key;
  std::shared_ptr<e2ee::LibraryDataKey> sharedKey;
  const std::string& account;
  // Tables the push wrote beside the entry's own.
  std::set<std::string>& touched;
};

// What the server's refusal of an entry says, for a bridge's repair.
struct PushFailure {
  std::exception_ptr error;
  std::string text;  // the error's text form, with its code and the constraint it names
  bool unique = false;
  bool rowSecurity = false;
  bool notNull = false;
  bool foreignKey = false;
  bool names(std::string_view part) const { return text.find(part) != std::string::npos; }
};

// The end of a repair.
enum class Repair {
  none,       // nothing done: the engine routes the failure by its kind
  delivered,  // the entry is done (sent another way, or has nothing left to send)
  deferred,   // the entry waits for the next sync, counting no attempt
};

class SyncedTable {
 public:
  virtual ~SyncedTable() = default;

  // The family's name in logs and in the start, and its tables.
  virtual std::string_view family() const = 0;
  virtual std::span<const SyncedTableRules> tables() const = 0;

  // ---- the push

  // Whether the entry's row goes up at all; false: the entry is done without a request (a built-in
  // row). Runs before the row is read.
  virtual core::Task<bool> sendsEntry(PushContext&, const database::SyncChangeLog&) { co_return true; }
  // An operation of the family's own (neither a row nor a deletion): true when it was carried out.
  virtual core::Task<bool> sendOperation(PushContext&, const database::SyncChangeLog&) { co_return false; }
  // Before a row's deletion on the server (its stored files, say).
  virtual core::Task<void> beforeHardDelete(PushContext&, const database::SyncChangeLog&, const core::Json&) {
    co_return;
  }
  // The other account owning the row by way of its parent (beside the row's own owner), read on
  // the database thread.
  virtual std::optional<std::string> foreignOwnerOn(database::Connection&, std::string_view, const core::Json&,
                                                    const std::string&) const {
    return std::nullopt;
  }
  // The upload row from the local row, after the engine stamped owner and time.
  virtual void prepareUploadRow(std::string_view, core::Json&) const {}
  // A row that goes up on its own, never in a batch (its `afterSent` has work for it).
  virtual bool sendsAlone(std::string_view, const core::Json&) const { return false; }
  // The band a row belongs to (its realtime echo is this device's own while it is written).
  virtual std::optional<std::string> bandOfRow(std::string_view, const core::Json&) const {
    return std::nullopt;
  }
  // A whole-row change sent the family's way: true when it was (a band's archive, say).
  virtual core::Task<bool> sendWholeRow(PushContext&, const database::SyncChangeLog&, const core::Json&,
                                        const core::Json&) {
    co_return false;
  }
  // The field map of a changed-fields entry before it goes up.
  virtual void adjustFieldWrites(std::string_view, core::Json&) const {}
  // A field write the server refused that goes again with fewer fields (a column it lacks).
  virtual std::optional<core::Json> fieldWritesToRetry(std::string_view, const core::Json&,
                                                       const std::exception_ptr&) const {
    return std::nullopt;
  }
  // After a row of the table went up: true when the row's entries made by this hook (its file's
  // pointer, say) go up in the same run.
  virtual core::Task<bool> afterSent(PushContext&, const database::SyncChangeLog&, const core::Json&) {
    co_return false;
  }
  // The repair of a failure particular to the family, before the engine's generic routes.
  virtual core::Task<Repair> repairFailure(PushContext&, const database::SyncChangeLog&, const PushFailure&) {
    co_return Repair::none;
  }
  // The text shown for a counted failed attempt, when the family has a clearer one.
  virtual std::optional<std::string> failureMessage(const database::SyncChangeLog&, const PushFailure&,
                                                    std::int64_t) const {
    return std::nullopt;
  }

  // ---- the pull

  // Narrows the pull's query of a table (rows the server keeps that no device takes).
  virtual void narrowPull(std::string_view, QueryBuilder&) const {}
  // On the database thread, after a pulled row's write: what the row changes beside itself; gives
  // the tables it touched.
  virtual std::set<std::string> afterPulledRowOn(database::Connection&, std::string_view,
                                                 const core::Json&) const {
    return {};
  }
  // Whether a written pulled row has files to fetch.
  virtual bool hasFilesToFetch(std::string_view, const core::Json&) const { return false; }
  // A row of a table with `purgeTouches` that was deleted for good elsewhere: removed here with
  // what hangs on it, its queued changes and dead letters dropped, no outbox entry written; true
  // when the row itself was deleted.
  virtual bool purgeRowOn(PurgeContext&, std::string_view, const std::string&) const { return false; }
  // ---- after the pull
  // The rows whose mirrored columns (`mirroredSealedColumns`) a pull found cut short (column -> row
  // ids): cleared here and sent again; gives how many rows it wrote.
  virtual core::Task<int> healMirroredRows(database::LibraryDatabase&, std::string_view,
                                           const std::map<std::string, std::set<std::string>>&) {
    co_return 0;
  }
  // Local fields of the family's rows that hold sealed text that does not open with `key` (none:
  // no key loaded), or a cut-off copy of it: blanked without an outbox entry; gives the count.
  virtual core::Task<int> scrubUnreadableFields(database::LibraryDatabase&, const e2ee::LibraryDataKey*) {
    co_return 0;
  }
  // A row a restore brought back that only repeats a synced one: deleted here; true when it was.
  virtual core::Task<bool> dropRestoredDuplicate(database::LibraryDatabase&, std::string_view, const std::string&) {
    co_return false;
  }

  // ---- the library repair

  // On the database thread, inside the repair's one transaction: removes the rows left by bands
  // that are gone (plain local deletes, no outbox rows); gives how many count.
  virtual int dropRowsOfGoneBandsOn(database::Connection&) const { return 0; }
  // Before the whole library goes up: the family's own heal of its local rows (through the
  // change-logged writes); gives the rows it changed.
  virtual core::Task<int> healBeforeWholePush(database::LibraryDatabase&) { co_return 0; }
  // Narrows the query of the account's server rows of a table that the repair may delete (rows a
  // band shares stay).
  virtual void narrowResyncDelete(std::string_view, QueryBuilder&) const {}
  // The ids of the account's server rows of a table that the repair keeps although the local
  // library lacks them; none when they could not be read (then nothing of the table is deleted).
  virtual core::Task<std::optional<std::set<std::string>>> rowsKeptByResync(BackendClient&, std::string_view,
                                                                            const std::string&) {
    co_return std::set<std::string>{};
  }

  // Once per user on this device (the family keeps its own mark): a tidy-up of the server's rows
  // left by earlier versions. Never fails: a failure is logged and the next cycle tries again.
  virtual core::Task<void> tidyServerOnce(BackendClient&, database::LibraryDatabase&, const std::string&) {
    co_return;
  }
};

// A family whose tables need nothing beyond their rules.
class PlainSyncedTables : public SyncedTable {
 public:
  PlainSyncedTables(std::string family, std::vector<SyncedTableRules> tables)
      : family_(std::move(family)), tables_(std::move(tables)) {}
  std::string_view family() const override { return family_; }
  std::span<const SyncedTableRules> tables() const override { return tables_; }

 private:
  std::string family_;
  std::vector<SyncedTableRules> tables_;
};

// The registered bridges, one per family, and the table rules they give.
class SyncedTables {
 public:
  static constexpr std::string_view kSeamName = "cloud::SyncedTables";
  SyncedTables() = default;
  explicit SyncedTables(std::vector<std::shared_ptr<SyncedTable>> bridges);

  // Adds a family's bridge; a table given twice throws.
  void add(std::shared_ptr<SyncedTable> bridge);
  // The bridge of a table; throws naming the table when none is registered.
  SyncedTable& bridgeOf(std::string_view table) const;
  bool has(std::string_view table) const;
  // The rules of a table; the plain rules for an unregistered one.
  const SyncedTableRules& rulesOf(std::string_view table) const;
  // A row that stays on this device.
  bool isLocalOnlyRow(std::string_view table, std::string_view id) const;
  // Whether the table has sealed columns.
  bool isSealed(std::string_view table) const { return !rulesOf(table).sealedColumns.empty(); }
  // The tables with sealed columns, in sync order (a degraded cycle skips exactly these).
  std::vector<std::string> sealedTables() const;
  // The synced tables without a bridge, in sync order (empty: complete).
  std::vector<std::string> missing() const;
  // Throws naming the tables without a bridge.
  void requireComplete() const;
  const std::vector<std::shared_ptr<SyncedTable>>& bridges() const { return bridges_; }

 private:
  std::vector<std::shared_ptr<SyncedTable>> bridges_;
  std::map<std::string, std::pair<SyncedTable*, const SyncedTableRules*>, std::less<>> byTable_;
};

}  // namespace qzv::cloud
