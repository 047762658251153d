// The data access of the lighting library: fixtures, scenes and chases. Lists hold the rows that
// are not deleted, by sort_order, then name. Every write goes through the change-logged write, so
// that synchronisation sends it; its outbox payload holds the written columns in the order the
// lighting payloads use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::lighting {

using database::DmxChaseRow;
using database::DmxChasesCompanion;
using database::DmxFixtureRow;
using database::DmxFixturesCompanion;
using database::DmxSceneRow;
using database::DmxScenesCompanion;

// The change payloads, as the table descriptions give them: the present columns only, null for a
// present empty optional column; a chase's order and version travel apart from its edits.
inline std::string fixtureChangePayload(const DmxFixturesCompanion& values) { return database::changePayload(values); }
inline std::string sceneChangePayload(const DmxScenesCompanion& values) { return database::changePayload(values); }
inline std::string chaseChangePayload(const DmxChasesCompanion& values) { return database::changePayload(values); }

class DmxDao {
 public:
  explicit DmxDao(database::LibraryDatabase& database) : database_(database) {}

  std::shared_ptr<database::WatchedQuery<std::vector<DmxFixtureRow>>> watchFixtures();
  std::shared_ptr<database::WatchedQuery<std::vector<DmxSceneRow>>> watchScenes();
  std::shared_ptr<database::WatchedQuery<std::vector<DmxChaseRow>>> watchChases();

  // The row that is not deleted with this id.
  core::Task<std::optional<DmxFixtureRow>> fixtureById(std::string id);
  core::Task<std::optional<DmxSceneRow>> sceneById(std::string id);
  core::Task<std::optional<DmxChaseRow>> chaseById(std::string id);

  // Inserts the row with sync_status "pending" ("insert" outbox row). Missing required columns
  // fail the value check and store nothing.
  core::Task<void> insertFixtureRow(DmxFixturesCompanion values);
  core::Task<void> insertSceneRow(DmxScenesCompanion values);
  core::Task<void> insertChaseRow(DmxChasesCompanion values);

  // Writes the present columns of the row with the values' id, with sync_status "pending" and
  // updated_at now ("update" outbox row with the changed fields). Nothing for an unknown id.
  core::Task<void> updateFixtureRow(DmxFixturesCompanion values);
  core::Task<void> updateSceneRow(DmxScenesCompanion values);
  core::Task<void> updateChaseRow(DmxChasesCompanion values);

  // Soft delete: updated_at and deleted_at now, sync_status "pending" ("delete" outbox row with
  // {"id": id}). False when there was no row that is not deleted.
  core::Task<bool> deleteFixture(std::string id);
  core::Task<bool> deleteScene(std::string id);
  core::Task<bool> deleteChase(std::string id);

 private:
  database::LibraryDatabase& database_;
};

}  // namespace qzv::lighting
