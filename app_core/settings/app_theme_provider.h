// The derived holder of the application's two theme data and the theme mode. It follows only the
// light theme id, the dark theme id and the theme mode of the preferences, so other preference
// changes do not rebuild theme data, and the colours of the colour-theme editor.
#pragma once

#include <sigc++/connection.h>

#include <memory>

#include "core/notifier.h"
#include "settings/theme_data.h"

namespace qzv::core {
class Container;
}

namespace qzv::settings {

struct AppPreferences;
class PreferencesNotifier;
class ThemeColorEditor;

class AppThemeProvider : public core::Notifier<AppThemes> {
 public:
  // Without an editor the chosen themes are built as they are.
  explicit AppThemeProvider(PreferencesNotifier& preferences, ThemeColorEditor* editor = nullptr);
  ~AppThemeProvider() override;
  static std::shared_ptr<AppThemeProvider> create(core::Container& container);

  // How many times theme data were built (one per change of the two theme ids or of the editor's colours).
  int builds() const { return builds_; }

 private:
  void follow(const AppPreferences& prefs);
  AppThemes build() const;
  ThemeColorEditor* editor_;
  std::string lightId_, darkId_;
  ThemeMode mode_ = ThemeMode::system;
  int builds_ = 0;
  sigc::connection watch_, editorWatch_;
};

}  // namespace qzv::settings
