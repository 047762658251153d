// Library rows that exist only on this device: rows marked pending that no unsent outbox entry
// carries (the push would never send them). The check lists them with a readable label each,
// grouped by category for the prompt, and carries out the answer: queue them for sending, or
// delete them from this device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
}  // namespace qzv::database
namespace qzv::cloud {
class LocalSongPurge;
class SyncedTables;
}

namespace qzv::maintenance {

struct StrandedRowLabel {
  std::string table;
  std::string id;
  std::string label;
  std::optional<std::string> context;  // the set list of an entry, the song of a tag link
  bool encrypted = false;              // the label is sealed and cannot be shown
  bool named = false;                  // a readable label was found
  bool operator==(const StrandedRowLabel&) const = default;
};

enum class StrandedRowsChoice { push, leave, deleteRows };

// On the database thread: the stranded rows of every synced table, in the sync's table order.
std::vector<StrandedRowLabel> scanStrandedRowsOn(database::Connection& db);
core::Task<std::vector<StrandedRowLabel>> scanStrandedRows(database::LibraryDatabase& database);

// "layouts" for display_layouts, "fingerings" for chord_fingerings, else the table's name.
std::string strandedRowsCategory(std::string_view table);
struct StrandedRowsGroup {
  std::string category;
  std::vector<StrandedRowLabel> rows;
  bool operator==(const StrandedRowsGroup&) const = default;
};
// Groups in the order of their first row; rows keep the scan's order.
std::vector<StrandedRowsGroup> groupStrandedRows(const std::vector<StrandedRowLabel>& rows);

// Queues one whole-row change per stranded row of the tables listed (the next sync sends them);
// gives their number.
core::Task<std::int64_t> queueStrandedRows(database::LibraryDatabase& database, std::vector<StrandedRowLabel> rows);
// Deletes the rows from this device (a song with its tags, entries and notes, a set list with its
// entries, notes and print layout: as their bridges purge them), with whatever change of theirs is
// still queued; gives the number of rows deleted.
core::Task<std::int64_t> deleteStrandedRows(database::LibraryDatabase& database, const cloud::SyncedTables& tables,
                                            cloud::LocalSongPurge& songs, std::vector<StrandedRowLabel> rows);

}  // namespace qzv::maintenance
