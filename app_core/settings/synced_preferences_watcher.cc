// Applies the account's synced settings that arrive from its other devices to the preferences, for
// as long as the library is open.
#include "settings/synced_preferences_watcher.h"

#include "settings/preferences_notifier.h"
#include "settings/user_settings_dao.h"

namespace qzv::settings {

SyncedPreferencesWatcher::SyncedPreferencesWatcher(database::LibraryDatabase& database, PreferencesNotifier& preferences)
    : preferences_(preferences), rows_(UserSettingsDao(database).watchLive()) {
  // Watching starts before the current rows are looked at, so a result that is already there is
  // applied below and later ones arrive through the callback.
  watch_ = rows_->notifier().watch([this](const auto& snapshot) {
    if (snapshot) apply(*snapshot);
  });
  if (auto current = rows_->current()) apply(*current);
}

// The callback captures this, so it must be cut off before the members go.
SyncedPreferencesWatcher::~SyncedPreferencesWatcher() { watch_.disconnect(); }

void SyncedPreferencesWatcher::apply(const std::vector<database::UserSetting>& rows) {
  std::vector<SyncedPreferenceRow> synced;
  synced.reserve(rows.size());
  for (const auto& row : rows) synced.push_back({row.key, row.value});
  // Replaces rows still waiting: if B and then C arrive while A is being applied, only C follows.
  // The running loop picks it up, so no second task starts.
  pending_ = std::move(synced);
  if (!applying_) lifetime_.spawn(applyInTurn(), "applySyncedPreferences", "prefs");
}

core::Task<void> SyncedPreferencesWatcher::applyInTurn() {
  applying_ = true;
  try {
    while (pending_) {
      std::vector<SyncedPreferenceRow> rows = std::move(*pending_);
      // Cleared before the wait; clearing afterwards would drop rows that arrived during it.
      pending_.reset();
      co_await preferences_.applySyncedPreferences(std::move(rows));
    }
  } catch (...) {
    // Left set, this flag would keep later rows from ever starting a new run.
    applying_ = false;
    throw;
  }
  applying_ = false;
}

}  // namespace qzv::settings
