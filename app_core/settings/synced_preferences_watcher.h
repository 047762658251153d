// Applies the account's synced settings that arrive from its other devices to the preferences,
// for as long as the library is open (one of the library-bound holders, dropped before the
// library closes).
#pragma once

#include <memory>
#include <vector>

#include "core/lifetime.h"
#include "database/library_database.h"
#include "database/rows.h"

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

  PreferencesNotifier& preferences_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::UserSetting>>> rows_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::settings
