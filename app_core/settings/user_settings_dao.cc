// The user_settings rows of the open library: queries, the upsert of one setting through the
// change-logged write, and the live rows that the preferences apply from other devices.
#include "settings/user_settings_dao.h"

#include "database/change_log.h"
#include "database/date_time.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "settings/custom_tunings.h"
#include "settings/user_settings.h"

namespace qzv::settings {

using database::Connection;
using database::SqlValue;
using database::UserSetting;
using database::UserSettingsCompanion;
using database::Where;

namespace user_settings = database::tables::user_settings;

core::Task<std::optional<UserSetting>> UserSettingsDao::byId(std::string id) {
  co_return co_await database_.run([id](Connection& c) -> std::optional<UserSetting> {
    auto rows = database::select<UserSetting>(c, Where::equals(user_settings::kId, SqlValue(id)), {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

core::Task<std::optional<std::string>> UserSettingsDao::customTuningsValue() {
  co_return co_await database_.run([](Connection& c) -> std::optional<std::string> {
    auto rows = database::select<UserSetting>(
        c, Where::equals(user_settings::kKey, SqlValue(std::string(kCustomTuningsKey))) &&
            Where::equals(user_settings::kDeletedAt, SqlValue()),
        {}, 1);
    if (rows.empty()) return std::nullopt;
    return rows.front().value;
  });
}

std::shared_ptr<database::WatchedQuery<std::vector<UserSetting>>> UserSettingsDao::watchLive() {
  return database_.watch<std::vector<UserSetting>>({user_settings::kTable}, [](Connection& c) {
    return database::select<UserSetting>(c, Where::equals(user_settings::kDeletedAt, SqlValue()), "rowid");
  });
}

void UserSettingsDao::write(Connection& db, const UserSettingsCompanion& values) {
  database::upsert(db, values);
}

UserSettingsCompanion userSettingValues(const std::string& key, const std::string& ownerId,
                                        std::optional<std::string> value, const std::optional<UserSetting>& existing) {
  const auto now = database::DateTime::now();
  UserSettingsCompanion v;
  v.id = userSettingRowId(ownerId, key);
  v.key = key;
  v.value = std::move(value);
  v.ownerId = ownerId;
  v.createdAt = existing ? existing->createdAt : now;
  v.updatedAt = now;
  v.deletedAt = std::nullopt;
  v.syncStatus = std::string("pending");
  return v;
}

core::Task<void> saveUserSettingRow(database::LibraryDatabase& database, std::string key, std::string ownerId,
                                    std::optional<std::string> value) {
  UserSettingsDao dao(database);
  const auto id = userSettingRowId(ownerId, key);
  const auto existing = co_await dao.byId(id);
  auto values = userSettingValues(key, ownerId, std::move(value), existing);
  auto payload = UserSettingRow::toRemoteJson(values);
  co_await database::ChangeLogDao(database).loggedWrite(user_settings::kTable, id, "upsert", std::move(payload),
                                                       [values](Connection& c) { UserSettingsDao::write(c, values); });
}

}  // namespace qzv::settings
