// The lighting library's records: fixtures with their channel maps, scenes with their levels and
// chases with their steps, built from the rows of the three lighting tables. Reading never fails:
// whatever a document holds that this build cannot read is kept in the record and written back
// unchanged, and a document of a shape this build cannot read at all marks the record (its
// document is then left as it is) and is reported once per column and process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/tolerant_json.h"
#include "database/rows.h"

namespace qzv::lighting {

enum class DmxChannelRole {
  red,
  green,
  blue,
  white,
  amber,
  uv,
  dimmer,
  strobe,
  pan,
  tilt,
  zoom,
  iris,
  colorWheel,
  gobo,
  effect,
  generic,
};
inline constexpr int kDmxChannelRoleCount = 16;

// The role's JSON name: the member name, "color_wheel" for colorWheel.
std::string_view jsonName(DmxChannelRole role);
// Exact, case-sensitive match of a JSON name; anything else, and none, gives generic.
DmxChannelRole parseDmxChannelRole(const std::optional<std::string>& text);

struct DmxChannel {
  std::int64_t offset = 0;  // from 0, relative to the fixture's base address
  DmxChannelRole role = DmxChannelRole::generic;
  std::optional<std::string> label;
  int defaultLevel = 0;  // 0..255, the level the channel gets in a new scene
  core::UnknownJsonKeys extraKeys;
  core::UnreadJsonValues unreadValues;

  static DmxChannel fromJson(const core::Json& object);
  core::Json toJson() const;
  // The offset never changes; clearLabel removes the label and its kept stored value.
  DmxChannel copyWith(std::optional<DmxChannelRole> role = std::nullopt,
                      std::optional<std::string> label = std::nullopt, std::optional<int> defaultLevel = std::nullopt,
                      bool clearLabel = false, std::optional<core::UnreadJsonValues> unreadValues = std::nullopt) const;
};

struct DmxFixture {
  std::string id;
  std::string name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::int64_t universe = 1;
  std::int64_t baseAddress = 1;
  std::int64_t channelCount = 0;
  std::vector<DmxChannel> channels;
  std::optional<std::string> notes;
  std::vector<core::Json> unreadableChannelItems;
  bool channelMapUnreadable = false;
};

struct DmxScene {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::int64_t> fadeInMs;
  // Fixture id -> channel offset -> level 1..255; a channel without an entry is at 0.
  std::map<std::string, std::map<std::int64_t, int>> values;
  // Fixture id -> the kept part of its stored entry.
  std::map<std::string, core::Json> unreadableValues;
  bool valuesUnreadable = false;
  // Stored levels that are not whole numbers 1..255 (300, 12.5): fixture id -> offset -> the
  // level read from it and the stored number, written back while the level is unchanged.
  std::map<std::string, std::map<std::int64_t, std::pair<int, core::Json>>> storedLevels;
};

struct DmxChaseStep {
  std::string sceneId;  // empty when missing
  std::optional<std::int64_t> stepMs;
  std::optional<std::int64_t> fadeMs;
  core::UnknownJsonKeys extraKeys;
  core::UnreadJsonValues unreadValues;

  static DmxChaseStep fromJson(const core::Json& object);
  core::Json toJson() const;
  DmxChaseStep copyWith(std::optional<std::string> sceneId = std::nullopt,
                        std::optional<std::int64_t> stepMs = std::nullopt,
                        std::optional<std::int64_t> fadeMs = std::nullopt, bool clearStepMs = false,
                        bool clearFadeMs = false,
                        std::optional<core::UnreadJsonValues> unreadValues = std::nullopt) const;
};

struct DmxChase {
  std::string id;
  std::string name;
  std::vector<core::Json> unreadableStepItems;
  bool stepsUnreadable = false;
  std::int64_t stepTimeMs = 0;
  bool loop = true;
  std::vector<DmxChaseStep> steps;
};

// The shape keys of the three documents.
inline constexpr std::string_view kChannelMapShape = "dmx_fixtures.channel_map_json";
inline constexpr std::string_view kSceneValuesShape = "dmx_scenes.values_json";
inline constexpr std::string_view kChaseStepsShape = "dmx_chases.steps_json";

// Returns `unreadable`; when set, adds the key to the registry of unreadable shapes and logs one
// warning the first time the key is added in this process.
bool noteUnreadableDmxShape(std::string_view columnKey, bool unreadable);

DmxFixture fixtureFromRow(const database::DmxFixtureRow& row);
DmxScene sceneFromRow(const database::DmxSceneRow& row);
DmxChase chaseFromRow(const database::DmxChaseRow& row);

// The documents' texts: the channel objects (or steps) in order followed by the kept items.
std::string encodeChannelMap(const std::vector<DmxChannel>& channels, const std::vector<core::Json>& keptItems);
std::string encodeChaseSteps(const std::vector<DmxChaseStep>& steps, const std::vector<core::Json>& keptItems);
// The scene's levels (levels 0 left out, fixtures without a level above 0 left out; a level is
// clamped to 255; a level still equal to what a stored number read as writes that number), then
// each kept entry: merged into the fixture's written object (written levels win) when both are
// objects, else written only when the fixture wrote nothing.
std::string encodeSceneValues(const DmxScene& scene);

}  // namespace qzv::lighting
