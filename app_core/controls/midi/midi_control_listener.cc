// MIDI control: mappings, input matching, learn, events out and the remembered ports.
#include "controls/midi/midi_control_listener.h"

#include <nlohmann/json.hpp>

#include "controls/app_events.h"
#include "controls/control_actions.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "diagnostics/log.h"

namespace qzv::controls {

namespace {

constexpr const char* kMidiControlChannel = "midi";
constexpr const char* kInputNames = "midi_connected_input_names";
constexpr const char* kOutputNames = "midi_connected_output_names";

}  // namespace

MidiMapping learnedFrom(const MidiMapping& mapping, const MidiMessage& message) {
  MidiMapping m = mapping;
  m.messageType = message.type;
  m.channel = message.channel;
  m.data1 = message.data1;
  const bool note = message.type == MidiMessageType::noteOn || message.type == MidiMessageType::noteOff;
  m.data2Match = message.type == MidiMessageType::programChange || note ? std::nullopt : message.data2;
  m.deviceId = message.deviceId;
  return m;
}

MidiMessage buildMidiMessage(const MidiMapping& m) {
  if (m.direction == MidiMappingDirection::inbound) throw core::StateError("buildMessage called on inbound mapping");
  if (isRealtimeType(m.messageType)) return MidiMessage{m.messageType, 0, 0, std::nullopt, std::nullopt};
  return MidiMessage{m.messageType, m.channel, m.data1,
                     m.messageType == MidiMessageType::programChange ? std::nullopt : std::optional<int>(m.data2Value),
                     std::nullopt};
}

core::Task<void> saveMidiMappings(std::vector<MidiMapping> mappings) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& m : mappings) list.push_back(m.toJson());
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString("midi_mappings_json", list.dump());
  diagnostics::logAdvanced(kMidiControlChannel, "mappings saved", {{"count", mappings.size()}});
}

core::Task<void> saveMidiControlEnabled(bool value) {
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setBool("midi_control_enabled", value);
}

core::Task<std::pair<std::set<std::string>, std::set<std::string>>> loadRememberedMidiPorts() {
  auto store = co_await core::PreferenceStore::obtain();
  const auto read = [&](const char* key) {
    const auto list = store->read<std::vector<std::string>>(key).value_or(std::vector<std::string>{});
    return std::set<std::string>(list.begin(), list.end());
  };
  co_return std::pair{read(kInputNames), read(kOutputNames)};
}

core::Task<void> saveRememberedMidiPorts(std::set<std::string> inputs, std::set<std::string> outputs) {
  auto store = co_await core::PreferenceStore::obtain();
  for (const auto& [key, names] : {std::pair{kInputNames, &inputs}, std::pair{kOutputNames, &outputs}}) {
    std::vector<std::string> sorted(names->begin(), names->end());
    if (store->read<std::vector<std::string>>(key) == sorted) continue;
    co_await store->setStringList(key, std::move(sorted));
  }
}

std::shared_ptr<MidiControlListener> MidiControlListener::create(core::Container& c) {
  MidiControlLinks links{loadMidiMappings, saveMidiMappings, saveMidiControlEnabled, loadRememberedMidiPorts,
                         dispatchControlAction};
  auto made = std::make_shared<MidiControlListener>(c.get<MidiService>(), std::move(links), c.get<core::Clock>());
  made->watches_.push_back(c.get<AppEventWatcher>().events().connect(
      [weak = std::weak_ptr<MidiControlListener>(made)](AppEvent e) {
        if (auto self = weak.lock()) self->emitEvent(static_cast<MidiAppEvent>(e));
      }));
  return made;
}

MidiControlListener& midiControlListener() { return core::Container::global().get<MidiControlListener>(); }

MidiControlListener::MidiControlListener(MidiService& service, MidiControlLinks links, core::Clock& clock)
    : core::Notifier<MidiControlState>(MidiControlState{}), service_(service), links_(std::move(links)), clock_(clock) {
  lifetime_.spawn(hydrate(), "MidiControlListener.hydrate", kMidiControlChannel);
}

MidiControlListener::~MidiControlListener() {
  messages_.disconnect();
  setup_.disconnect();
}

core::Task<void> MidiControlListener::loaded() {
  if (!hydratedSignal_.isCompleted()) co_await hydratedSignal_.future();
}

void MidiControlListener::replace(const std::function<void(MidiControlState&)>& change) {
  MidiControlState next = state();
  change(next);
  set(std::move(next));
}

core::Task<void> MidiControlListener::hydrate() {
  MappingSetup<MidiMapping> stored;
  if (links_.load) stored = co_await links_.load();
  hydrated_ = true;
  const bool enabled = enabledSetBeforeHydration_ ? state().enabled : stored.enabled;
  const bool addedEarly = !state().mappings.empty();
  auto mappings = mergeLoadedMappings(state().mappings, std::move(stored.mappings));
  replace([&](MidiControlState& s) {
    s.enabled = enabled;
    s.mappings = std::move(mappings);
  });
  diagnostics::logBasic(kMidiControlChannel, "hydrated", {{"enabled", enabled}});
  if (enabledSetBeforeHydration_ && links_.saveEnabled) {
    lifetime_.spawn(links_.saveEnabled(enabled), "save MIDI switch", kMidiControlChannel);
  }
  if (addedEarly) persist();
  applyEnabled();
  hydratedSignal_.complete();
}

void MidiControlListener::setEnabled(bool value) {
  if (!hydrated_) enabledSetBeforeHydration_ = true;
  replace([&](MidiControlState& s) {
    s.enabled = value;
    if (!value) s.learnTarget.reset();
  });
  if (hydrated_ && links_.saveEnabled) lifetime_.spawn(links_.saveEnabled(value), "save MIDI switch", kMidiControlChannel);
  if (hydrated_) applyEnabled();
}

void MidiControlListener::applyEnabled() {
  if (state().enabled) {
    service_.setActive(true);
    serviceActivated_ = true;
    if (!messages_.connected()) messages_ = service_.messages().connect([this](const MidiMessage& m) { onMessage(m); });
    if (!setup_.connected()) {
      setup_ = service_.setupChanged().connect([this] { lifetime_.spawn(restorePorts(), "MIDI restore ports", kMidiControlChannel); });
    }
    lifetime_.spawn(restorePorts(), "MIDI restore ports", kMidiControlChannel);
  } else {
    messages_.disconnect();
    setup_.disconnect();
    if (serviceActivated_) service_.setActive(false);
  }
}

core::Task<void> MidiControlListener::restorePorts() {
  if (!links_.loadRememberedPorts) co_return;
  const auto [inputs, outputs] = co_await links_.loadRememberedPorts();
  if (!state().enabled || (inputs.empty() && outputs.empty())) co_return;
  int count = 0;
  for (const auto& port : service_.listInputs()) {
    if (inputs.count(port.name) && !service_.enabledInputIds().count(port.id) && service_.enableInput(port)) ++count;
  }
  for (const auto& port : service_.listOutputs()) {
    if (outputs.count(port.name) && !service_.enabledOutputIds().count(port.id) && service_.enableOutput(port)) ++count;
  }
  if (count > 0) diagnostics::logBasic(kMidiControlChannel, "ports restored", {{"count", count}});
}

void MidiControlListener::setLearnTarget(std::optional<std::string> id) {
  if (!state().enabled) return;
  replace([&](MidiControlState& s) { s.learnTarget = std::move(id); });
}

void MidiControlListener::persist() {
  if (!hydrated_ || !links_.saveMappings) return;
  lifetime_.spawn(links_.saveMappings(state().mappings), "save MIDI mappings", kMidiControlChannel);
}

void MidiControlListener::addMapping(MidiMapping mapping) {
  replace([&](MidiControlState& s) { s.mappings.push_back(std::move(mapping)); });
  persist();
}

void MidiControlListener::updateMapping(const MidiMapping& mapping) {
  replace([&](MidiControlState& s) {
    for (auto& m : s.mappings) {
      if (m.id == mapping.id) m = mapping;
    }
  });
  persist();
}

void MidiControlListener::removeMapping(const std::string& id) {
  replace([&](MidiControlState& s) { std::erase_if(s.mappings, [&](const MidiMapping& m) { return m.id == id; }); });
  persist();
}

void MidiControlListener::reorderMappings(MidiMappingDirection direction, int from, int to) {
  replace([&](MidiControlState& s) {
    reorderWithinGroup(s.mappings, [direction](const MidiMapping& m) { return m.direction == direction; }, from, to);
  });
  persist();
}

void MidiControlListener::onMessage(const MidiMessage& message) {
  if (!state().enabled) return;
  if (state().learnTarget && message.type != MidiMessageType::other) {
    const std::string target = *state().learnTarget;
    bool found = false;
    replace([&](MidiControlState& s) {
      for (auto& m : s.mappings) {
        if (m.id != target) continue;
        m = learnedFrom(m, message);
        found = true;
      }
      s.lastMessage = message;
      s.learnTarget.reset();
    });
    if (found) persist();
    return;
  }
  replace([&](MidiControlState& s) { s.lastMessage = message; });
  const auto& list = state().mappings;
  if (message.type != MidiMessageType::other) {
    const auto blank = std::find_if(list.begin(), list.end(), [](const MidiMapping& m) {
      return m.direction == MidiMappingDirection::inbound && m.messageType == MidiMessageType::other;
    });
    if (blank != list.end()) {
      const std::string id = blank->id;
      replace([&](MidiControlState& s) {
        for (auto& m : s.mappings) {
          if (m.id != id) continue;
          m = learnedFrom(m, message);
          break;
        }
      });
      persist();
      return;
    }
  }
  const auto match = std::find_if(list.begin(), list.end(), [&](const MidiMapping& m) { return m.matches(message); });
  if (match == list.end() || !match->action) return;
  const commands::CommandId action = *match->action;
  const auto now = clock_.now();
  if (auto it = lastDispatch_.find(action); it != lastDispatch_.end() && now - it->second < kMidiDebounce) return;
  lastDispatch_[action] = now;
  replace([&](MidiControlState& s) { s.lastAction = action; });
  if (links_.dispatch) links_.dispatch(action);
}

void MidiControlListener::emitEvent(MidiAppEvent event) {
  if (!state().enabled) return;
  for (const auto& m : state().mappings) {
    if (m.direction != MidiMappingDirection::outbound || m.event != event) continue;
    try {
      service_.send(buildMidiMessage(m), m.deviceId);
    } catch (...) {
      diagnostics::logBasic(kMidiControlChannel, "tx failed", {{"mapping_id", m.id}});
    }
  }
}

}  // namespace qzv::controls
