// The preferences record in the key-value preference store: one key a field.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/preference_store.h"
#include "settings/app_preferences.h"

namespace qzv::settings {

// The older UI-scale keys, in the order they are consulted and removed.
inline constexpr const char* kLegacyUiScaleKeys[] = {"ui_scale_compact", "ui_scale_medium", "ui_scale_expanded"};

// Reads every field with its default and limits. A key that holds a value of another type gives
// its field's default alone (and is logged); the rest of the record is read as usual.
AppPreferences readAppPreferences(const core::PreferenceStore& store);

// The chord-grid scales: the JSON object under "chord_grid_scales_by_instrument_json", else the
// older single "chord_grid_scale" (default 1.0) for each of the five instruments.
std::map<std::string, double> readChordGridScales(const core::PreferenceStore& store);

// The whole record as store changes, in field order: none removes a key.
std::vector<core::PreferenceStore::Change> preferenceChanges(const AppPreferences& prefs);

// The stored form of a field's value: none removes its key.
std::optional<core::PreferenceValue> storedOrRemoved(double v);
std::optional<core::PreferenceValue> storedOrRemoved(int v);
std::optional<core::PreferenceValue> storedOrRemoved(bool v);
std::optional<core::PreferenceValue> storedOrRemoved(const std::string& v);
std::optional<core::PreferenceValue> storedOrRemoved(const std::vector<std::string>& v);
std::optional<core::PreferenceValue> storedOrRemoved(const std::map<std::string, double>& v);
std::optional<core::PreferenceValue> storedOrRemoved(const std::optional<std::string>& v);
std::optional<core::PreferenceValue> storedOrRemoved(const std::optional<ArgbColor>& v);
template <class E>
  requires std::is_enum_v<E>
std::optional<core::PreferenceValue> storedOrRemoved(E v) {
  return core::PreferenceValue(std::string(enumName(v)));
}

// The one change that stores `field` of the record (a field of the preference list).
template <class Field>
core::PreferenceStore::Change preferenceChange(const AppPreferences& prefs, const Field& field) {
  return {field.key, storedOrRemoved(prefs.*field.member)};
}

}  // namespace qzv::settings
