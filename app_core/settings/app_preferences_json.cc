// The JSON form of the preferences record: one object with the 61 fields under their camelCase
// names, in the record's order (the preferences file of a backup).
#include "settings/app_preferences_json.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/json/tolerant_json.h"
#include "core/errors.h"
#include "diagnostics/log.h"
#include "settings/preference_list.h"

namespace qzv::settings {

using ordered_json = nlohmann::ordered_json;

namespace {

ordered_json toJsonValue(double v) { return v; }
ordered_json toJsonValue(int v) { return v; }
ordered_json toJsonValue(bool v) { return v; }
ordered_json toJsonValue(const std::string& v) { return v; }
ordered_json toJsonValue(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json toJsonValue(const std::optional<ArgbColor>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json toJsonValue(const std::vector<std::string>& v) { return ordered_json(v); }
ordered_json toJsonValue(const std::map<std::string, double>& v) {
  ordered_json out = ordered_json::object();
  for (const auto& [k, x] : v) out[k] = x;
  return out;
}
template <class E>
  requires std::is_enum_v<E>
ordered_json toJsonValue(E v) {
  return std::string(enumName(v));
}

// The integer part of a JSON number, saturated to the range of int.
int integerPart(const ordered_json& v) {
  if (v.is_number_integer()) {
    const auto i = v.is_number_unsigned() ? static_cast<long double>(v.get<std::uint64_t>())
                                          : static_cast<long double>(v.get<std::int64_t>());
    return static_cast<int>(std::clamp<long double>(i, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  const double d = std::trunc(v.get<double>());
  return static_cast<int>(std::clamp<double>(d, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::string asText(const ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Reads one member into `field`. Missing and null members keep the default; a member of the
// wrong type is recorded by the reader and keeps the default too.
using core::JsonType;
using core::TolerantJsonReader;

void readMember(TolerantJsonReader& r, const char* key, double& field) {
  if (auto v = core::readJsonDouble(r, key)) field = *v;
}
void readMember(TolerantJsonReader& r, const char* key, int& field) {
  // Any number; its integer part is taken.
  if (const auto* v = core::readJsonFieldAs(r, key, JsonType::number)) field = integerPart(*v);
}
void readMember(TolerantJsonReader& r, const char* key, bool& field) {
  if (auto v = core::readJsonBool(r, key)) field = *v;
}
void readMember(TolerantJsonReader& r, const char* key, std::string& field) {
  if (auto v = core::readJsonText(r, key)) field = std::move(*v);
}
void readMember(TolerantJsonReader& r, const char* key, std::optional<std::string>& field) {
  if (auto v = core::readJsonText(r, key)) field = std::move(*v);
}
template <class E>
  requires std::is_enum_v<E>
void readMember(TolerantJsonReader& r, const char* key, E& field) {
  // A name that matches no member keeps the default; that is no fault.
  if (auto name = core::readJsonText(r, key)) {
    if (auto m = enumFromName<E>(*name)) field = *m;
  }
}
void readMember(TolerantJsonReader& r, const char* key, std::optional<ArgbColor>& field) {
  // Anything but a number means "the theme's colour".
  const auto* v = r.raw(key);
  if (!v || !v->is_number()) return;
  const auto whole = v->is_number_integer() ? v->get<std::int64_t>() : static_cast<std::int64_t>(std::trunc(v->get<double>()));
  field = static_cast<ArgbColor>(static_cast<std::uint64_t>(whole) & 0xFFFFFFFFu);
}
void readMember(TolerantJsonReader& r, const char* key, std::vector<std::string>& field) {
  const auto* v = r.raw(key);
  if (!v || !v->is_array()) return;  // anything but an array reads as empty
  for (const auto& item : *v) {
    auto text = asText(item);
    if (std::find(field.begin(), field.end(), text) == field.end()) field.push_back(std::move(text));
  }
}
void readMember(TolerantJsonReader& r, const char* key, std::map<std::string, double>& field) {
  const auto* v = r.raw(key);
  if (!v || !v->is_object()) return;  // anything but an object reads as empty
  std::map<std::string, double> scales;
  for (const auto& [instrument, scale] : v->items()) {
    if (!scale.is_number()) {
      r.keepUnreadValue(key);  // one unreadable scale: the field keeps its default
      return;
    }
    scales[instrument] = scale.get<double>();
  }
  field = std::move(scales);
}

}  // namespace

ordered_json toJson(const AppPreferences& prefs) {
  ordered_json out = ordered_json::object();
  detail::forEachPreferenceField([&](const auto& field) { out[field.name] = toJsonValue(prefs.*field.member); });
  return out;
}

AppPreferences appPreferencesFromJson(const ordered_json& json) {
  if (!json.is_object()) throw core::Exception("AppPreferences.fromJson failed: the preferences are not a JSON object");
  AppPreferences prefs;
  TolerantJsonReader reader(json);
  detail::forEachPreferenceField([&](const auto& field) { readMember(reader, field.name, prefs.*field.member); });
  if (const auto* follows = reader.raw("chordCapoFollowsSong"); !follows || !follows->is_boolean()) {
    prefs.chordCapoFollowsSong = prefs.chordCapo == 0;
  }
  if (reader.recordedAnything()) {
    for (const auto& [name, unread] : reader.unreadValuesFor(ordered_json::object())) {
      diagnostics::logWarning("prefs", "preferences JSON member unreadable, default used", nullptr, {{"key", name}});
    }
  }
  return clampedPreferences(std::move(prefs));
}

AppPreferences appPreferencesFromJsonText(std::string_view text) {
  const auto json = core::decodeJsonText(text);
  if (!json) throw core::Exception("AppPreferences.fromJson failed: the preferences are not valid JSON");
  return appPreferencesFromJson(*json);
}

namespace {

// The kinds of JSON value that read alike: every number is one kind.
int valueKind(const ordered_json& v) { return v.is_number() ? -1 : static_cast<int>(v.type()); }

}  // namespace

std::vector<std::string> skippedPreferenceMembers(const ordered_json& json) {
  std::vector<std::string> skipped;
  if (!json.is_object()) return skipped;
  const ordered_json written = toJson(appPreferencesFromJson(json));
  for (const auto& [key, value] : json.items()) {
    if (value.is_null()) continue;
    const auto found = written.find(key);
    if (found == written.end() || valueKind(*found) != valueKind(value)) skipped.push_back(key);
  }
  return skipped;
}

}  // namespace qzv::settings
