// The user_settings rows of the open library: queries, the upsert of one setting through the
// change-logged write, and the live rows that the preferences apply from other devices.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::settings {

class UserSettingsDao {
 public:
  explicit UserSettingsDao(database::LibraryDatabase& database) : database_(database) {}

  // The row with that id, deleted or not.
  core::Task<std::optional<database::UserSetting>> byId(std::string id);
  // The value of the first live row of "chord_custom_tunings_v1".
  core::Task<std::optional<std::string>> customTuningsValue();
  // The live rows (deleted_at empty), re-read after every write to the table.
  std::shared_ptr<database::WatchedQuery<std::vector<database::UserSetting>>> watchLive();

  // On the database thread: inserts the value set, or updates the row with its id.
  static void write(database::Connection& db, const database::UserSettingsCompanion& values);

 private:
  database::LibraryDatabase& database_;
};

// The value set that saves `value` under `key` for `ownerId`: the stable row id, created_at kept
// from `existing` (else now), updated_at now, deleted_at null (an upsert revives a deleted row),
// sync status "pending"; the version is left to the storage layer.
database::UserSettingsCompanion userSettingValues(const std::string& key, const std::string& ownerId,
                                                  std::optional<std::string> value,
                                                  const std::optional<database::UserSetting>& existing);

// Upserts one setting of the account through the change-logged write ("upsert" of table
// "user_settings"). Failures reach the caller.
core::Task<void> saveUserSettingRow(database::LibraryDatabase& database, std::string key, std::string ownerId,
                                    std::optional<std::string> value);

}  // namespace qzv::settings
