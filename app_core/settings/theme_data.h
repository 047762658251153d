// The application's theme data, built from one colour theme: the colour scheme (generated from the
// theme's accent, seven roles taken from the theme), the text theme, the theme attached so that
// every control can reach its colours, and the style sheet that gives GTK's widgets the same look.
#pragma once

#include <string>

#include "core/text_style.h"
#include "settings/color_theme.h"
#include "settings/dynamic_color.h"
#include "settings/preference_enums.h"

namespace qzv::settings {

inline constexpr const char* kInterfaceFontFamily = "Source Sans 3";
inline constexpr const char* kHeadlineFontFamily = "Merriweather";

struct AppThemeData {
  Brightness brightness = Brightness::light;
  ColorScheme scheme{};
  // The colour theme the data was built from; none for a bare theme (a dialog's or a test's).
  std::optional<ColorTheme> colorTheme;
  // The text theme's styles that controls copy.
  core::TextStyle bodyMedium;
  core::TextStyle headlineLarge;
  core::TextStyle headlineMedium;
  bool operator==(const AppThemeData&) const = default;
};

// The colour scheme of a theme: the tonal-spot scheme of its accent with surface, on-surface,
// primary, on-primary, primary container, on-primary container and outline taken from the theme.
ColorScheme colorSchemeForTheme(const ColorTheme& theme);

AppThemeData buildAppThemeData(const ColorTheme& theme);

// The theme data a fraction t (0..1) of the way from a to b, as a theme change animates: every
// colour mixed, the rest (brightness, fonts) of the nearer end.
AppThemeData lerpAppThemeData(const AppThemeData& a, const AppThemeData& b, double t);

// Theme data without an attached colour theme: the scheme of the default seed for a brightness.
AppThemeData bareThemeData(Brightness brightness);

// The GTK style sheet of the theme data at a UI scale (sizes in CSS pixels times the scale).
std::string appThemeCss(const AppThemeData& data, double uiScale);

// The two theme data the root screen holds and the mode that chooses between them.
struct AppThemes {
  AppThemeData dark;
  AppThemeData light;
  ThemeMode mode = ThemeMode::system;
  bool operator==(const AppThemes&) const = default;

  // The data in force: `systemDark` is the desktop's dark preference, used in system mode.
  const AppThemeData& active(bool systemDark) const;
};

// The theme data of the two chosen themes (ids looked up with their lists' defaults).
AppThemes buildAppThemes(const std::optional<std::string>& lightId, const std::optional<std::string>& darkId,
                         ThemeMode mode);

}  // namespace qzv::settings
