#include "settings/app_preferences_store.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"
#include "diagnostics/log.h"
#include "settings/preference_fields.h"

namespace qzv::settings {

using core::PreferenceStore;
using core::PreferenceValue;

namespace {

int saturated(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Reads one key into `field`; an absent key leaves the default in place.
void readKey(const PreferenceStore& s, const char* key, double& field) {
  if (auto v = s.getDouble(key)) field = *v;
}
void readKey(const PreferenceStore& s, const char* key, int& field) {
  if (auto v = s.getInt(key)) field = saturated(*v);
}
void readKey(const PreferenceStore& s, const char* key, bool& field) {
  if (auto v = s.getBool(key)) field = *v;
}
void readKey(const PreferenceStore& s, const char* key, std::string& field) {
  if (auto v = s.getString(key)) field = *v;  // an empty stored text stays empty
}
void readKey(const PreferenceStore& s, const char* key, std::optional<std::string>& field) {
  field = s.getString(key);
}
template <class E>
  requires std::is_enum_v<E>
void readKey(const PreferenceStore& s, const char* key, E& field) {
  if (auto v = s.getString(key)) {
    if (auto m = enumFromName<E>(*v)) field = *m;
  }
}
void readKey(const PreferenceStore& s, const char* key, std::optional<ArgbColor>& field) {
  if (auto v = s.getInt(key)) field = static_cast<ArgbColor>(static_cast<std::uint64_t>(*v) & 0xFFFFFFFFu);
}
void readKey(const PreferenceStore& s, const char* key, std::vector<std::string>& field) {
  if (auto v = s.getStringList(key)) {
    for (auto& item : *v) {
      if (std::find(field.begin(), field.end(), item) == field.end()) field.push_back(std::move(item));
    }
  }
}
void readKey(const PreferenceStore& s, const char*, std::map<std::string, double>& field) {
  field = readChordGridScales(s);
}

PreferenceValue stored(double v) { return v; }
PreferenceValue stored(int v) { return static_cast<std::int64_t>(v); }
PreferenceValue stored(bool v) { return v; }
PreferenceValue stored(const std::string& v) { return v; }
PreferenceValue stored(const std::vector<std::string>& v) { return v; }
PreferenceValue stored(const std::map<std::string, double>& v) {
  core::Json object = core::Json::object();
  for (const auto& [k, x] : v) object[k] = x;
  return core::encodeJsonText(object);
}
template <class E>
  requires std::is_enum_v<E>
PreferenceValue stored(E v) {
  return std::string(enumName(v));
}
template <class T>
std::optional<PreferenceValue> storedOrRemoved(const T& v) {
  return stored(v);
}
std::optional<PreferenceValue> storedOrRemoved(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return PreferenceValue(*v);
}
std::optional<PreferenceValue> storedOrRemoved(const std::optional<ArgbColor>& v) {
  if (!v) return std::nullopt;
  return PreferenceValue(static_cast<std::int64_t>(*v));
}

void logTypeFallback(const core::PreferenceTypeError& e) {
  diagnostics::logWarning("prefs", "stored preference of another type, default used", nullptr, {{"key", e.key()}, {"error", e.what()}});
}

// The older UI-scale keys are consulted only when "ui_scale" is absent.
double readUiScale(const PreferenceStore& s) {
  std::optional<double> raw = s.getDouble("ui_scale");
  if (!s.containsKey("ui_scale")) {
    for (const char* legacy : kLegacyUiScaleKeys) {
      if (!s.containsKey(legacy)) continue;
      try {
        raw = s.getDouble(legacy);
        break;
      } catch (const core::PreferenceTypeError& e) {
        logTypeFallback(e);  // an unreadable older key is passed over
      }
    }
  }
  return normaliseUiScale(raw.value_or(1.0));
}

AutosaveMode readAutosaveMode(const PreferenceStore& s) {
  if (auto name = s.getString("autosave_mode")) {
    if (auto m = enumFromName<AutosaveMode>(*name)) return *m;
  }
  std::optional<std::int64_t> seconds;
  try {
    seconds = s.getInt("auto_save_seconds");
  } catch (const core::PreferenceTypeError&) {
    // Logged where the field itself is read; the derivation treats it as absent.
  }
  return !seconds || *seconds > 0 ? AutosaveMode::debounced : AutosaveMode::immediate;
}

}  // namespace

std::map<std::string, double> readChordGridScales(const PreferenceStore& s) {
  // Either key holding another type counts as absent (and is logged).
  const auto read = [&](auto get) -> decltype(get()) {
    try {
      return get();
    } catch (const core::PreferenceTypeError& e) {
      logTypeFallback(e);
      return std::nullopt;
    }
  };
  const auto text = read([&] { return s.getString("chord_grid_scales_by_instrument_json"); });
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
  const double single = read([&] { return s.getDouble("chord_grid_scale"); }).value_or(1.0);
  std::map<std::string, double> scales;
  for (auto instrument : kChordGridInstruments) scales[std::string(instrument)] = single;
  return scales;
}

AppPreferences readAppPreferences(const PreferenceStore& s) {
  AppPreferences prefs;
  prefs.chordProInsertSidebarPinned = true;  // the load's default differs from the initial record's
  detail::forEachPreferenceField(prefs, [&](const char*, const char* key, auto& field) {
    const std::string_view k = key;
    try {
      if (k == "ui_scale") {
        prefs.uiScale = readUiScale(s);
      } else if (k == "autosave_mode") {
        prefs.autosaveMode = readAutosaveMode(s);
      } else if (k == "chord_capo_follows_song") {
        prefs.chordCapoFollowsSong = s.getBool(key).value_or(prefs.chordCapo == 0);
      } else {
        readKey(s, key, field);
      }
    } catch (const core::PreferenceTypeError& e) {
      logTypeFallback(e);
      if (k == "chord_capo_follows_song") prefs.chordCapoFollowsSong = prefs.chordCapo == 0;
    }
  });
  return clampedPreferences(std::move(prefs));
}

std::vector<PreferenceStore::Change> preferenceChanges(const AppPreferences& prefs) {
  std::vector<PreferenceStore::Change> changes;
  changes.reserve(61);
  detail::forEachPreferenceField(
      prefs, [&](const char*, const char* key, const auto& field) { changes.emplace_back(key, storedOrRemoved(field)); });
  return changes;
}

PreferenceStore::Change preferenceChange(const AppPreferences& prefs, std::string_view key) {
  std::optional<PreferenceStore::Change> change;
  detail::forEachPreferenceField(prefs, [&](const char*, const char* k, const auto& field) {
    if (!change && key == k) change.emplace(k, storedOrRemoved(field));
  });
  if (!change) throw core::StateError("no preference field with the key " + std::string(key));
  return std::move(*change);
}

}  // namespace qzv::settings
