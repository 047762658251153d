// The sticky notes' family for the sync: a song's notes (rows of their owner) and a set list's
// notes, which belong to whoever the set list belongs to.
#pragma once

#include "cloud/engine/synced_table.h"

namespace qzv::song_view {

class StickyNotesSync final : public cloud::SyncedTable {
 public:
  std::string_view family() const override { return "sticky notes"; }
  std::span<const cloud::SyncedTableRules> tables() const override;
  std::optional<std::string> foreignOwnerOn(database::Connection& db, std::string_view table, const core::Json& row,
                                            const std::string& account) const override;
};

}  // namespace qzv::song_view
