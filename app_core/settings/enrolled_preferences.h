// The preferences that follow the account: fifteen keys whose values are mirrored into rows of the
// synced user_settings table and applied back when rows arrive from the account's other devices.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"
#include "settings/app_preferences.h"

namespace qzv::core {
class PreferenceStore;
}

namespace qzv::settings {

struct EnrolledPreference {
  const char* key;
  // The record's value as the row's text: "true"/"false" or a member name.
  std::string (*serialise)(const AppPreferences& prefs);
  // The record with the row's text applied, and the key written to the store: a boolean is true
  // exactly for the text "true"; an enumeration name that matches no member keeps the record's
  // member (whose name is written again).
  core::Task<AppPreferences> (*apply)(AppPreferences prefs, core::PreferenceStore& store, std::string value);
};

// The fifteen keys in their order of definition.
std::span<const EnrolledPreference> enrolledPreferenceRegistry();
const EnrolledPreference* findEnrolledPreference(std::string_view key);

// A row of user_settings as the inbound side reads it.
struct SyncedPreferenceRow {
  std::string key;
  std::optional<std::string> value;
};

}  // namespace qzv::settings
