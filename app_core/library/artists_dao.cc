// The artists data-access object.
#include "library/artists_dao.h"

#include "database/change_log.h"
#include "database/table_names.h"
#include "database/writes.h"

namespace qzv::library {

namespace artists = database::tables::artists;

core::Task<std::int64_t> ArtistsDao::updateArtist(database::ArtistsCompanion values) {
  values.updatedAt = database::DateTime::now();
  const std::string payload = database::changePayload(values);
  const std::string id = values.id.value().value_or("");
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedWrite(
      artists::kTable, id, "update", payload,
      [values, id](database::Connection& db) { return update(db, values, database::Where::equals(artists::kId, id)); },
      database::changedFieldNames(payload));
}

}  // namespace qzv::library
