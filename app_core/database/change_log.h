// The one write path of every synced table: in one transaction the table write runs and one
// outbox row is appended to sync_change_logs, so that the sync engine never misses a local edit
// and never pushes a change that did not happen.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/task.h"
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

class ChangeLogDao {
 public:
  explicit ChangeLogDao(LibraryDatabase& database) : database_(database) {}

  // Runs `write(Connection&)` on the database thread and appends the outbox row, both in one
  // transaction, and gives what `write` gave. A write that changed no row appends nothing (an
  // outbox row must describe a change that happened). Any failure rolls both back.
  template <class F>
  auto loggedWrite(std::string table, std::string recordId, std::string operation, std::string payload, F write,
                   std::optional<FieldNames> changedFields = std::nullopt)
      -> core::Task<std::invoke_result_t<F&, Connection&>>;

  // Appends one outbox row in a transaction of its own.
  core::Task<void> recordChange(OutboxEntry entry);

  // On the database thread: appends the row inside the caller's transaction.
  static void recordChangeOn(Connection& db, const OutboxEntry& entry);
  // On the database thread: rows changed on the connection so far (to tell a write that
  // matched nothing).
  static std::int64_t totalChanges(Connection& db);

 private:
  LibraryDatabase& database_;
};

// A new random version 4 UUID, lower-case.
std::string newUuid();

// The payload of a song write: the present slots of the value set, in the outbox's key order.
// Times are ISO 8601 (archived_at local, content_modified_at in UTC with "Z"); a present null is
// JSON null; an absent slot is left out.
std::string songChangePayload(const SongsCompanion& values);
// The payload keys other than "id", "sync_status" and "__text_base".
FieldNames changedFieldNames(std::string_view payload);
// `{"id": id}`.
std::string idPayload(std::string_view id);

// ChordPro text with its title, artist and album directives rewritten from the song's fields
// (absent: unchanged; empty: removed).
std::string syncMetaDirectives(std::string_view text, const std::optional<std::string>& title,
                               const std::optional<std::string>& artist = std::nullopt,
                               const std::optional<std::string>& album = std::nullopt);

// The artists rows.
class ArtistsDao {
 public:
  explicit ArtistsDao(LibraryDatabase& database) : database_(database) {}
  // Updates the artist with `values.id` to the present slots (updated_at stamped now), logged as
  // an "update" with the changed fields.
  core::Task<std::int64_t> updateArtist(ArtistsCompanion values);

 private:
  LibraryDatabase& database_;
};

// ---- template

template <class F>
auto ChangeLogDao::loggedWrite(std::string table, std::string recordId, std::string operation, std::string payload,
                               F write, std::optional<FieldNames> changedFields)
    -> core::Task<std::invoke_result_t<F&, Connection&>> {
  OutboxEntry entry{std::move(table), std::move(recordId), std::move(operation), std::move(payload),
                    std::move(changedFields), "user"};
  co_return co_await database_.transaction([entry = std::move(entry), write = std::move(write)](Connection& db) mutable {
    const std::int64_t before = totalChanges(db);
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Connection&>>) {
      write(db);
      if (totalChanges(db) != before) recordChangeOn(db, entry);
    } else {
      auto result = write(db);
      if (totalChanges(db) != before) recordChangeOn(db, entry);
      return result;
    }
  });
}

}  // namespace qzv::database
