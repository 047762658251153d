// The JSON form of the preferences record: one object with the 61 fields under their camelCase
// names, in the record's order (the preferences file of a backup).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "settings/app_preferences.h"

namespace qzv::settings {

// Every field, none left out: numbers, booleans, texts or null, enumerations by member name, the
// chord-grid scales as an object, the locked sections as an array, colours as ARGB integers or null.
nlohmann::ordered_json toJson(const AppPreferences& prefs);

// Reads the object back. A missing or null member gives its default. A member of the wrong JSON
// type gives its default alone and is logged; it does not fail the record. Values are brought
// within the same limits as a load from the store (including the UI scale's steps). A value that
// is not an object throws `core::Exception`, so that a broken file replaces nothing.
AppPreferences appPreferencesFromJson(const nlohmann::ordered_json& json);

// The members of a preferences object that reading it leaves out: names the record does not have,
// and values of another JSON type than the record's (a text for a number, a number for a list...).
// In the object's order; none for a value that is not an object.
std::vector<std::string> skippedPreferenceMembers(const nlohmann::ordered_json& json);

// The same from JSON text; text that is not JSON throws `core::Exception`.
AppPreferences appPreferencesFromJsonText(std::string_view text);

}  // namespace qzv::settings
