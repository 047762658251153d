// The in-memory record of the everyday preferences, read by most screens.
#include "settings/app_preferences.h"

#include <algorithm>
#include <cmath>

#include "core/container.h"
#include "settings/preference_list.h"

namespace qzv::settings {

namespace {

// Kept in the service container, so that every test starts with empty slots.
struct OverrideSlots {
  ChordColorOverrides colors;
};

ChordColorOverrides& overrides() { return core::Container::global().get<OverrideSlots>().colors; }

}  // namespace

void AppPreferences::clearChordColors() {
  chordColorRootLight.reset();
  chordColorRootDark.reset();
  chordColorBassLight.reset();
  chordColorBassDark.reset();
  chordColorDotLight.reset();
  chordColorDotDark.reset();
}

double clampUiScale(double value) { return std::isfinite(value) ? std::clamp(value, 0.8, 1.5) : 1.0; }

double snapUiScale(double value) {
  const auto& steps = kUiScaleChoices;
  const double v = clampUiScale(value);
  double best = steps[0];
  for (double step : steps) {
    // Strictly nearer only, so that the smaller step keeps a tie.
    if (std::abs(v - step) < std::abs(v - best)) best = step;
  }
  return best;
}

AppPreferences clampedPreferences(AppPreferences p) {
  static const AppPreferences initial;
  detail::forEachPreferenceField([&](const auto& field) {
    p.*field.member = detail::withinLimits(field, std::move(p.*field.member), initial.*field.member);
  });
  p.uiScale = snapUiScale(p.uiScale);
  return p;
}

const ChordColorOverrides& chordColorOverrides() { return overrides(); }

void applyChordColorOverrides(const AppPreferences& p) {
  overrides() = ChordColorOverrides{p.chordColorRootLight, p.chordColorRootDark, p.chordColorBassLight,
                                    p.chordColorBassDark,  p.chordColorDotLight, p.chordColorDotDark};
}

}  // namespace qzv::settings
