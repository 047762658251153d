// The rules of the settings panel and its pages that need no display.
#include "settings/settings_page_rules.h"

#include <algorithm>

namespace qzv::settings {

// Stateless decisions for the settings panel: a tab index is clamped into the enumeration, and the
// accordion's open section is passed in and handed back, so the caller keeps it.
SettingsTab clampSettingsTab(int index) {
  return static_cast<SettingsTab>(std::clamp(index, 0, static_cast<int>(core::enumCount<SettingsTab>()) - 1));
}

double settingsRowMinControlWidth(double given, double uiScale) {
  // The test is on the value, so a row that passes 60 itself is scaled too: 60 at 1.5 gives 90.
  if (given == kSettingsRowDefaultMinControl && uiScale > 1) return given * uiScale;
  return given;
}

bool settingsRowSideBySide(double width, double minControlWidth) {
  return width - kSettingsRowLabelWidth >= minControlWidth;
}

std::optional<std::size_t> autosaveDelayIndex(int seconds) {
  const auto it = std::find(kAutosaveDelayChoices.begin(), kAutosaveDelayChoices.end(), seconds);
  if (it == kAutosaveDelayChoices.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kAutosaveDelayChoices.begin());
}

int accordionOpenSection(int openSection, int section, bool expanded) {
  if (expanded) return section;
  // Collapsing a section that is no longer the open one must not close the one that is.
  return openSection == section ? kNoOpenSection : openSection;
}

}  // namespace qzv::settings
