// Set-list print layouts and the print dialog's entry edits.
#include "setlists/setlist_print_layouts.h"

#include <set>

#include "database/change_log.h"
#include "database/conditions.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "setlists/setlist_controller.h"
#include "setlists/setlist_dao.h"

namespace qzv::setlists {

using database::Connection;
using database::SetlistPrintLayoutRow;
using database::SetlistPrintLayoutsCompanion;
using database::Where;
namespace layouts = database::tables::setlist_print_layouts;

// Stores a set list's print layout together with its outbox row, and carries out the print
// dialog's edits through the set-list controller. The layout and its outbox row go through one
// connection inside one transaction, so they commit or roll back together. A removal first fixes
// which entries go and at which indexes, then removes them, and hands that same list back for the
// restore.
void upsertSetlistPrintLayoutOn(Connection& db, const SetlistPrintLayoutsCompanion& values) {
  SetlistPrintLayoutsCompanion v;
  v.createdAt = values.createdAt;
  v.updatedAt = values.updatedAt;
  v.version = values.version;
  v.id = values.id;
  v.settingsJson = values.settingsJson;
  // Replaces whatever status the caller passed in.
  v.syncStatus = std::string("pending");
  SetlistPrintLayoutsCompanion update = v;
  // Resetting these two leaves the id and creation time of an existing row alone, while a first
  // insert still takes both from v.
  update.id = SetlistPrintLayoutsCompanion{}.id;
  update.createdAt = SetlistPrintLayoutsCompanion{}.createdAt;
  database::upsert(db, v, update, {layouts::kId});
  // Built from v and not from update, so the payload carries the creation time even when the row
  // already existed.
  const std::string text = database::changePayload(v);
  database::ChangeLogDao::recordChangeOn(db, database::OutboxEntry{layouts::kTable, v.id.value().value_or(""), "update",
                                                                  text, database::changedFieldNames(text), "user"});
}

core::Task<void> SetlistPrintLayoutsDao::upsertSetlistPrintLayout(SetlistPrintLayoutsCompanion values) {
  co_await database_.transaction([values](Connection& db) { upsertSetlistPrintLayoutOn(db, values); });
}

std::shared_ptr<database::WatchedQuery<std::optional<SetlistPrintLayoutRow>>> SetlistPrintLayoutsDao::watchSetlistPrintLayout(
    std::string setlistId) {
  return database_.watch<std::optional<SetlistPrintLayoutRow>>(
      {layouts::kTable}, [setlistId](Connection& db) -> std::optional<SetlistPrintLayoutRow> {
        auto rows = database::select<SetlistPrintLayoutRow>(
            db, database::conditions::printLayoutOfSetlist(setlistId) && Where{"deleted_at IS NULL", {}});
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
      });
}

// Matches the row whether or not deleted_at is set, unlike the watch above.
core::Task<void> SetlistPrintLayoutsDao::purgeLayout(std::string setlistId) {
  co_await database_.transaction([setlistId](Connection& db) {
    database::deleteWhere<SetlistPrintLayoutRow>(db, database::conditions::printLayoutOfSetlist(setlistId));
  });
}

RemovedEntries entriesToRemove(const std::vector<std::string>& shownEntryIds, const std::vector<std::string>& chosen) {
  const std::set<std::string> wanted(chosen.begin(), chosen.end());
  RemovedEntries out;
  // Walking the shown list instead of the chosen ids gives rising indexes, skips chosen ids that
  // are not shown and takes a repeated choice once.
  for (std::size_t j = 0; j < shownEntryIds.size(); ++j)
    if (wanted.count(shownEntryIds[j])) out.emplace_back(shownEntryIds[j], static_cast<int>(j));
  return out;
}

core::Task<RemovedEntries> removeSelectedSetlistEntries(SetlistController& controller,
                                                        std::vector<std::string> shownEntryIds,
                                                        std::vector<std::string> chosen) {
  RemovedEntries removed = entriesToRemove(shownEntryIds, chosen);
  // The indexes were taken before the first removal, so they describe the full list.
  for (const auto& [id, index] : removed) co_await controller.removeEntry(id);
  co_return removed;
}

core::Task<void> restoreRemovedSetlistEntries(SetlistController& controller, RemovedEntries removed) {
  // Rising order makes each index fit again. With b (1) and d (3) removed from a, b, c, d, putting
  // b back at 1 gives a, b, c, and only then is 3 the place for d.
  for (const auto& [id, index] : removed) co_await controller.restoreEntry(id, index);
}

core::Task<bool> addPickedSongToSetlist(SetlistController& controller, std::string setlistId, std::string songId) {
  // The check reads the stored entries, not the list the dialog shows.
  const auto rows = co_await SetlistSongsDao(controller.database()).setlistSongRows(setlistId);
  for (const auto& r : rows)
    if (r.songId == songId) co_return false;
  co_return co_await controller.addSongs(setlistId, {songId}) > 0;
}

}  // namespace qzv::setlists
