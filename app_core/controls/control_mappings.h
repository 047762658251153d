// Bindings of application actions to footswitch keys and MIDI messages, each stored as one
// element of a JSON list in a preference ("footswitch_mappings_json", "midi_mappings_json").
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "controls/app_action.h"
#include "core/enums.h"

namespace qzv::controls {

enum class FootswitchTrigger { single, doubleTap, longHold };
enum class MidiMappingDirection { inbound, outbound };
enum class MidiMessageType { noteOff, noteOn, controlChange, programChange, clock, start, continueMsg, stop, other };
// Application events that outbound mappings answer.
enum class MidiAppEvent { songSelected, playbackStarted, playbackStopped, setlistEntryChanged };

}  // namespace qzv::controls

namespace qzv::core {

template <>
struct EnumNames<controls::FootswitchTrigger> {
  static constexpr std::string_view type = "FootswitchTrigger";
  static constexpr std::array<std::string_view, 3> names{"single", "doubleTap", "longHold"};
};
template <>
struct EnumNames<controls::MidiMappingDirection> {
  static constexpr std::string_view type = "MidiMappingDirection";
  static constexpr std::array<std::string_view, 2> names{"inbound", "outbound"};
};
template <>
struct EnumNames<controls::MidiMessageType> {
  static constexpr std::string_view type = "MidiMessageType";
  static constexpr std::array<std::string_view, 9> names{"noteOff", "noteOn", "controlChange", "programChange", "clock",
                                                         "start", "continueMsg", "stop", "other"};
};
template <>
struct EnumNames<controls::MidiAppEvent> {
  static constexpr std::string_view type = "MidiAppEvent";
  static constexpr std::array<std::string_view, 4> names{"songSelected", "playbackStarted", "playbackStopped",
                                                         "setlistEntryChanged"};
};

}  // namespace qzv::core

namespace qzv::controls {

struct FootswitchMapping {
  std::string id;
  // The code of the physical key as keyboard input reports it.
  std::int64_t physicalKeyId = 0;
  // The key's printable label, empty when it has none.
  std::string logicalKeyLabel;
  bool ctrl = false, shift = false, alt = false, meta = false;
  FootswitchTrigger trigger = FootswitchTrigger::single;
  AppAction action = AppAction::playPause;

  bool operator==(const FootswitchMapping&) const = default;

  // None when "id", "physicalKeyId" or "action" is missing or unusable, or a field has the wrong type.
  static std::optional<FootswitchMapping> fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
};

// A received MIDI message, as `MidiMapping::matches` sees it.
struct MidiMessage {
  MidiMessageType type = MidiMessageType::other;
  int channel = 1;
  int data1 = 0;
  int data2 = 0;
  std::optional<std::string> deviceId;
};

struct MidiMapping {
  std::string id;
  MidiMappingDirection direction = MidiMappingDirection::inbound;
  MidiMessageType messageType = MidiMessageType::noteOn;
  int channel = 1;
  // Note or controller number (program number for program changes).
  int data1 = 0;
  // Inbound: when set, the second data byte must equal it.
  std::optional<int> data2Match;
  // Outbound: the second data byte to send.
  int data2Value = 127;
  std::optional<AppAction> action;
  std::optional<MidiAppEvent> event;
  // Inbound: only messages from this device match; outbound: the device to send to.
  std::optional<std::string> deviceId;

  bool operator==(const MidiMapping&) const = default;

  // None when "id", "direction" or "messageType" is missing or unusable, or a field has the wrong type.
  static std::optional<MidiMapping> fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  // Whether this inbound mapping fires for `message`.
  bool matches(const MidiMessage& message) const;
};

template <class Mapping>
struct MappingSetup {
  bool enabled = false;
  std::vector<Mapping> mappings;
};

// The stored switch and mappings; anything unreadable gives an empty list (and is logged).
core::Task<MappingSetup<FootswitchMapping>> loadFootswitchMappings();
core::Task<MappingSetup<MidiMapping>> loadMidiMappings();
// True when the older switch is on or at least one mapping is stored.
core::Task<bool> footswitchMappingsInUse();
core::Task<bool> midiMappingsInUse();
// Answers the first value of the footswitch and MIDI feature toggles from these older settings.
void registerFeatureProbes();

}  // namespace qzv::controls
