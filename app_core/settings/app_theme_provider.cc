// The derived holder of the application's two theme data and the theme mode.
#include "settings/app_theme_provider.h"

#include "core/container.h"

namespace qzv::settings {

AppThemeProvider::AppThemeProvider(PreferencesNotifier& preferences)
    : core::Notifier<AppThemes>(buildAppThemes(preferences.state().lightThemeId, preferences.state().darkThemeId,
                                               preferences.state().themeMode)),
      lightId_(preferences.state().lightThemeId),
      darkId_(preferences.state().darkThemeId),
      mode_(preferences.state().themeMode),
      builds_(1) {
  watch_ = preferences.watch([this](const AppPreferences& prefs) { follow(prefs); });
}

AppThemeProvider::~AppThemeProvider() { watch_.disconnect(); }

std::shared_ptr<AppThemeProvider> AppThemeProvider::create(core::Container& container) {
  return std::make_shared<AppThemeProvider>(container.get<PreferencesNotifier>());
}

void AppThemeProvider::follow(const AppPreferences& prefs) {
  if (prefs.lightThemeId == lightId_ && prefs.darkThemeId == darkId_ && prefs.themeMode == mode_) return;
  if (prefs.lightThemeId != lightId_ || prefs.darkThemeId != darkId_) {
    lightId_ = prefs.lightThemeId;
    darkId_ = prefs.darkThemeId;
    mode_ = prefs.themeMode;
    ++builds_;
    set(buildAppThemes(lightId_, darkId_, mode_));
    return;
  }
  mode_ = prefs.themeMode;
  AppThemes next = state();
  next.mode = mode_;
  set(std::move(next));
}

}  // namespace qzv::settings
