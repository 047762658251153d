// The one write path of every synced table: in one transaction the table write runs and one
// outbox row is appended to sync_change_logs, so that the sync engine never misses a local edit
// and never pushes a change that did not happen. The caller hands in the payload (the generated
// `changePayload` of the table's value set, or its own); this layer never looks inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/task.h"
#include "database/conditions.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::database {

using FieldNames = std::set<std::string>;

// One outbox row as `ChangeLogDao::recordChange` writes it.
struct OutboxEntry {
  std::string table;
  std::string recordId;
  std::string operation;
  std::string payload;  // a JSON object as text
  std::optional<FieldNames> changedFields;
  std::string origin = "user";
};

// What a logged write gives: what `write` gives.
template <class F>
using LoggedWriteResult =
    typename std::conditional_t<std::is_invocable_v<F&, Connection&, OutboxEntry&>,
                                std::invoke_result<F&, Connection&, OutboxEntry&>, std::invoke_result<F&, Connection&>>::type;

class ChangeLogDao {
 public:
  explicit ChangeLogDao(LibraryDatabase& database) : database_(database) {}

  // Runs `write` on the database thread and appends `entry` to the outbox, both in one
  // transaction, and gives what `write` gave. A write that changed no row appends nothing (an
  // outbox row must describe a change that happened). Any failure rolls both back.
  // `write` takes the connection, or the connection and the entry when the entry depends on what
  // the transaction reads (it may amend the entry before it is appended).
  template <class F>
  auto loggedWrite(OutboxEntry entry, F write) -> core::Task<LoggedWriteResult<F>>;
  // The same for a write of one row in a few statements (a song's edit, not an import): it may
  // run on the calling thread (`DatabaseThread::Placement::shortWrite`).
  template <class F>
  auto loggedRowWrite(OutboxEntry entry, F&& write) -> core::Task<LoggedWriteResult<std::remove_cvref_t<F>>>;

  // The same with the entry's parts; the origin is "user".
  template <class F>
  auto loggedWrite(std::string table, std::string recordId, std::string operation, std::string payload, F write,
                   std::optional<FieldNames> changedFields = std::nullopt) {
    return loggedWrite(OutboxEntry{std::move(table), std::move(recordId), std::move(operation), std::move(payload),
                                   std::move(changedFields), "user"},
                       std::move(write));
  }

  // Appends one outbox row in a transaction of its own.
  core::Task<void> recordChange(OutboxEntry entry);

  // On the database thread: appends the row inside the caller's transaction.
  static void recordChangeOn(Connection& db, const OutboxEntry& entry);
  // On the database thread: rows changed on the connection so far (to tell a write that
  // matched nothing).
  static std::int64_t totalChanges(Connection& db);

  // On the database thread, inside the caller's transaction: `write`, then the outbox row when
  // `write` changed a row.
  template <class F>
  static LoggedWriteResult<F> runLogged(OutboxEntry& entry, F& write, Connection& db);

 private:
  LibraryDatabase& database_;
};

// On the database thread: deletes the pending outbox rows and the dead letters of these records.
void discardQueuedChanges(Connection& db, std::string_view table, const std::vector<std::string>& recordIds);

// The payload keys other than "id", "sync_status" and "__text_base".
FieldNames changedFieldNames(std::string_view payload);
// `{"id": id}`.
std::string idPayload(std::string_view id);

// ---- templates

template <class F>
LoggedWriteResult<F> ChangeLogDao::runLogged(OutboxEntry& entry, F& write, Connection& db) {
  const std::int64_t before = totalChanges(db);
  if constexpr (std::is_invocable_v<F&, Connection&, OutboxEntry&>) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Connection&, OutboxEntry&>>) {
      write(db, entry);
      if (totalChanges(db) != before) recordChangeOn(db, entry);
    } else {
      auto result = write(db, entry);
      if (totalChanges(db) != before) recordChangeOn(db, entry);
      return result;
    }
  } else if constexpr (std::is_void_v<std::invoke_result_t<F&, Connection&>>) {
    write(db);
    if (totalChanges(db) != before) recordChangeOn(db, entry);
  } else {
    auto result = write(db);
    if (totalChanges(db) != before) recordChangeOn(db, entry);
    return result;
  }
}

template <class F>
auto ChangeLogDao::loggedWrite(OutboxEntry entry, F write) -> core::Task<LoggedWriteResult<F>> {
  // The job's task itself: one frame and one copy of what the write holds fewer per write.
  return database_.transactionAheadOfReruns(
      [entry = std::move(entry), write = std::move(write)](Connection& db) mutable { return runLogged(entry, write, db); });
}

template <class F>
auto ChangeLogDao::loggedRowWrite(OutboxEntry entry, F&& write) -> core::Task<LoggedWriteResult<std::remove_cvref_t<F>>> {
  return database_.transactionAheadOfReruns(
      [entry = std::move(entry), write = std::forward<F>(write)](Connection& db) mutable { return runLogged(entry, write, db); },
      DatabaseThread::Placement::shortWrite);
}

}  // namespace qzv::database
