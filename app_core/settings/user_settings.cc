// Settings that follow the account from device to device: rows of the synced user_settings table.
#include "settings/user_settings.h"

#include "core/uuid.h"
#include "database/rows.h"

namespace qzv::settings {

namespace {
constexpr const char* kUserSettingNamespace = "7d2e6f10-3a4b-4c9d-9e21-9b6f0c4a8e55";
}

std::string userSettingRowId(std::string_view ownerId, std::string_view key) {
  std::string name;
  name.reserve(ownerId.size() + 1 + key.size());
  name.append(ownerId).append(":").append(key);
  return core::nameBasedUuid(kUserSettingNamespace, name);
}

std::string UserSettingRow::toRemoteJson(const database::UserSettingsCompanion& values) {
  return database::changePayload(values);
}

}  // namespace qzv::settings
