// The sixteen built-in colour themes (eight light, eight dark), their lookup by id, their labels,
// and the interpolation used while the application moves from one theme to another.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/color.h"
#include "core/enum_list.h"
#include "core/enums.h"

namespace qzv::settings {

#define QZV_BRIGHTNESS(X) X(light, "light") X(dark, "dark")
enum class Brightness { QZV_BRIGHTNESS(QZV_ENUM_MEMBER) };

struct ColorTheme {
  std::string id;        // stored in "light_theme_id" / "dark_theme_id"
  std::string labelKey;  // message key of the display label
  Brightness brightness = Brightness::light;
  core::Argb background = 0;         // page colour: the scheme's surface
  core::Argb foreground = 0;         // main text: the scheme's on-surface
  core::Argb accent = 0;             // seed and primary
  core::Argb onAccent = 0;           // drawn on the accent
  core::Argb accentContainer = 0;    // primary container
  core::Argb onAccentContainer = 0;  // drawn on the accent container
  core::Argb outline = 0;
  core::Argb panel = 0;        // side panels, tiles, the colour picker's background
  core::Argb panelRaised = 0;  // a step away from the page
  core::Argb border = 0;       // hairlines and dividers
  core::Argb borderStrong = 0; // unselected chips, inactive slider tracks
  core::Argb bodyText = 0;     // small body text
  core::Argb mutedText = 0;    // muted texts and icons

  bool operator==(const ColorTheme&) const = default;

  // Interpolation between two themes: the identity fields switch to `b`'s at t >= 0.5 (or t not a
  // number), the thirteen colours move channel by channel. Without `b`, `a` unchanged.
  static ColorTheme lerp(const ColorTheme& a, const ColorTheme* b, double t);
};

std::span<const ColorTheme> lightThemeList();
std::span<const ColorTheme> darkThemeList();

// The light theme with this id; "tamberloLight" when none matches or the id is none.
const ColorTheme& lightColorThemes(const std::optional<std::string>& id);
// The dark theme with this id; "tamberloDark" when none matches or the id is none.
const ColorTheme& darkColorThemes(const std::optional<std::string>& id);

// The fixed label of a theme's label key (the same in every locale); any other key unchanged.
std::string colorThemeLabels(const std::string& labelKey);

}  // namespace qzv::settings

namespace qzv::core {
QZV_ENUM_NAMES(settings::Brightness, "Brightness", QZV_BRIGHTNESS)
}  // namespace qzv::core
#undef QZV_BRIGHTNESS
