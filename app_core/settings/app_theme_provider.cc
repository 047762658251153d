// The derived holder of the application's two theme data and the theme mode.
#include "settings/app_theme_provider.h"

#include "core/container.h"
#include "settings/preferences_notifier.h"
#include "settings/theme_color_editor.h"

namespace qzv::settings {

// Holds the two built theme data and the mode as one published AppThemes value and refreshes it
// from two subscriptions. Preference changes go through follow(), which picks between a full
// rebuild and a mode-only update; colour changes in the editor, when there is one, rebuild
// directly. lightId_, darkId_ and mode_ remember the last preferences applied, so build() reads
// members and needs no argument.
AppThemeProvider::AppThemeProvider(PreferencesNotifier& preferences, ThemeColorEditor* editor)
    : core::Notifier<AppThemes>(editor ? AppThemes{buildAppThemeData(editor->currentTheme(true)),
                                                   buildAppThemeData(editor->currentTheme(false)),
                                                   preferences.state().themeMode}
                                       : buildAppThemes(preferences.state().lightThemeId,
                                                        preferences.state().darkThemeId, preferences.state().themeMode)),
      editor_(editor),
      lightId_(preferences.state().lightThemeId),
      darkId_(preferences.state().darkThemeId),
      mode_(preferences.state().themeMode),
      builds_(1) {
  watch_ = preferences.watch(
      preferenceFields(&AppPreferences::lightThemeId, &AppPreferences::darkThemeId, &AppPreferences::themeMode),
      [this](const AppPreferences& prefs) { follow(prefs); });
  if (editor_) {
    editorWatch_ = editor_->watch([this](const ThemeColorSlots&) {
      ++builds_;
      set(build());
    });
  }
}

// Both callbacks capture this, so they are cut before the members go away. Without an editor,
// editorWatch_ is an empty connection and disconnecting it does nothing.
AppThemeProvider::~AppThemeProvider() {
  watch_.disconnect();
  editorWatch_.disconnect();
}

std::shared_ptr<AppThemeProvider> AppThemeProvider::create(core::Container& container) {
  return std::make_shared<AppThemeProvider>(container.get<PreferencesNotifier>(), &container.get<ThemeColorEditor>());
}

// With an editor the colours come from its current themes, and the two stored ids play no part in
// the result.
AppThemes AppThemeProvider::build() const {
  if (!editor_) return buildAppThemes(lightId_, darkId_, mode_);
  return AppThemes{buildAppThemeData(editor_->currentTheme(true)), buildAppThemeData(editor_->currentTheme(false)),
                   mode_};
}

void AppThemeProvider::follow(const AppPreferences& prefs) {
  if (prefs.lightThemeId == lightId_ && prefs.darkThemeId == darkId_ && prefs.themeMode == mode_) return;
  if (prefs.lightThemeId != lightId_ || prefs.darkThemeId != darkId_) {
    lightId_ = prefs.lightThemeId;
    darkId_ = prefs.darkThemeId;
    // The mode is taken over here too, because build() reads mode_ and one preference change may
    // alter ids and mode together.
    mode_ = prefs.themeMode;
    ++builds_;
    set(build());
    return;
  }
  mode_ = prefs.themeMode;
  // Only the mode differs, so the built theme data are copied from the current state. Switching
  // the mode right after construction leaves builds() at 1.
  AppThemes next = state();
  next.mode = mode_;
  set(std::move(next));
}

}  // namespace qzv::settings
