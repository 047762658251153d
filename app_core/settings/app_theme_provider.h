// The derived holder of the application's two theme data and the theme mode. It follows only the
// light theme id, the dark theme id and the theme mode of the preferences, so other preference
// changes do not rebuild theme data.
#pragma once

#include <sigc++/connection.h>

#include <memory>

#include "core/notifier.h"
#include "settings/preferences_notifier.h"
#include "settings/theme_data.h"

namespace qzv::core {
class Container;
}

namespace qzv::settings {

class AppThemeProvider : public core::Notifier<AppThemes> {
 public:
  explicit AppThemeProvider(PreferencesNotifier& preferences);
  ~AppThemeProvider() override;
  static std::shared_ptr<AppThemeProvider> create(core::Container& container);

  // How many times theme data were built (one per change of the three preferences).
  int builds() const { return builds_; }

 private:
  void follow(const AppPreferences& prefs);
  std::string lightId_, darkId_;
  ThemeMode mode_ = ThemeMode::system;
  int builds_ = 0;
  sigc::connection watch_;
};

}  // namespace qzv::settings
