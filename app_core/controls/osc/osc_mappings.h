// OSC mappings: inbound ones turn a received address (from an endpoint, with a first-argument
// value) into an application action; outbound ones send a message when an application event
// happens. Their JSON form under "osc_mappings_json", the matching and the message building.
#pragma once

#include "core/enum_list.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "controls/osc/osc_packet.h"

namespace qzv::controls {

#define QZV_OSC_MAPPING_DIRECTION(X) X(inbound, "inbound") X(outbound, "outbound")
enum class OscMappingDirection { QZV_OSC_MAPPING_DIRECTION(QZV_ENUM_MEMBER) };
#define QZV_OSC_APP_EVENT(X)                                                                                          \
  X(songSelected, "songSelected") X(playbackStarted, "playbackStarted") X(playbackStopped, "playbackStopped")         \
  X(setlistEntryChanged, "setlistEntryChanged")
enum class OscAppEvent { QZV_OSC_APP_EVENT(QZV_ENUM_MEMBER) };

}  // namespace qzv::controls

namespace qzv::core {
QZV_ENUM_NAMES(controls::OscMappingDirection, "OscMappingDirection", QZV_OSC_MAPPING_DIRECTION)
QZV_ENUM_NAMES(controls::OscAppEvent, "OscAppEvent", QZV_OSC_APP_EVENT)
}  // namespace qzv::core
#undef QZV_OSC_MAPPING_DIRECTION
#undef QZV_OSC_APP_EVENT

namespace qzv::controls {

// One argument of an outbound message as the user typed it.
struct OscArgSpec {
  std::string type;
  std::string value;
  bool operator==(const OscArgSpec&) const = default;
};

struct OscMapping {
  std::string id;
  OscMappingDirection direction = OscMappingDirection::inbound;
  std::string address;
  std::optional<std::string> argMatch;
  std::vector<OscArgSpec> outboundArgs;
  std::optional<commands::CommandId> action;
  std::optional<OscAppEvent> event;
  // Inbound: the input endpoint the message must come from; outbound: the target to send to.
  std::optional<std::string> deviceId;
  bool operator==(const OscMapping&) const = default;

  // None when "id", "direction" or "address" is unusable; a "deviceId" that is not a text throws
  // core::FormatError-like std::invalid_argument (the whole list then fails to load).
  static std::optional<OscMapping> fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
};

OscArg buildOscArg(const OscArgSpec& spec);
// Throws core::StateError for an inbound mapping.
OscMessage buildOscMessage(const OscMapping& mapping);
bool oscMappingMatches(const OscMapping& mapping, const OscMessage& message);

// The outbound arguments as the mapping screen shows them ("i:1, T") and reads them back: pieces
// split at commas; a lone T, F, N or I; "type:value"; else an integer, a number or a text.
std::vector<OscArgSpec> parseOscArgSpecs(std::string_view text);
std::string oscArgSpecsText(const std::vector<OscArgSpec>& args);

// The (target or none, message) pairs of the outbound mappings of an event, in list order.
std::vector<std::pair<std::optional<std::string>, OscMessage>> outboundFor(OscAppEvent event,
                                                                           const std::vector<OscMapping>& mappings);

}  // namespace qzv::controls
