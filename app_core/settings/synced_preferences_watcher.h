// Applies the account's synced settings that arrive from its other devices to the preferences,
// for as long as the library is open (one of the library-bound holders, dropped before the
// library closes).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/lifetime.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "settings/enrolled_preferences.h"

namespace qzv::settings {

class PreferencesNotifier;

class SyncedPreferencesWatcher {
 public:
  // Starts watching the live user_settings rows at once.
  SyncedPreferencesWatcher(database::LibraryDatabase& database, PreferencesNotifier& preferences);
  ~SyncedPreferencesWatcher();
  SyncedPreferencesWatcher(const SyncedPreferencesWatcher&) = delete;
  SyncedPreferencesWatcher& operator=(const SyncedPreferencesWatcher&) = delete;

 private:
  void apply(const std::vector<database::UserSetting>& rows);
  // Applies the newest rows, one application at a time: each one reads the preferences, waits for
  // the store, then sets them, so two at once would set from stale reads and undo each other.
  core::Task<void> applyInTurn();

  PreferencesNotifier& preferences_;
  // The newest rows not applied yet (each run of the query gives all of them).
  std::optional<std::vector<SyncedPreferenceRow>> pending_;
  bool applying_ = false;
  std::shared_ptr<database::WatchedQuery<std::vector<database::UserSetting>>> rows_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::settings
