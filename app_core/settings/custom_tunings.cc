// The user's own tunings as stored: one JSON list kept in the preference "chord_custom_tunings_v1"
// and mirrored to the synced user setting of the same key.
#include "settings/custom_tunings.h"

#include <nlohmann/json.hpp>

namespace qzv::settings {

using core::Json;

// Turns the stored tuning list into presets and back while carrying along what it could not
// interpret. parseCustomTunings sorts the entries into readable presets, with their further keys
// by id, and raw unreadable ones. keepUnread hands those leftovers to the CustomTunings holder,
// and encodeCustomTunings merges them into the next text. keepUnread therefore has to run between
// a parse and the next encode, or the new text lacks the leftovers.
bool isCustomTuningId(std::string_view id) { return id.starts_with("custom_"); }

std::optional<TuningPreset> tuningPresetFromJson(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto id = entry.find("id");
  const auto name = entry.find("name");
  if (id == entry.end() || !id->is_string() || name == entry.end() || !name->is_string()) return std::nullopt;
  const auto notes = entry.find("openNotes");
  // Pitch classes 0..11 on at most ten strings: anything else is kept as written but not used.
  if (notes == entry.end() || !notes->is_array() || notes->empty() || notes->size() > 10) return std::nullopt;
  TuningPreset preset;
  for (const auto& note : *notes) {
    if (!note.is_number_integer()) return std::nullopt;
    // Read at 64 bits and range-checked before narrowing, since 4294967296 cut to 32 bits would
    // pass as 0.
    const std::int64_t pitchClass = note.get<std::int64_t>();
    if (pitchClass < 0 || pitchClass > 11) return std::nullopt;
    preset.openNotes.push_back(static_cast<int>(pitchClass));
  }
  // An absent or null instrument keeps the preset's default, while an unknown name rejects the
  // entry.
  if (const auto instrument = entry.find("instrument"); instrument != entry.end() && !instrument->is_null()) {
    if (!instrument->is_string()) return std::nullopt;
    auto member = chordpro::chordInstrumentFromName(instrument->get<std::string>());
    if (!member) return std::nullopt;
    preset.instrument = *member;
  }
  preset.id = id->get<std::string>();
  preset.name = name->get<std::string>();
  return preset;
}

CustomTuningsParse parseCustomTunings(std::optional<std::string_view> blob) {
  CustomTuningsParse out;
  // No text and empty text mean an empty list, not an unreadable one.
  if (!blob || blob->empty()) return out;
  const auto list = core::decodeJsonText(*blob);
  if (!list || !list->is_array()) {
    out.wholeBlobUnreadable = true;
    return out;
  }
  static const core::JsonKeySet known{"id", "name", "instrument", "openNotes"};
  for (const auto& entry : *list) {
    auto preset = tuningPresetFromJson(entry);
    if (!preset) {
      out.unreadable.push_back(std::make_shared<const Json>(entry));
      continue;
    }
    // Has to come before the preset is moved from, because its id is the map key.
    if (auto extra = core::collectUnknownJsonKeys(entry, known); !extra.empty()) out.extraKeys[preset->id] = std::move(extra);
    out.tunings.push_back(std::move(*preset));
  }
  return out;
}

CustomTunings::CustomTunings() { chordpro::setCustomTuningsRegistry({}); }

void CustomTunings::keepUnread(const CustomTuningsParse& parse) {
  // Leaves the leftovers of the last readable text in place.
  if (parse.wholeBlobUnreadable) return;
  extraKeys_ = parse.extraKeys;
  unreadable_ = parse.unreadable;
}

std::string encodeCustomTunings(const CustomTunings& holder, const std::vector<TuningPreset>& tunings) {
  Json list = Json::array();
  for (const auto& t : tunings) {
    Json entry = Json::object();
    entry["id"] = t.id;
    entry["name"] = t.name;
    entry["instrument"] = std::string(chordpro::chordInstrumentName(t.instrument));
    entry["openNotes"] = t.openNotes;
    // Looked up by id, so a tuning given a new id no longer finds its further keys.
    if (auto it = holder.extraKeys().find(t.id); it != holder.extraKeys().end()) core::mergeUnknownJsonKeys(entry, it->second);
    list.push_back(std::move(entry));
  }
  for (const auto& raw : holder.unreadable()) list.push_back(*raw);
  return core::encodeJsonText(list);
}

}  // namespace qzv::settings
