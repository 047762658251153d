// The rules of the settings panel and its pages that need no display: which tab opens, when a
// setting row stacks its label above its control, the fixed choice lists of the general page and
// its accordion.
#pragma once

#include <array>
#include <optional>

#include "core/enum_list.h"

namespace qzv::settings {

// The panel's tabs in their order.
#define QZV_SETTINGS_TAB(X)                                                                                           \
  X(general, "general") X(sync, "sync") X(features, "features") X(maintenance, "maintenance") X(about, "about")
enum class SettingsTab { QZV_SETTINGS_TAB(QZV_ENUM_MEMBER) };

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
#define QZV_GENERAL_SECTION(X)                                                                                        \
  X(appearance, "appearance") X(editor, "editor") X(theater, "theater") X(importExport, "importExport")               \
  X(chordDiagrams, "chordDiagrams") X(songDisplay, "songDisplay") X(fonts, "fonts") X(help, "help")
enum class GeneralSection { QZV_GENERAL_SECTION(QZV_ENUM_MEMBER) };
inline constexpr int kNoOpenSection = -1;
// The open section after the user expands (or collapses) section `section`.
int accordionOpenSection(int openSection, int section, bool expanded);

}  // namespace qzv::settings

namespace qzv::core {
QZV_ENUM_NAMES(settings::SettingsTab, "SettingsTab", QZV_SETTINGS_TAB)
QZV_ENUM_NAMES(settings::GeneralSection, "GeneralSection", QZV_GENERAL_SECTION)
}  // namespace qzv::core
#undef QZV_SETTINGS_TAB
#undef QZV_GENERAL_SECTION
