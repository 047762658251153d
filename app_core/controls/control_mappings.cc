// Bindings of application actions to footswitch keys and MIDI messages, each stored as one element
// of a JSON list in a preference ("footswitch_mappings_json", "midi_mappings_json").
#include "controls/control_mappings.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "core/preference_store.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "settings/persisted_flag.h"

namespace qzv::controls {

using core::enumFromName;
using core::enumName;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A field of the wrong type rejects the one mapping it is in.
struct WrongType {};

// Accepts any JSON number and cuts fractions toward zero, so 10.7 gives 10 and -10.7 gives -10.
// Callers check is_number() first, because reading a double from text or null throws.
std::int64_t integerPart(const json& v) {
  if (v.is_number_integer()) return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>()) : v.get<std::int64_t>();
  const double d = std::trunc(v.get<double>());
  // Casting a double outside the 64-bit range is undefined, so it is clamped first. The upper
  // bound sits a little below the largest integer because that value rounds up to 2^63 as a
  // double, which no longer fits. A stored 1e30 gives 9200000000000000000.
  return static_cast<std::int64_t>(
      std::clamp(d, static_cast<double>(std::numeric_limits<std::int64_t>::min()), 9.2e18));
}

// Narrows by clamping instead of wrapping: 3000000000 becomes 2147483647.
int smallInt(const json& v) {
  return static_cast<int>(std::clamp<std::int64_t>(integerPart(v), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Missing or null gives `fallback`; a present non-number is a wrong type.
std::optional<int> optionalInt(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // Thrown instead of returned, since an empty result already means that the field is absent.
  if (!it->is_number()) throw WrongType{};
  return smallInt(*it);
}

// A value of another type looks the same as a missing one here. Callers that must reject a wrong
// type, as for the key label and the device id, inspect the field themselves.
std::optional<std::string> text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An absent field and an unknown name both give none; the caller decides whether that rejects the
// mapping or only leaves the member empty.
template <class E>
std::optional<E> member(const json& object, const char* key) {
  auto name = text(object, key);
  return name ? enumFromName<E>(*name) : std::nullopt;
}

// A remote action by its stored name; any other command's name is none.
std::optional<commands::CommandId> remoteAction(const json& object, const char* key) {
  auto name = text(object, key);
  return name ? commands::remoteCommandNamed(*name) : std::nullopt;
}

// Strict on purpose of the format: the text "true" or the number 1 leaves a modifier off.
bool isTrue(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Reads the switch before the list, so a list that is absent, empty or not a JSON array still
// returns the stored switch. One bad element costs only itself; the others keep their stored
// order.
template <class Mapping>
core::Task<MappingSetup<Mapping>> loadMappings(const char* enabledKey, const char* listKey, const char* channel) {
  MappingSetup<Mapping> setup;
  try {
    std::shared_ptr<core::PreferenceStore> store = co_await core::PreferenceStore::obtain();
    setup.enabled = store->read<bool>(enabledKey).value_or(false);
    const auto text = store->read<std::string>(listKey);
    if (!text || text->empty()) co_return setup;
    const auto list = core::decodeJsonText(*text);
    if (!list || !list->is_array()) co_return setup;
    std::size_t rejected = 0;
    for (const auto& element : *list) {
      // Elements that are not objects are passed over without being counted as rejected.
      if (!element.is_object()) continue;
      if (auto mapping = Mapping::fromJson(element)) {
        setup.mappings.push_back(std::move(*mapping));
      } else {
        ++rejected;
      }
    }
    diagnostics::logBasic(channel, "mappings loaded", {{"count", setup.mappings.size()}, {"rejected", rejected}});
  } catch (...) {
    diagnostics::logBasic(channel, "mappings load failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    // Drops what was collected before the failure, so callers get a whole list or none. The switch
    // keeps its value if it had been read.
    setup.mappings.clear();
  }
  co_return setup;
}

}  // namespace

std::optional<FootswitchMapping> FootswitchMapping::fromJson(const json& object) {
  if (!object.is_object()) return std::nullopt;
  FootswitchMapping m;
  auto id = text(object, "id");
  auto action = remoteAction(object, "action");
  const auto key = object.find("physicalKeyId");
  // These three fields have no usable default, so lacking one rejects the whole mapping, including
  // an action name that is not a remote action.
  if (!id || !action || key == object.end() || !key->is_number()) return std::nullopt;
  m.id = std::move(*id);
  m.action = *action;
  m.physicalKeyId = integerPart(*key);
  // Missing or null leaves the label empty, but any other non-text value rejects the mapping.
  if (const auto label = object.find("logicalKeyLabel"); label != object.end() && !label->is_null()) {
    if (!label->is_string()) return std::nullopt;
    m.logicalKeyLabel = label->get<std::string>();
  }
  if (auto trigger = text(object, "trigger")) {
    // The three stored hold lengths fold into one trigger. The length is not kept, so writing the
    // mapping back gives "longHold".
    if (*trigger == "longHold2s" || *trigger == "longHold4s" || *trigger == "longHold8s") {
      m.trigger = FootswitchTrigger::longHold;  // older forms
    } else {
      // An unknown trigger falls back to a single press instead of losing the binding, unlike an
      // unknown action.
      m.trigger = enumFromName<FootswitchTrigger>(*trigger).value_or(FootswitchTrigger::single);
    }
  }
  m.ctrl = isTrue(object, "ctrl");
  m.shift = isTrue(object, "shift");
  m.alt = isTrue(object, "alt");
  m.meta = isTrue(object, "meta");
  return m;
}

// Leaves out modifiers that are off and a single trigger, which fromJson restores as defaults. The
// ordered object keeps the fields in the order written here.
ordered_json FootswitchMapping::toJson() const {
  ordered_json out = ordered_json::object();
  out["id"] = id;
  out["physicalKeyId"] = physicalKeyId;
  out["logicalKeyLabel"] = logicalKeyLabel;
  if (ctrl) out["ctrl"] = true;
  if (shift) out["shift"] = true;
  if (alt) out["alt"] = true;
  if (meta) out["meta"] = true;
  if (trigger != FootswitchTrigger::single) out["trigger"] = std::string(enumName(trigger));
  out["action"] = std::string(enumName(action));
  return out;
}

std::optional<MidiMapping> MidiMapping::fromJson(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = text(object, "id");
  auto direction = member<MidiMappingDirection>(object, "direction");
  auto type = member<MidiMessageType>(object, "messageType");
  if (!id || !direction || !type) return std::nullopt;
  MidiMapping m;
  m.id = std::move(*id);
  m.direction = *direction;
  m.messageType = *type;
  // Any wrong type among the four numbers rejects the mapping, even for message types whose
  // matching ignores them.
  try {
    m.channel = optionalInt(object, "channel").value_or(1);
    m.data1 = optionalInt(object, "data1").value_or(0);
    // Stays empty when absent, since a default number would restrict which messages match.
    m.data2Match = optionalInt(object, "data2Match");
    m.data2Value = optionalInt(object, "data2Value").value_or(127);
  } catch (const WrongType&) {
    return std::nullopt;
  }
  // Unlike for footswitches, an unknown action or event does not reject the mapping; it loads with
  // that member empty.
  m.action = remoteAction(object, "action");
  m.event = member<MidiAppEvent>(object, "event");
  if (const auto device = object.find("deviceId"); device != object.end() && !device->is_null()) {
    if (!device->is_string()) return std::nullopt;
    m.deviceId = device->get<std::string>();
  }
  return m;
}

// Optional members are written only when set, so reading the result back leaves them empty again.
ordered_json MidiMapping::toJson() const {
  ordered_json out = ordered_json::object();
  out["id"] = id;
  out["direction"] = std::string(enumName(direction));
  out["messageType"] = std::string(enumName(messageType));
  out["channel"] = channel;
  out["data1"] = data1;
  if (data2Match) out["data2Match"] = *data2Match;
  out["data2Value"] = data2Value;
  if (action) out["action"] = std::string(enumName(*action));
  if (event) out["event"] = std::string(enumName(*event));
  if (deviceId) out["deviceId"] = *deviceId;
  return out;
}

bool MidiMapping::matches(const MidiMessage& message) const {
  if (direction != MidiMappingDirection::inbound || message.type != messageType) return false;
  // A mapping bound to a device also refuses a message that names no device; an unbound mapping
  // takes messages from any.
  if (deviceId && message.deviceId != deviceId) return false;
  switch (messageType) {
    // For these types the channel and data bytes are ignored: a start mapping with channel 5 fires
    // for a start message on channel 1.
    case MidiMessageType::clock:
    case MidiMessageType::start:
    case MidiMessageType::continueMsg:
    case MidiMessageType::stop:
      return true;
    default:
      // A message without a second data byte never equals a set data2Match, so it fails the test
      // instead of passing it.
      return message.channel == channel && message.data1 == data1 && (!data2Match || message.data2 == *data2Match);
  }
}

// The coroutine holds only the pointers it is given, so the names passed must outlive its
// suspension, as string literals do.
core::Task<MappingSetup<FootswitchMapping>> loadFootswitchMappings() {
  return loadMappings<FootswitchMapping>("footswitch_enabled", "footswitch_mappings_json", "footswitch");
}

core::Task<MappingSetup<MidiMapping>> loadMidiMappings() {
  return loadMappings<MidiMapping>("midi_control_enabled", "midi_mappings_json", "midi");
}

// Counts only mappings that could be read: with the switch off, a list whose elements were all
// rejected answers false.
core::Task<bool> footswitchMappingsInUse() {
  auto setup = co_await loadFootswitchMappings();
  co_return setup.enabled || !setup.mappings.empty();
}

core::Task<bool> midiMappingsInUse() {
  auto setup = co_await loadMidiMappings();
  co_return setup.enabled || !setup.mappings.empty();
}

// Has to run before the two flags are first loaded, because the probes supply their first value.
// Each probe loads the older settings when called, not at registration.
void registerFeatureProbes() {
  auto& probes = core::Container::global().get<settings::PersistedFlags>().legacyProbes();
  probes.set(settings::flagkeys::kFootswitchEnabled, [] { return footswitchMappingsInUse(); });
  probes.set(settings::flagkeys::kMidiEnabled, [] { return midiMappingsInUse(); });
}

}  // namespace qzv::controls
