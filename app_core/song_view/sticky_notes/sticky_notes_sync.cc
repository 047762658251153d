// The sticky notes' bridge to the sync engine (see sticky_notes_sync.h).
#include "song_view/sticky_notes/sticky_notes_sync.h"

#include "setlists/setlists_sync.h"

namespace qzv::song_view {

// Names the two note tables for the sync and hands the question of a row's foreign owner to the
// set lists' own rule, for either table.
std::span<const cloud::SyncedTableRules> StickyNotesSync::tables() const {
  // Static because the returned span only points at the vector, which must outlive the call.
  static const std::vector<cloud::SyncedTableRules> tables{{.name = "song_sticky_notes"},
                                                           {.name = "setlist_sticky_notes"}};
  return tables;
}

std::optional<std::string> StickyNotesSync::foreignOwnerOn(database::Connection& db, std::string_view table,
                                                           const core::Json& row, const std::string& account) const {
  return setlists::setlistForeignOwnerOn(db, table, row, account);
}

}  // namespace qzv::song_view
