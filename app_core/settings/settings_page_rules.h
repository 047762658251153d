// The rules of the settings panel and its pages that need no display: which tab opens, when a
// setting row stacks its label above its control, the fixed choice lists of the general page and
// its accordion.
#pragma once

#include <array>
#include <optional>

#include "core/enums.h"

namespace qzv::settings {

// The panel's tabs in their order.
enum class SettingsTab { general, sync, features, maintenance, about };

// The tab a request opens: before the first opens the first, after the last opens the last.
SettingsTab clampSettingsTab(int index);

// A setting row's label column.
inline constexpr double kSettingsRowLabelWidth = 180;
inline constexpr double kSettingsRowDefaultMinControl = 60;
// The minimum control width: the given one; the default 60 grows with a UI scale above 1.
double settingsRowMinControlWidth(double given, double uiScale);
// Side by side when the width less the label column leaves the minimum control width.
bool settingsRowSideBySide(double width, double minControlWidth);

// The general page's fixed choices (the UI scale's are kUiScaleChoices of app_preferences.h).
inline constexpr std::array<int, 5> kAutosaveDelayChoices{1, 2, 5, 10, 30};
// The index of a stored autosave delay among the choices; none for another value.
std::optional<std::size_t> autosaveDelayIndex(int seconds);

// The general page's sections, in their order.
enum class GeneralSection { appearance, editor, theater, importExport, chordDiagrams, songDisplay, fonts, help };
inline constexpr int kNoOpenSection = -1;
// The open section after the user expands (or collapses) section `section`.
int accordionOpenSection(int openSection, int section, bool expanded);

}  // namespace qzv::settings

template <>
struct qzv::core::EnumNames<qzv::settings::SettingsTab> {
  static constexpr std::string_view type = "SettingsTab";
  static constexpr std::array<std::string_view, 5> names{"general", "sync", "features", "maintenance", "about"};
};
template <>
struct qzv::core::EnumNames<qzv::settings::GeneralSection> {
  static constexpr std::string_view type = "GeneralSection";
  static constexpr std::array<std::string_view, 8> names{"appearance",    "editor",      "theater", "importExport",
                                                         "chordDiagrams", "songDisplay", "fonts",   "help"};
};
