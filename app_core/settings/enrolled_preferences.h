// The preferences that follow the account: fifteen keys whose values are mirrored into rows of the
// synced user_settings table and applied back when rows arrive from the account's other devices.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"

namespace qzv::core {
class PreferenceStore;
}

namespace qzv::settings {

struct AppPreferences;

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

// Writes the enrolled keys into the account's user_settings rows after their setters stored them.
// One per process through the container.
class EnrolledPreferenceMirror {
 public:
  // The id of the account signed in to the hosted backend, or none. Installed by the account
  // service; until then nobody is signed in and nothing is mirrored.
  using AccountSource = std::function<std::optional<std::string>()>;
  void setAccountSource(AccountSource source) { account_ = std::move(source); }

  // `mirrorEnrolledPreference`: for an enrolled field and a signed-in account, upserts the row of
  // (account, key) with the record's value text. Nothing is queued while signed out. A failure is
  // logged ("enrolled_sync_err") and swallowed: the next change of the key writes the row again.
  core::Task<void> mirror(const AppPreferences& prefs, const EnrolledPreference& enrolled);

 private:
  AccountSource account_;
};

// A row of user_settings as the inbound side reads it.
struct SyncedPreferenceRow {
  std::string key;
  std::optional<std::string> value;
};

}  // namespace qzv::settings
