// The artists rows: the musicians the account is connected with.
#pragma once

#include <cstdint>
#include <string>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::library {

// The artists data-access object: a light object over the library database.
class ArtistsDao {
 public:
  explicit ArtistsDao(database::LibraryDatabase& database) : database_(database) {}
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
