// What the set-list tables need of the sync: a set list's rows belong to its owner or its band
// (another account's never go up), an entry goes after its song, a reorder is one call of its own,
// and the server's refusals of an entry (its position taken, its set list not there yet) have
// their repairs.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud/engine/synced_table.h"

namespace qzv::setlists {

class SetlistsSync final : public cloud::SyncedTable {
 public:
  std::string_view family() const override { return "set lists"; }
  std::span<const cloud::SyncedTableRules> tables() const override;
  core::Task<bool> sendOperation(cloud::PushContext& context, const database::SyncChangeLog& entry) override;
  std::optional<std::string> foreignOwnerOn(database::Connection& db, std::string_view table, const core::Json& row,
                                            const std::string& account) const override;
  core::Task<cloud::Repair> repairFailure(cloud::PushContext& context, const database::SyncChangeLog& entry,
                                          const cloud::PushFailure& failure) override;
  std::optional<std::string> failureMessage(const database::SyncChangeLog& entry, const cloud::PushFailure& failure,
                                            std::int64_t attempts) const override;
  bool purgeRowOn(cloud::PurgeContext& context, std::string_view table, const std::string& id) const override;
  int dropRowsOfGoneBandsOn(database::Connection& db) const override;
  core::Task<int> healBeforeWholePush(database::LibraryDatabase& database) override;
  void narrowResyncDelete(std::string_view table, cloud::QueryBuilder& query) const override;
};

// Inside the caller's transaction, without outbox entries: a set list goes with its entries (its
// reorders too), sticky notes and print layout, their queued changes and dead letters; gives
// whether (the print layout, the set list itself) was deleted.
std::pair<bool, bool> purgeSetlistRows(database::Connection& db, const std::string& setlistId);
// The same, giving whether the set list itself was deleted.
bool purgeSetlist(database::Connection& db, const std::string& setlistId);
// The same for a set list's print layout alone.
bool purgeSetlistPrintLayoutRow(database::Connection& db, const std::string& layoutId);

// On the database thread: the set lists of bands that are gone and their entries, plain deletes
// without outbox rows; gives the number of set lists.
int dropSetlistsOfGoneBandsOn(database::Connection& db);
// On the database thread: every entry sharing a position with another entry of its set list gets a
// new one above the set list's highest position over all its entries (the first at a position by
// live, synced, then smaller id keeps it), written "pending" through the change-logged entry
// update. Gives the number of entries moved.
int healSetlistPositionsOn(database::Connection& db);

// The owner of a set-list row (setlists, setlist_songs, setlist_sticky_notes) when it is another
// account's: its set list is neither this account's nor of a band it is an active member of (or
// whose band has no owner or is its own), and the row's owner, else the set list's, is another.
std::optional<std::string> pickForeignOwner(bool countsAsMine, const std::optional<std::string>& rowOwner,
                                            const std::optional<std::string>& setlistOwner, const std::string& account);
std::optional<std::string> setlistForeignOwnerOn(database::Connection& db, std::string_view table, const core::Json& row,
                                                 const std::string& account);
// After a reorder went up: the ordered entries without unsynced entries of their own turn
// "synced"; gives those left pending.
std::set<std::string> markReorderedEntriesSyncedOn(database::Connection& db, const std::vector<std::string>& orderedIds,
                                                   const std::string& setlistId);
// On the database thread: whether the set list has an unsynced reorder entry.
bool hasPendingReorderOn(database::Connection& db, const std::string& setlistId);

}  // namespace qzv::setlists
