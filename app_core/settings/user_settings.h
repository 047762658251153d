// Settings that follow the account from device to device: rows of the synced user_settings table.
#pragma once

#include <string>
#include <string_view>

namespace qzv::database {
struct UserSettingsCompanion;
}

namespace qzv::settings {

// The row id of a setting: the name-based (SHA-1, version 5) UUID of "<ownerId>:<key>" in the
// namespace 7d2e6f10-3a4b-4c9d-9e21-9b6f0c4a8e55, lower case with hyphens. Every device of an
// account derives the same id for the same key. The separator is not escaped.
std::string userSettingRowId(std::string_view ownerId, std::string_view key);

struct UserSettingRow {
  // The outbox payload of a value set (the one tables.txt describes): "id", "key", "value" and
  // "owner_id" as far as the value set holds them (value may be null), then always "deleted_at": null.
  static std::string toRemoteJson(const database::UserSettingsCompanion& values);
};

}  // namespace qzv::settings
