// The colour-theme editor: five colours of each variant (light and dark) that the user sets over
// the chosen built-in theme: 1 the accent, 2 the page, 3 the muted texts, 4 the body texts, 5 the
// panels. An unset colour keeps the theme's own. The colours are kept under one preference key
// and loaded in the background; a change made while the load runs wins over the stored colours.
//
//   auto& editor = core::Container::global().get<ThemeColorEditor>();
//   const ColorTheme dark = editor.currentTheme(true);
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/color.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "settings/color_theme.h"

namespace qzv::core {
class Container;
}

namespace qzv::settings {

class PreferencesNotifier;

inline constexpr int kThemeColorSlots = 5;
inline constexpr const char* kThemeEditorColorsKey = "theme_editor_colors";

struct ThemeColorSlots {
  using Variant = std::array<std::optional<core::Argb>, kThemeColorSlots>;
  Variant light, dark;
  bool operator==(const ThemeColorSlots&) const = default;
  const Variant& of(bool darkVariant) const { return darkVariant ? dark : light; }
  Variant& of(bool darkVariant) { return darkVariant ? dark : light; }
};

// The stored form: {"light": [5 × colour or null], "dark": [...]}, colours as ARGB integers. A text
// that cannot be read, or an entry that is no colour, reads as unset.
std::string encodeThemeColorSlots(const ThemeColorSlots& slots);
ThemeColorSlots decodeThemeColorSlots(const std::string& text);

// The theme with the set colours of one variant in place of its own.
ColorTheme withThemeColors(const ColorTheme& base, const ThemeColorSlots::Variant& colors);

class ThemeColorEditor : public core::Notifier<ThemeColorSlots> {
 public:
  // Starts the load at once (not awaited).
  explicit ThemeColorEditor(PreferencesNotifier& preferences);
  static std::shared_ptr<ThemeColorEditor> create(core::Container& container);

  // The chosen light or dark theme with the editor's colours of that variant.
  ColorTheme currentTheme(bool dark) const;
  // The colours offered first for slots 1 and 2: the chosen theme's own accent and page colour.
  core::Argb initialColor1(bool dark) const;
  core::Argb initialColor2(bool dark) const;
  // Sets (a colour) or clears (none) one colour of a variant and stores the editor's colours; a
  // failed write is logged and the change stays for the run.
  core::Task<void> setColor1(std::optional<core::Argb> color, bool dark) { return setColor(1, color, dark); }
  core::Task<void> setColor2(std::optional<core::Argb> color, bool dark) { return setColor(2, color, dark); }
  core::Task<void> setColor3(std::optional<core::Argb> color, bool dark) { return setColor(3, color, dark); }
  core::Task<void> setColor4(std::optional<core::Argb> color, bool dark) { return setColor(4, color, dark); }
  core::Task<void> setColor5(std::optional<core::Argb> color, bool dark) { return setColor(5, color, dark); }
  core::Task<void> setColor(int slot, std::optional<core::Argb> color, bool dark);

  // The colour a slot's button opens the picker on: the slot's own colour, else (slot 3) slot 4's,
  // else the variant's default: slots 1 and 2 their initial colours; slots 3 and 4 white at alpha
  // 0xB3 in the dark variant and the light theme's body text colour in the light one; slot 5
  // 0xFF1E1E1E in the dark variant and the light theme's panel colour in the light one.
  core::Argb startingColor(int slot, bool dark) const;
  // What a button does with the picker's answer: none changes nothing; a colour whose alpha is 0
  // clears the slot; any other colour is stored in it.
  core::Task<void> applyPicked(int slot, bool dark, std::optional<core::Argb> picked);

  // Waits until the stored colours have been read.
  core::Task<void> loaded();

 private:
  core::Task<void> load();
  const ColorTheme& chosenTheme(bool dark) const;

  PreferencesNotifier& preferences_;
  core::Completer<void> loadedSignal_;
  bool changedBeforeLoad_ = false;
  core::Lifetime lifetime_;
};

}  // namespace qzv::settings
