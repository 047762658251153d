// The preferences record in the key-value preference store: one key a field.
#include "settings/app_preferences_store.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"
#include "settings/preference_list.h"

namespace qzv::settings {

using core::PreferenceStore;
using core::PreferenceValue;

namespace {

int saturated(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Reads one key into `field` through the store's tolerant read: an absent key, or one that holds
// another type (reported there), leaves the default in place.
void readKey(const PreferenceStore& s, const char* key, double& field) {
  if (auto v = s.read<double>(key)) field = *v;
}
void readKey(const PreferenceStore& s, const char* key, int& field) {
  if (auto v = s.read<std::int64_t>(key)) field = saturated(*v);
}
void readKey(const PreferenceStore& s, const char* key, bool& field) {
  if (auto v = s.read<bool>(key)) field = *v;
}
void readKey(const PreferenceStore& s, const char* key, std::string& field) {
  if (auto v = s.read<std::string>(key)) field = *v;  // an empty stored text stays empty
}
void readKey(const PreferenceStore& s, const char* key, std::optional<std::string>& field) {
  field = s.read<std::string>(key);
}
template <class E>
  requires std::is_enum_v<E>
void readKey(const PreferenceStore& s, const char* key, E& field) {
  if (auto v = s.read<std::string>(key)) {
    if (auto m = enumFromName<E>(*v)) field = *m;
  }
}
void readKey(const PreferenceStore& s, const char* key, std::optional<ArgbColor>& field) {
  if (auto v = s.read<std::int64_t>(key)) field = static_cast<ArgbColor>(static_cast<std::uint64_t>(*v) & 0xFFFFFFFFu);
}
void readKey(const PreferenceStore& s, const char* key, std::vector<std::string>& field) {
  if (auto v = s.read<std::vector<std::string>>(key)) {
    for (auto& item : *v) {
      if (std::find(field.begin(), field.end(), item) == field.end()) field.push_back(std::move(item));
    }
  }
}
void readKey(const PreferenceStore& s, const char*, std::map<std::string, double>& field) {
  field = readChordGridScales(s);
}

// The stored value of `key` when it has the type `T`; nothing is reported (the key's own read
// reports another type).
template <class T>
const T* storedAs(const std::optional<PreferenceValue>& value) {
  return value ? std::get_if<T>(&*value) : nullptr;
}

// "ui_scale" as read with its field; the older keys are consulted only when it is absent.
double uiScaleOf(const PreferenceStore& s, double read) {
  if (s.containsKey("ui_scale")) return read;
  for (const char* legacy : kLegacyUiScaleKeys) {
    if (!s.containsKey(legacy)) continue;
    if (auto v = s.read<double>(legacy)) return *v;  // an unreadable older key is passed over
  }
  return 1.0;
}

}  // namespace

std::map<std::string, double> readChordGridScales(const PreferenceStore& s) {
  // Either key holding another type counts as absent.
  const auto text = s.read<std::string>("chord_grid_scales_by_instrument_json");
  if (text && !text->empty()) {
    const auto json = core::decodeJsonText(*text);
    if (json && json->is_object()) {
      std::map<std::string, double> scales;
      bool readable = true;
      for (const auto& [instrument, scale] : json->items()) {
        if (!scale.is_number()) {
          readable = false;
          break;
        }
        scales[instrument] = scale.get<double>();
      }
      if (readable) return scales;
    }
  }
  const double single = s.read<double>("chord_grid_scale").value_or(1.0);
  std::map<std::string, double> scales;
  for (auto instrument : kChordGridInstruments) scales[std::string(instrument)] = single;
  return scales;
}

AppPreferences readAppPreferences(const PreferenceStore& s) {
  AppPreferences prefs;
  prefs.chordProInsertSidebarPinned = true;  // the load's default differs from the initial record's
  detail::forEachPreferenceField([&](const auto& field) { readKey(s, field.key, prefs.*field.member); });
  // The rules that read more than their own key.
  prefs.uiScale = uiScaleOf(s, prefs.uiScale);
  const auto mode = s.get("autosave_mode");
  const auto* modeName = storedAs<std::string>(mode);
  if (!mode || (modeName && !enumFromName<AutosaveMode>(*modeName))) {
    // Derived from the older seconds: none stored or above 0 saves debounced, 0 or less at once.
    const auto stored = s.get("auto_save_seconds");
    const auto* seconds = storedAs<std::int64_t>(stored);
    prefs.autosaveMode = !seconds || *seconds > 0 ? AutosaveMode::debounced : AutosaveMode::immediate;
  }
  const auto follows = s.get("chord_capo_follows_song");
  if (!storedAs<bool>(follows)) prefs.chordCapoFollowsSong = prefs.chordCapo == 0;
  return clampedPreferences(std::move(prefs));
}

std::optional<PreferenceValue> storedOrRemoved(double v) { return PreferenceValue(v); }
std::optional<PreferenceValue> storedOrRemoved(int v) { return PreferenceValue(static_cast<std::int64_t>(v)); }
std::optional<PreferenceValue> storedOrRemoved(bool v) { return PreferenceValue(v); }
std::optional<PreferenceValue> storedOrRemoved(const std::string& v) { return PreferenceValue(v); }
std::optional<PreferenceValue> storedOrRemoved(const std::vector<std::string>& v) { return PreferenceValue(v); }
std::optional<PreferenceValue> storedOrRemoved(const std::map<std::string, double>& v) {
  core::Json object = core::Json::object();
  for (const auto& [k, x] : v) object[k] = x;
  return PreferenceValue(core::encodeJsonText(object));
}
std::optional<PreferenceValue> storedOrRemoved(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return PreferenceValue(*v);
}
std::optional<PreferenceValue> storedOrRemoved(const std::optional<ArgbColor>& v) {
  if (!v) return std::nullopt;
  return PreferenceValue(static_cast<std::int64_t>(*v));
}

std::vector<PreferenceStore::Change> preferenceChanges(const AppPreferences& prefs) {
  std::vector<PreferenceStore::Change> changes;
  changes.reserve(detail::kPreferenceCount);
  detail::forEachPreferenceField(
      [&](const auto& field) { changes.emplace_back(field.key, storedOrRemoved(prefs.*field.member)); });
  return changes;
}

}  // namespace qzv::settings
