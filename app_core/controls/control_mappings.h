// Bindings of application actions to footswitch keys and MIDI messages, each stored as one
// element of a JSON list in a preference ("footswitch_mappings_json", "midi_mappings_json").
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "commands/commands.h"
#include "controls/midi/midi_message.h"
#include "core/enum_list.h"

namespace qzv::controls {

#define QZV_FOOTSWITCH_TRIGGER(X) X(single, "single") X(doubleTap, "doubleTap") X(longHold, "longHold")
enum class FootswitchTrigger { QZV_FOOTSWITCH_TRIGGER(QZV_ENUM_MEMBER) };
#define QZV_MIDI_MAPPING_DIRECTION(X) X(inbound, "inbound") X(outbound, "outbound")
enum class MidiMappingDirection { QZV_MIDI_MAPPING_DIRECTION(QZV_ENUM_MEMBER) };
// Application events that outbound mappings answer.
#define QZV_MIDI_APP_EVENT(X)                                                                         \
  X(songSelected, "songSelected") X(playbackStarted, "playbackStarted") X(playbackStopped, "playbackStopped") \
  X(setlistEntryChanged, "setlistEntryChanged")
enum class MidiAppEvent { QZV_MIDI_APP_EVENT(QZV_ENUM_MEMBER) };

}  // namespace qzv::controls

namespace qzv::core {

QZV_ENUM_NAMES(controls::FootswitchTrigger, "FootswitchTrigger", QZV_FOOTSWITCH_TRIGGER)
QZV_ENUM_NAMES(controls::MidiMappingDirection, "MidiMappingDirection", QZV_MIDI_MAPPING_DIRECTION)
QZV_ENUM_NAMES(controls::MidiAppEvent, "MidiAppEvent", QZV_MIDI_APP_EVENT)

}  // namespace qzv::core

#undef QZV_FOOTSWITCH_TRIGGER
#undef QZV_MIDI_MAPPING_DIRECTION
#undef QZV_MIDI_APP_EVENT

namespace qzv::controls {

struct FootswitchMapping {
  std::string id;
  // The code of the physical key as keyboard input reports it.
  std::int64_t physicalKeyId = 0;
  // The key's printable label, empty when it has none.
  std::string logicalKeyLabel;
  bool ctrl = false, shift = false, alt = false, meta = false;
  FootswitchTrigger trigger = FootswitchTrigger::single;
  commands::CommandId action = commands::CommandId::playPause;

  bool operator==(const FootswitchMapping&) const = default;

  // None when "id", "physicalKeyId" or "action" is missing or unusable, or a field has the wrong type.
  static std::optional<FootswitchMapping> fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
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
  std::optional<commands::CommandId> action;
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
// The list once the stored mappings have loaded: the ones added before the load stay first, then the
// stored ones with other ids, so that neither an early edit nor a stored mapping is lost.
template <class M>
std::vector<M> mergeLoadedMappings(std::vector<M> current, std::vector<M> stored) {
  for (auto& m : stored) {
    if (std::none_of(current.begin(), current.end(), [&](const M& x) { return x.id == m.id; })) {
      current.push_back(std::move(m));
    }
  }
  return current;
}

// Moves the item at `from` so that it lands before the item that was at `to` (the position counted
// before the item is taken out): inserted at `to` - 1 when `from` < `to`, else at `to`, clamped.
template <class T>
void reorderList(std::vector<T>& list, int from, int to) {
  if (from < 0 || from >= static_cast<int>(list.size())) return;
  T item = std::move(list[static_cast<std::size_t>(from)]);
  list.erase(list.begin() + from);
  const int at = std::clamp(from < to ? to - 1 : to, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + at, std::move(item));
}

// The same among the items for which `inGroup` holds (positions counted within the group); the
// other items keep their places.
template <class T, class Pred>
void reorderWithinGroup(std::vector<T>& list, Pred inGroup, int from, int to) {
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (inGroup(list[i])) places.push_back(i);
  }
  const int count = static_cast<int>(places.size());
  if (from < 0 || from >= count) return;
  std::vector<T> group;
  for (auto i : places) group.push_back(list[i]);
  T item = std::move(group[static_cast<std::size_t>(from)]);
  group.erase(group.begin() + from);
  const int at = std::clamp(from < to ? to - 1 : to, 0, count - 1);
  group.insert(group.begin() + at, std::move(item));
  for (std::size_t k = 0; k < places.size(); ++k) list[places[k]] = std::move(group[k]);
}

// Answers the first value of the footswitch and MIDI feature toggles from these older settings.
void registerFeatureProbes();

}  // namespace qzv::controls
