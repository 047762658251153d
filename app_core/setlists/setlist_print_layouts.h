// The stored print layout of each set list (one setlist_print_layouts row per set list, keyed by its
// id), and the set-list edits that the set-list print dialog makes: removing the chosen entries in
// the dialog's order with an undo that puts each back at its former index, and adding a picked song.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::setlists {

class SetlistController;

// Inside the caller's transaction: inserts the layout document, or updates the present columns of
// the row with that id, and appends one "update" outbox row (also for the first write).
void upsertSetlistPrintLayoutOn(database::Connection& db, const database::SetlistPrintLayoutsCompanion& values);

class SetlistPrintLayoutsDao {
 public:
  explicit SetlistPrintLayoutsDao(database::LibraryDatabase& database) : database_(database) {}
  core::Task<void> upsertSetlistPrintLayout(database::SetlistPrintLayoutsCompanion values);
  // The set list's layout document (none without a live row), watched.
  std::shared_ptr<database::WatchedQuery<std::optional<database::SetlistPrintLayoutRow>>> watchSetlistPrintLayout(
      std::string setlistId);
  // Removes the row for good (a layout whose set list is gone); no outbox row.
  core::Task<void> purgeLayout(std::string setlistId);

 private:
  database::LibraryDatabase& database_;
};

// The entries to remove, as (entry id, index in the dialog's list) in list order.
using RemovedEntries = std::vector<std::pair<std::string, int>>;
RemovedEntries entriesToRemove(const std::vector<std::string>& shownEntryIds, const std::vector<std::string>& chosen);
// Removes them one after the other; gives what the undo needs.
core::Task<RemovedEntries> removeSelectedSetlistEntries(SetlistController& controller,
                                                        std::vector<std::string> shownEntryIds,
                                                        std::vector<std::string> chosen);
// Puts each back at its former index, in the same order.
core::Task<void> restoreRemovedSetlistEntries(SetlistController& controller, RemovedEntries removed);
// Adds the song at the end unless the set list already holds it; gives whether it was added.
core::Task<bool> addPickedSongToSetlist(SetlistController& controller, std::string setlistId, std::string songId);

}  // namespace qzv::setlists
