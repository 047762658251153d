#include "settings/app_preferences_json.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/errors.h"
#include "settings/log.h"
#include "settings/preference_fields.h"

namespace qzv::settings {

using ordered_json = nlohmann::ordered_json;

namespace {

template <class T>
struct IsEnum : std::is_enum<T> {};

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

// Reads one member into `field`; false when the member has the wrong JSON type (the field then
// keeps its default). Missing and null members never get here.
bool readMember(const ordered_json& v, double& field) {
  if (!v.is_number()) return false;
  field = v.get<double>();
  return true;
}
bool readMember(const ordered_json& v, int& field) {
  if (!v.is_number()) return false;
  field = integerPart(v);
  return true;
}
bool readMember(const ordered_json& v, bool& field) {
  if (!v.is_boolean()) return false;
  field = v.get<bool>();
  return true;
}
bool readMember(const ordered_json& v, std::string& field) {
  if (!v.is_string()) return false;
  field = v.get<std::string>();
  return true;
}
bool readMember(const ordered_json& v, std::optional<std::string>& field) {
  if (!v.is_string()) return false;
  field = v.get<std::string>();
  return true;
}
template <class E>
  requires std::is_enum_v<E>
bool readMember(const ordered_json& v, E& field) {
  if (!v.is_string()) return false;
  // A name that matches no member keeps the default; that is no fault.
  if (auto m = enumFromName<E>(v.get<std::string>())) field = *m;
  return true;
}
bool readMember(const ordered_json& v, std::optional<ArgbColor>& field) {
  // Anything but a number means "the theme's colour".
  if (v.is_number()) {
    const auto whole = v.is_number_integer() ? v.get<std::int64_t>() : static_cast<std::int64_t>(std::trunc(v.get<double>()));
    field = static_cast<ArgbColor>(static_cast<std::uint64_t>(whole) & 0xFFFFFFFFu);
  }
  return true;
}
bool readMember(const ordered_json& v, std::vector<std::string>& field) {
  if (!v.is_array()) return true;  // anything but an array reads as empty
  for (const auto& item : v) {
    auto text = asText(item);
    if (std::find(field.begin(), field.end(), text) == field.end()) field.push_back(std::move(text));
  }
  return true;
}
bool readMember(const ordered_json& v, std::map<std::string, double>& field) {
  if (!v.is_object()) return true;  // anything but an object reads as empty
  std::map<std::string, double> scales;
  for (const auto& [instrument, scale] : v.items()) {
    if (!scale.is_number()) return false;
    scales[instrument] = scale.get<double>();
  }
  field = std::move(scales);
  return true;
}

}  // namespace

ordered_json toJson(const AppPreferences& prefs) {
  ordered_json out = ordered_json::object();
  detail::forEachPreferenceField(prefs, [&](const char* name, const char*, const auto& field) { out[name] = toJsonValue(field); });
  return out;
}

AppPreferences appPreferencesFromJson(const ordered_json& json) {
  if (!json.is_object()) throw core::Exception("AppPreferences.fromJson failed: the preferences are not a JSON object");
  AppPreferences prefs;
  std::vector<std::string> unreadable;
  detail::forEachPreferenceField(prefs, [&](const char* name, const char*, auto& field) {
    const auto it = json.find(name);
    if (it == json.end() || it->is_null()) return;
    if (!readMember(*it, field)) unreadable.emplace_back(name);
  });
  const auto follows = json.find("chordCapoFollowsSong");
  if (follows == json.end() || follows->is_null() || !follows->is_boolean()) prefs.chordCapoFollowsSong = prefs.chordCapo == 0;
  for (const auto& name : unreadable) {
    logWarning("prefs", "preferences JSON member unreadable, default used", nullptr, {{"key", name}});
  }
  return clampedPreferences(std::move(prefs));
}

AppPreferences appPreferencesFromJsonText(std::string_view text) {
  auto json = ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) throw core::Exception("AppPreferences.fromJson failed: the preferences are not valid JSON");
  return appPreferencesFromJson(json);
}

}  // namespace qzv::settings
