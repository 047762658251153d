// The artists rows: the musicians the account is connected with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::library {

// The artists data-access object: a light object over the library database.
class ArtistsDao {
 public:
  explicit ArtistsDao(database::LibraryDatabase& database) : database_(database) {}
  // Inserts the row, change-logged as an "insert" of table artists.
  core::Task<void> insertArtist(database::ArtistsCompanion values);
  static void insertArtistOn(database::Connection& db, const database::ArtistsCompanion& values);
  // `artistForUser`: the user's live artists row created first (ties by id), or none.
  core::Task<std::optional<database::Artist>> artistForUser(std::string userId);
  // Updates the artist with `values.id` to the present slots (updated_at stamped now), logged as
  // an "update" with the changed fields.
  core::Task<std::int64_t> updateArtist(database::ArtistsCompanion values);
  // Gives the account's own rows the account's artist name: its artists row and its band_members
  // rows whose name differs, each a logged "update" of the name (sync_status "pending").
  core::Task<void> renameAccountRows(std::string userId, std::string name);

 private:
  database::LibraryDatabase& database_;
};

}  // namespace qzv::library
