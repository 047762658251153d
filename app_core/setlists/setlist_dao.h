// The data access of set lists and their entries. Every write goes through the change-logged write,
// so that synchronisation sends it. The `...On` functions run on the database thread inside the
// caller's transaction, so that an operation can read positions and write in one transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::setlists {

using database::Connection;
using database::DateTime;
using database::LibraryDatabase;
using database::Setlist;
using database::SetlistSong;
using database::SetlistsCompanion;
using database::SetlistSongsCompanion;
using database::Song;

// The key a new entry starts with: the song's key moved by the song's own transposition; none when
// the song has no key or only blanks.
std::optional<std::string> initialEntryKey(const Song& song);

// The size class of a title's length in characters: "e", "s", "m", "l", "xl" or "xxl".
std::string titleLengthClass(const std::string& title);

// ---- on the database thread

// The live entries of a set list in position order.
std::vector<SetlistSong> setlistSongRowsOn(Connection& db, const std::string& setlistId);
// The highest live position plus 1; 0 for a set list without live entries.
std::int64_t nextSetlistPositionOn(Connection& db, const std::string& setlistId);
// The set list when it exists and is not deleted.
std::optional<Setlist> getSetlistOn(Connection& db, const std::string& setlistId);
// The set list, deleted or not.
std::optional<Setlist> findSetlistOn(Connection& db, const std::string& setlistId);
// The entry, deleted or not.
std::optional<SetlistSong> getEntryOn(Connection& db, const std::string& entryId);
// Inserts the entry with its "insert" outbox row.
void insertSetlistSongRowOn(Connection& db, const SetlistSongsCompanion& values);
// Inserts the set list with its "insert" outbox row.
void insertSetlistRowOn(Connection& db, const SetlistsCompanion& values);
// Positions 0, 1, 2... in list order, one instant for all, and one "reorder" outbox row for the
// set list; nothing for an empty list.
void reorderSetlistEntriesOn(Connection& db, const std::string& setlistId, const std::vector<std::string>& ids,
                             DateTime now);
// Soft-deletes one entry ("delete" outbox row; the changed field deleted_at only for a band's set
// list). Nothing when there is no such entry.
void deleteSetlistSongRowOn(Connection& db, const std::string& entryId, DateTime now);
// Brings a removed entry back ("update" outbox row with deleted_at null).
void restoreSetlistSongRowOn(Connection& db, const std::string& entryId, DateTime now);
// Writes the present columns of the entry with updated_at now ("update" outbox row).
void updateEntryOn(Connection& db, SetlistSongsCompanion values, DateTime now);
// Writes the present columns of the set list with updated_at now ("update" outbox row).
void updateSetlistRowOn(Connection& db, SetlistsCompanion values, DateTime now);
// Moves the set list to the trash ("delete" outbox row; the changed field deleted_at only for a
// band's set list).
void deleteSetlistRowOn(Connection& db, const std::string& setlistId, DateTime now);
// Sets (a time) or clears (none) archived_at ("update" outbox row with the changed field archived_at).
void setArchivedOn(Connection& db, const std::string& setlistId, std::optional<DateTime> archivedAt, DateTime now);
// Copies the live entries of one set list to another at the same positions with their key
// overrides and notes (new ids; no transposition, no cue).
void copySetlistEntriesOn(Connection& db, const std::string& fromId, const std::string& toId,
                          const std::optional<std::string>& owner, DateTime now);
// Takes the set list out of the trash ("update" outbox row with the changed field deleted_at).
void restoreSetlistRowOn(Connection& db, const std::string& setlistId, DateTime now);

class SetlistsDao {
 public:
  explicit SetlistsDao(LibraryDatabase& database) : database_(database) {}

  core::Task<std::optional<Setlist>> getSetlist(std::string id);
  core::Task<void> insertSetlistRow(SetlistsCompanion values);
  core::Task<void> updateSetlistRow(SetlistsCompanion values);
  // Moves the set list to the trash (deleted_at now, "delete" outbox row); false when no live row.
  core::Task<bool> softDeleteSetlist(std::string id);
  // Takes the set list out of the trash ("update" with changed field deleted_at).
  core::Task<void> restoreSetlist(std::string id);
  // Every set list that is not deleted, by title.
  std::shared_ptr<database::WatchedQuery<std::vector<Setlist>>> watchSetlists();
  // The deleted set lists, newest change first.
  std::shared_ptr<database::WatchedQuery<std::vector<Setlist>>> watchTrashedSetlists();

 private:
  LibraryDatabase& database_;
};

class SetlistSongsDao {
 public:
  explicit SetlistSongsDao(LibraryDatabase& database) : database_(database) {}

  core::Task<std::vector<SetlistSong>> setlistSongRows(std::string setlistId);
  std::shared_ptr<database::WatchedQuery<std::vector<SetlistSong>>> watchSetlistSongRows(std::string setlistId);
  core::Task<std::int64_t> nextSetlistPosition(std::string setlistId);
  core::Task<std::optional<SetlistSong>> getEntry(std::string entryId);
  core::Task<void> insertSetlistSongRow(SetlistSongsCompanion values);
  core::Task<void> deleteSetlistSongRows(std::string entryId);
  core::Task<void> restoreSetlistSongRow(std::string entryId);
  core::Task<void> reorderSetlistEntries(std::string setlistId, std::vector<std::string> ids);
  core::Task<void> updateEntry(SetlistSongsCompanion values);
  // The same write keyed by the id given apart from the values.
  core::Task<void> updateById(std::string entryId, SetlistSongsCompanion values);
  // Takes a removed entry back (restoreSetlistSongRow under the name the sync repair uses).
  core::Task<void> restoreEntry(std::string entryId) { return restoreSetlistSongRow(std::move(entryId)); }

 private:
  LibraryDatabase& database_;
};

}  // namespace qzv::setlists
