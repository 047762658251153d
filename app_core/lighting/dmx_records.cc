// Reading and writing the lighting library's records.
#include "lighting/dmx_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "cloud/engine/unknown_column_registry.h"
#include "diagnostics/log.h"

namespace qzv::lighting {

using core::Json;

namespace {

// Converts lighting rows to records and back to JSON text without losing what it cannot interpret.
// Reading sorts each document into typed fields, unknown keys, values of an unexpected form and
// items of the wrong kind; writing merges these again, with the typed fields first. A document
// whose outer shape is wrong yields an empty record with its unreadable flag set. Scenes also
// remember the stored form of a level that was rounded or clamped, so an untouched level is
// written as it was.
constexpr std::array<std::string_view, kDmxChannelRoleCount> kRoleNames = {
    "red", "green", "blue", "white", "amber", "uv", "dimmer", "strobe",
    "pan", "tilt", "zoom", "iris", "color_wheel", "gobo", "effect", "generic"};

// Keys outside these sets are carried along as extra keys, so a field added to fromJson() must be
// listed here as well.
const core::JsonKeySet kChannelKeys{"offset", "role", "label", "default"};
const core::JsonKeySet kStepKeys{"scene_id", "step_ms", "fade_ms"};

bool isBlank(const std::string& text) {
  // The parameter is unsigned because isspace() is undefined for negative values, which plain char
  // can give for non-ASCII bytes. An empty text counts as blank.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

std::optional<std::int64_t> parseOffset(const std::string& key) {
  std::int64_t value = 0;
  const char* end = key.data() + key.size();
  auto [ptr, ec] = std::from_chars(key.data(), end, value);
  // The whole key must be a number: "12" gives 12, while "12a", "+1" and " 1" give nothing.
  if (key.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A list document: objects become records, anything else is kept in order.
template <class Record>
void readList(const std::string& text, std::string_view shape, std::vector<Record>& records,
              std::vector<Json>& kept, bool& unreadable) {
  // A blank document is an empty list, not an unreadable one, so the flag stays as it was.
  if (isBlank(text)) return;
  auto decoded = core::decodeJsonText(text);
  if (!decoded || !decoded->is_array()) {
    unreadable = noteUnreadableDmxShape(shape, true);
    return;
  }
  for (const auto& item : *decoded) {
    if (item.is_object())
      records.push_back(Record::fromJson(item));
    else
      kept.push_back(item);
  }
}

template <class Record>
std::string writeList(const std::vector<Record>& records, const std::vector<Json>& kept) {
  Json out = Json::array();
  // Records go first and kept items after them, so [7, {…}, 8] is written back as [{…}, 7, 8].
  for (const auto& record : records) out.push_back(record.toJson());
  for (const auto& item : kept) out.push_back(item);
  return core::encodeJsonText(out);
}

}  // namespace

// The table is indexed by the enum's value, so its order must follow the enum's declaration.
std::string_view jsonName(DmxChannelRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

DmxChannelRole parseDmxChannelRole(const std::optional<std::string>& text) {
  if (!text) return DmxChannelRole::generic;
  for (std::size_t i = 0; i < kRoleNames.size(); ++i)
    if (kRoleNames[i] == *text) return static_cast<DmxChannelRole>(i);
  return DmxChannelRole::generic;
}

// ---- channels

DmxChannel DmxChannel::fromJson(const Json& object) {
  core::TolerantJsonReader reader(object);
  DmxChannel channel;
  const auto roleText = core::readJsonText(reader, "role");
  channel.role = parseDmxChannelRole(roleText);
  // An unknown role such as "laser" reads as generic. Its name then differs from the text, and the
  // text is kept so that writing does not replace it with "generic".
  if (roleText && *roleText != jsonName(channel.role)) reader.keepUnreadValue("role");
  if (const Json* label = core::readJsonFieldAs(reader, "label", core::JsonType::text)) {
    const auto& text = label->get_ref<const std::string&>();
    // A blank label is treated as no label.
    if (!isBlank(text)) channel.label = text;
  }
  channel.offset = core::readJsonInt(reader, "offset").value_or(0);
  // A missing default counts as 0, and one outside the range is clamped: 300 becomes 255.
  channel.defaultLevel =
      static_cast<int>(core::readClampedJsonNumber(reader, "default", core::readJsonInt(reader, "default").value_or(0),
                                                   std::int64_t{0}, std::int64_t{255}));
  channel.extraKeys = core::collectUnknownJsonKeys(object, kChannelKeys);
  // The field unreadValues is still empty when toJson() runs here, so the reader is given what the
  // typed fields and extra keys alone would write.
  if (reader.recordedAnything()) channel.unreadValues = reader.unreadValuesFor(channel.toJson());
  return channel;
}

Json DmxChannel::toJson() const {
  Json out = Json::object();
  out["offset"] = offset;
  out["role"] = std::string(jsonName(role));
  if (label && !label->empty()) out["label"] = *label;
  // Left out when 0, which is what a missing key reads as.
  if (defaultLevel != 0) out["default"] = defaultLevel;
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, extraKeys);
  return out;
}

DmxChannel DmxChannel::copyWith(std::optional<DmxChannelRole> newRole, std::optional<std::string> newLabel,
                                std::optional<int> newDefault, bool clearLabel,
                                std::optional<core::UnreadJsonValues> newUnread) const {
  DmxChannel copy = *this;
  if (newRole) copy.role = *newRole;
  if (newLabel) copy.label = std::move(newLabel);
  if (newDefault) copy.defaultLevel = *newDefault;
  if (newUnread) copy.unreadValues = std::move(*newUnread);
  // An empty argument means "unchanged", so clearing needs its own flag. It comes last and wins
  // over a new label, and it also drops the unread stored label, which toJson() would otherwise
  // merge back in.
  if (clearLabel) {
    copy.label.reset();
    copy.unreadValues = core::dropUnreadValues(copy.unreadValues, {"label"});
  }
  return copy;
}

// ---- chase steps

DmxChaseStep DmxChaseStep::fromJson(const Json& object) {
  core::TolerantJsonReader reader(object);
  DmxChaseStep step;
  step.sceneId = core::readJsonText(reader, "scene_id").value_or("");
  step.stepMs = core::readJsonInt(reader, "step_ms");
  step.fadeMs = core::readJsonInt(reader, "fade_ms");
  step.extraKeys = core::collectUnknownJsonKeys(object, kStepKeys);
  if (reader.recordedAnything()) step.unreadValues = reader.unreadValuesFor(step.toJson());
  return step;
}

Json DmxChaseStep::toJson() const {
  Json out = Json::object();
  out["scene_id"] = sceneId;
  // Left out when unset, so a step without its own time stays distinct from a step with 0.
  if (stepMs) out["step_ms"] = *stepMs;
  if (fadeMs) out["fade_ms"] = *fadeMs;
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, extraKeys);
  return out;
}

DmxChaseStep DmxChaseStep::copyWith(std::optional<std::string> newSceneId, std::optional<std::int64_t> newStepMs,
                                    std::optional<std::int64_t> newFadeMs, bool clearStepMs, bool clearFadeMs,
                                    std::optional<core::UnreadJsonValues> newUnread) const {
  DmxChaseStep copy = *this;
  if (newSceneId) copy.sceneId = std::move(*newSceneId);
  if (newStepMs) copy.stepMs = newStepMs;
  if (newFadeMs) copy.fadeMs = newFadeMs;
  if (newUnread) copy.unreadValues = std::move(*newUnread);
  // As with a channel's label, the unread stored value has to go too, or the cleared time would
  // return on writing.
  if (clearStepMs) {
    copy.stepMs.reset();
    copy.unreadValues = core::dropUnreadValues(copy.unreadValues, {"step_ms"});
  }
  if (clearFadeMs) {
    copy.fadeMs.reset();
    copy.unreadValues = core::dropUnreadValues(copy.unreadValues, {"fade_ms"});
  }
  return copy;
}

// ---- unreadable shapes

bool noteUnreadableDmxShape(std::string_view columnKey, bool unreadable) {
  if (!unreadable) return false;
  const std::string key(columnKey);
  // The warning is logged only when the registry accepts the mark, while the result is true either
  // way, so callers can assign it straight to their flag.
  if (cloud::UnknownColumnRegistry::instance().markUnreadableShape(key))
    diagnostics::logWarning("dmx", key + ": a shape this build cannot read — left as it is, not editable here",
                            nullptr, {{"value", key}});
  return true;
}

// ---- records from rows

DmxFixture fixtureFromRow(const database::DmxFixtureRow& row) {
  DmxFixture f;
  f.id = row.id;
  f.name = row.name;
  f.manufacturer = row.manufacturer;
  f.model = row.model;
  f.universe = row.universe;
  f.baseAddress = row.baseAddress;
  f.channelCount = row.channelCount;
  f.notes = row.notes;
  readList(row.channelMapJson, kChannelMapShape, f.channels, f.unreadableChannelItems, f.channelMapUnreadable);
  return f;
}

DmxChase chaseFromRow(const database::DmxChaseRow& row) {
  DmxChase c;
  c.id = row.id;
  c.name = row.name;
  c.stepTimeMs = row.stepTimeMs;
  c.loop = row.loop;
  readList(row.stepsJson, kChaseStepsShape, c.steps, c.unreadableStepItems, c.stepsUnreadable);
  return c;
}

DmxScene sceneFromRow(const database::DmxSceneRow& row) {
  DmxScene s;
  s.id = row.id;
  s.name = row.name;
  s.description = row.description;
  s.fadeInMs = row.fadeInMs;
  // No document means a scene without levels, which is readable and stays editable.
  if (isBlank(row.valuesJson)) return s;
  auto decoded = core::decodeJsonText(row.valuesJson);
  if (!decoded || !decoded->is_object()) {
    s.valuesUnreadable = noteUnreadableDmxShape(kSceneValuesShape, true);
    return s;
  }
  for (const auto& [fixtureId, entry] : decoded->items()) {
    if (!entry.is_object()) {
      // An entry that is not an object is kept whole under its fixture id.
      s.unreadableValues[fixtureId] = entry;
      continue;
    }
    std::map<std::int64_t, int> levels;
    Json kept = Json::object();
    for (const auto& [offsetKey, level] : entry.items()) {
      const auto offset = parseOffset(offsetKey);
      // One bad key or level does not spoil its neighbours: it is set aside as it was, and the
      // rest of the fixture is read.
      if (!offset || !level.is_number()) {
        kept[offsetKey] = level;
        continue;
      }
      const double number = level.get<double>();
      // Written as a negated comparison so that a value that compares false with everything is
      // skipped too. A level of 0.5 is dropped here, as off.
      if (!(number >= 1.0)) continue;  // 0, below, or truncated to 0
      const int read = number >= 255.0 ? 255 : static_cast<int>(std::trunc(number));
      if (read < 1) continue;
      levels[*offset] = read;
      // Remembers the stored number when reading changed it or it was not an integer: 300 is kept
      // beside 255, and 99.7 beside 99. A plain 200 needs no entry.
      if (!level.is_number_integer() || level.get<double>() != read) s.storedLevels[fixtureId][*offset] = {read, level};
    }
    // A fixture whose levels are all zero gets no entry, so a missing fixture and one that is off
    // look the same.
    if (!levels.empty()) s.values[fixtureId] = std::move(levels);
    if (!kept.empty()) s.unreadableValues[fixtureId] = std::move(kept);
  }
  return s;
}

// ---- documents

std::string encodeChannelMap(const std::vector<DmxChannel>& channels, const std::vector<Json>& keptItems) {
  return writeList(channels, keptItems);
}

std::string encodeChaseSteps(const std::vector<DmxChaseStep>& steps, const std::vector<Json>& keptItems) {
  return writeList(steps, keptItems);
}

std::string encodeSceneValues(const DmxScene& scene) {
  Json out = Json::object();
  for (const auto& [fixtureId, levels] : scene.values) {
    Json written = Json::object();
    const auto stored = scene.storedLevels.find(fixtureId);
    for (const auto& [offset, level] : levels) {
      if (level <= 0) continue;
      const int clamped = std::min(level, 255);
      if (stored != scene.storedLevels.end()) {
        const auto raw = stored->second.find(offset);
        // The stored number is used only while the level still equals what was read from it. A
        // stored 300 read as 255 is written as 300, but once the level is set to 180, 180 is
        // written.
        if (raw != stored->second.end() && raw->second.first == clamped) {
          written[std::to_string(offset)] = raw->second.second;
          continue;
        }
      }
      written[std::to_string(offset)] = clamped;
    }
    if (!written.empty()) out[fixtureId] = std::move(written);
  }
  for (const auto& [fixtureId, kept] : scene.unreadableValues) {
    auto existing = out.find(fixtureId);
    // Kept keys are added beside the levels just written and never replace them, so a current
    // level wins over a kept value with the same key.
    if (kept.is_object()) {
      if (existing != out.end() && !existing->is_object()) continue;
      Json merged = existing != out.end() ? *existing : Json::object();
      for (const auto& [key, value] : kept.items())
        if (!merged.contains(key)) merged[key] = value;
      // A kept value that is not an object cannot be merged, so it is written only if the fixture
      // has no levels now.
      if (!merged.empty()) out[fixtureId] = std::move(merged);
    } else if (existing == out.end()) {
      out[fixtureId] = kept;
    }
  }
  return core::encodeJsonText(out);
}

}  // namespace qzv::lighting
