// The artists data-access object.
#include "library/artists_dao.h"

#include "database/change_log.h"
#include "library/account_artists.h"

#include <nlohmann/json.hpp>
#include "database/table_names.h"
#include "database/writes.h"

namespace qzv::library {

namespace artists = database::tables::artists;

// Runs on the caller's connection, so the row and its log entry join whatever transaction the
// caller has open; insertArtist opens one for it.
void ArtistsDao::insertArtistOn(database::Connection& db, const database::ArtistsCompanion& values) {
  // The slot for changed field names stays empty on an insert, while an update passes those names.
  // The payload comes from the same values that `write` stores.
  database::OutboxEntry entry{std::string(artists::kTable), values.id.value().value_or(""), "insert",
                              database::changePayload(values), std::nullopt, "user"};
  auto write = [&](database::Connection& c) { database::insert(c, values); };
  database::ChangeLogDao::runLogged(entry, write, db);
}

core::Task<void> ArtistsDao::insertArtist(database::ArtistsCompanion values) {
  co_await database_.transaction([values](database::Connection& db) { insertArtistOn(db, values); });
}

core::Task<std::optional<database::Artist>> ArtistsDao::artistForUser(std::string userId) {
  co_return co_await database_.run([userId](database::Connection& db) { return artistForUserOn(db, userId); });
}

core::Task<std::int64_t> ArtistsDao::updateArtist(database::ArtistsCompanion values) {
  // Stamped before the payload is built, so that the log entry and the row are made from the same
  // values.
  values.updatedAt = database::DateTime::now();
  const std::string payload = database::changePayload(values);
  const std::string id = values.id.value().value_or("");
  database::ChangeLogDao log(database_);
  co_return co_await log.loggedWrite(
      artists::kTable, id, "update", payload,
      [values, id](database::Connection& db) { return update(db, values, database::Where::equals(artists::kId, id)); },
      database::changedFieldNames(payload));
}

// Works in two phases: one read collects the ids whose name differs, then each row gets its own
// logged write. Rows that already carry the name are not collected, so repeating a finished rename
// writes nothing and adds no log entries.
core::Task<void> ArtistsDao::renameAccountRows(std::string userId, std::string name) {
  struct Targets {
    std::optional<std::string> artistId;
    std::vector<std::string> memberIds;
  };
  const auto targets = co_await database_.run([userId, name](database::Connection& db) {
    Targets t;
    if (auto artist = artistForUserOn(db, userId); artist && artist->name != name) t.artistId = artist->id;
    // IS NOT also matches a row whose name is NULL; with <> the comparison would give NULL and the
    // row would be passed over.
    auto rows = db.prepare("SELECT id FROM band_members WHERE user_id = ? AND name IS NOT ? AND deleted_at IS NULL");
    rows.bind(1, std::string_view(userId));
    rows.bind(2, std::string_view(name));
    while (rows.step()) t.memberIds.push_back(rows.columnText(0));
    return t;
  });
  if (targets.artistId) {
    // Only the id, the name and the sync status are set here; updateArtist adds updated_at.
    database::ArtistsCompanion values;
    values.id = *targets.artistId;
    values.name = name;
    values.syncStatus = std::string("pending");
    co_await updateArtist(values);
  }
  namespace members = database::tables::band_members;
  for (const auto& id : targets.memberIds) {
    database::BandMembersCompanion values;
    values.id = id;
    values.name = name;
    values.syncStatus = std::string("pending");
    values.updatedAt = database::DateTime::now();
    // Built by hand, so the payload leaves out the updated_at that the row gets. The field names
    // passed below cover the name and the sync status, not the id, which only identifies the row.
    const std::string payload = nlohmann::json{{"id", id}, {"name", name}, {"sync_status", "pending"}}.dump();
    database::ChangeLogDao log(database_);
    co_await log.loggedWrite(
        members::kTable, id, "update", payload,
        [values, id](database::Connection& db) { return update(db, values, database::Where::equals(members::kId, id)); },
        database::FieldNames{"name", "sync_status"});
  }
}

}  // namespace qzv::library
