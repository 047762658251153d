// The device panels' port and endpoint selections.
#include "controls/port_selection.h"

#include <map>

#include "core/container.h"
#include "core/preference_store.h"
#include "diagnostics/log.h"

namespace qzv::controls {

namespace {

// The one pending write per key: a later write waits for the earlier one.
std::map<std::string, std::shared_ptr<core::Completer<void>>>& pendingWrites() {
  // A struct local to this function is a type that no other code can name, so the global
  // container's entry for it serves these writes alone. Calls of rememberInStoredSet from any
  // notifier therefore queue on the same map.
  struct Writes {
    std::map<std::string, std::shared_ptr<core::Completer<void>>> map;
  };
  return core::Container::global().get<Writes>().map;
}

// Builds a new selection from fresh port lists. A port is ticked if it is listed now and either
// was ticked before or is in the enabled ids. With a, b and c listed, a and x ticked before and c
// enabled, the result is a and c: x is no longer listed, so its tick goes too.
template <class Port>
PortSelection<Port> loadSelection(const PortSelection<Port>& previous, std::vector<Port> inputs, std::vector<Port> outputs,
                                   const std::set<std::string>& enabledInputs, const std::set<std::string>& enabledOutputs) {
  PortSelection<Port> s;
  const auto keep = [](const std::vector<Port>& listed, std::set<std::string> ids, const std::set<std::string>& more) {
    ids.insert(more.begin(), more.end());
    std::set<std::string> out;
    for (const auto& p : listed) {
      if (ids.count(p.id)) out.insert(p.id);
    }
    return out;
  };
  // Both keep() calls must come before the moves below, which take the ports out of the
  // parameters.
  s.connectedInputIds = keep(inputs, previous.connectedInputIds, enabledInputs);
  s.connectedOutputIds = keep(outputs, previous.connectedOutputIds, enabledOutputs);
  s.inputs = std::move(inputs);
  s.outputs = std::move(outputs);
  return s;
}

template <class Port>
PortSelectionState<Port> dataOf(PortSelection<Port> s) {
  return {SelectionPhase::data, std::move(s), {}};
}

// The selection with one port ticked or unticked.
template <class Port>
PortSelection<Port> withTick(PortSelection<Port> s, const std::string& id, bool output, bool ticked) {
  auto& connected = output ? s.connectedOutputIds : s.connectedInputIds;
  if (ticked) {
    connected.insert(id);
  } else {
    connected.erase(id);
  }
  return s;
}

// Disconnects every ticked port, inputs first, and gives the selection with none ticked.
template <class Port, class DisableInput, class DisableOutput>
PortSelection<Port> disconnectEvery(PortSelection<Port> s, DisableInput disableInput, DisableOutput disableOutput) {
  for (const auto& p : s.inputs) {
    if (s.connectedInputIds.count(p.id)) disableInput(p);
  }
  for (const auto& p : s.outputs) {
    if (s.connectedOutputIds.count(p.id)) disableOutput(p);
  }
  s.connectedInputIds.clear();
  s.connectedOutputIds.clear();
  return s;
}

}  // namespace

// Queues behind the last write of the same key, then reads, changes and writes the list. The
// arguments are taken by value because they must outlive the suspensions. The read has to follow
// the wait: two adds that both read the old list would each write it back with only their own
// value, and one would be lost.
core::Task<void> rememberInStoredSet(std::string key, std::string value, bool add) {
  auto& pending = pendingWrites();
  auto before = pending.count(key) ? pending[key] : nullptr;
  auto mine = std::make_shared<core::Completer<void>>();
  // Takes the tail of the queue before anything suspends, so the next caller waits for this write
  // and not for the one before it. With writes A, B and C started in turn, B waits for A and C
  // waits for B.
  pending[key] = mine;
  struct Done {
    std::shared_ptr<core::Completer<void>> c;
    std::string key;
    // Runs however the coroutine ends, also when the store throws, so a failed write does not
    // leave later ones waiting. The entry is erased only while it is still this write's own: once
    // B has queued behind A, the map holds B's completer and must keep it for C.
    ~Done() {
      c->complete();
      auto& p = pendingWrites();
      if (auto it = p.find(key); it != p.end() && it->second == c) p.erase(it);
    }
  } done{mine, key};
  if (before && !before->isCompleted()) {
    auto wait = before->future();
    co_await wait;
  }
  before.reset();
  auto store = co_await core::PreferenceStore::obtain();
  const auto stored = store->read<std::vector<std::string>>(key).value_or(std::vector<std::string>{});
  std::set<std::string> set(stored.begin(), stored.end());
  // True only if the set really changed. Adding c to a stored b, a, b writes a, b, c, while adding
  // a writes nothing and leaves the stored list as it is, duplicate included.
  const bool changed = add ? set.insert(value).second : set.erase(value) > 0;
  if (changed) co_await store->setStringList(key, std::vector<std::string>(set.begin(), set.end()));
}

// --- MIDI -------------------------------------------------------------------------------------

std::shared_ptr<MidiPortSelectionNotifier> MidiPortSelectionNotifier::create(core::Container& c) {
  return std::make_shared<MidiPortSelectionNotifier>(c.get<MidiControlListener>());
}

MidiPortSelectionNotifier::MidiPortSelectionNotifier(MidiControlListener& listener)
    : core::Notifier<PortSelectionState<MidiPort>>({}), listener_(listener), enabled_(listener.state().enabled) {
  // Acts only when the enabled flag flips; enabled_ holds the last value seen. Switching off
  // clears the connections and ticks but does not touch the stored names.
  watches_.push_back(listener_.watch([this](const MidiControlState& s) {
    if (s.enabled == enabled_) return;
    enabled_ = s.enabled;
    if (!enabled_) {
      lifetime_.spawn(disconnectAll(), "MIDI port selection", "midi");
      return;
    }
    // The listener switches the service on after telling its new state: list on the next turn.
    core::detail::postToMainLoop([alive = std::weak_ptr<int>(alive_), this] {
      // The notifier may be gone by the time the posted call runs. The weak pointer expires
      // together with alive_, so the refresh starts only while the object still exists.
      if (!alive.expired()) lifetime_.spawn(refresh(), "MIDI port selection", "midi");
    });
  }));
  watches_.push_back(listener_.service().setupChanged().connect(
      [this] { lifetime_.spawn(refresh(), "MIDI port selection", "midi"); }));
  lifetime_.spawn(refresh(), "MIDI port selection", "midi");
}

MidiPortSelectionNotifier::~MidiPortSelectionNotifier() {
}

core::Task<void> MidiPortSelectionNotifier::refresh() {
  if (!listener_.state().enabled) {
    set(dataOf(MidiPortSelection{}));
    co_return;
  }
  // A copy, since set() replaces the state it comes from. It carries the old ticks into the new
  // selection and is kept in the loading and error states, so a failed listing does not lose them
  // for the next refresh().
  const auto previous = state().selection;
  set({SelectionPhase::loading, previous, {}});
  auto& service = listener_.service();
  try {
    set(dataOf(loadSelection(previous, service.listInputs(), service.listOutputs(), service.enabledInputIds(),
                             service.enabledOutputIds())));
  } catch (const std::exception& e) {
    set({SelectionPhase::error, previous, e.what()});
  }
}

core::Task<void> MidiPortSelectionNotifier::toggleInput(MidiPort port) { return toggle(std::move(port), false); }
core::Task<void> MidiPortSelectionNotifier::toggleOutput(MidiPort port) { return toggle(std::move(port), true); }

// Connects or disconnects first, then stores the choice, then shows the tick. The port is a copy
// owned by the coroutine, because its id is still needed after the wait for the store.
core::Task<void> MidiPortSelectionNotifier::toggle(MidiPort port, bool output) {
  if (!listener_.state().enabled) co_return;
  auto s = state().selection;
  const bool was = (output ? s.connectedOutputIds : s.connectedInputIds).count(port.id) > 0;
  auto& service = listener_.service();
  if (!was) {
    // A device that could not be opened stays unticked and is not remembered.
    if (!(output ? service.enableOutput(port) : service.enableInput(port))) co_return;
  } else {
    output ? service.disableOutput(port) : service.disableInput(port);
  }
  co_await rememberInStoredSet(output ? "midi_connected_output_names" : "midi_connected_input_names", port.name, !was);
  set(dataOf(withTick(std::move(s), port.id, output, !was)));
}

core::Task<void> MidiPortSelectionNotifier::disconnectAll() {
  auto& service = listener_.service();
  set(dataOf(disconnectEvery(state().selection, [&](const MidiPort& p) { service.disableInput(p); },
                             [&](const MidiPort& p) { service.disableOutput(p); })));
  // Nothing here waits, but without this statement the function would be no coroutine and would
  // end without returning its Task.
  co_return;
}

void sendMidiPanicIfEnabled(MidiControlListener& listener) {
  if (listener.state().enabled) sendMidiPanic(listener.service());
}

// --- OSC --------------------------------------------------------------------------------------

std::shared_ptr<OscPortSelectionNotifier> OscPortSelectionNotifier::create(core::Container& c) {
  return std::make_shared<OscPortSelectionNotifier>(c.get<OscInputController>(), c.get<OscSettingsNotifier>());
}

OscPortSelectionNotifier::OscPortSelectionNotifier(OscInputController& controller, OscSettingsNotifier& settings)
    : core::Notifier<PortSelectionState<OscEndpoint>>({}), controller_(controller), enabled_(controller.state().enabled) {
  watches_.push_back(controller_.watch([this](const OscInputState& s) {
    if (s.enabled == enabled_) return;
    enabled_ = s.enabled;
    if (!enabled_) {
      lifetime_.spawn(disconnectAll(), "OSC port selection", "osc");
      return;
    }
    core::detail::postToMainLoop([alive = std::weak_ptr<int>(alive_), this] {
      if (!alive.expired()) lifetime_.spawn(refresh(), "OSC port selection", "osc");
    });
  }));
  watches_.push_back(controller_.transport().endpointsChanged().connect(
      [this] { lifetime_.spawn(refresh(), "OSC port selection", "osc"); }));
  watches_.push_back(settings.watch([this](const OscSettings&) { lifetime_.spawn(refresh(), "OSC port selection", "osc"); }));
  lifetime_.spawn(refresh(), "OSC port selection", "osc");
}

OscPortSelectionNotifier::~OscPortSelectionNotifier() {
}

// Sets only data states. There is no loading phase and no catch, so an exception from the
// transport leaves the last selection in place and ends the task.
core::Task<void> OscPortSelectionNotifier::refresh() {
  if (!controller_.state().enabled) {
    set(dataOf(OscPortSelection{}));
    co_return;
  }
  const auto previous = state().selection;
  auto& t = controller_.transport();
  set(dataOf(loadSelection(previous, t.listInputs(), t.listOutputs(), t.enabledInputIds(), t.enabledOutputIds())));
}

core::Task<void> OscPortSelectionNotifier::toggleInput(OscEndpoint e) { return toggle(std::move(e), false); }
core::Task<void> OscPortSelectionNotifier::toggleOutput(OscEndpoint e) { return toggle(std::move(e), true); }

core::Task<void> OscPortSelectionNotifier::toggle(OscEndpoint endpoint, bool output) {
  if (!controller_.state().enabled) co_return;
  auto s = state().selection;
  const bool was = (output ? s.connectedOutputIds : s.connectedInputIds).count(endpoint.id) > 0;
  auto& t = controller_.transport();
  if (was) {
    output ? t.disableOutput(endpoint) : t.disableInput(endpoint);
  } else {
    output ? t.enableOutput(endpoint) : t.enableInput(endpoint);
  }
  co_await rememberInStoredSet(output ? "osc_connected_outputs" : "osc_connected_inputs", endpoint.id, !was);
  set(dataOf(withTick(std::move(s), endpoint.id, output, !was)));
}

core::Task<void> OscPortSelectionNotifier::disconnectAll() {
  auto& t = controller_.transport();
  set(dataOf(disconnectEvery(state().selection, [&](const OscEndpoint& p) { t.disableInput(p); },
                             [&](const OscEndpoint& p) { t.disableOutput(p); })));
  co_return;
}

core::Task<void> sendOscPanic(OscInputController& controller) {
  if (!controller.state().enabled) co_return;
  diagnostics::logBasic("osc", "panic fired");
  // The last argument names no target, so the message is meant for the enabled outputs and not for
  // one chosen endpoint.
  co_await controller.transport().send(OscMessage{"/tamberlo/panic", {}, std::nullopt}, std::nullopt);
}

}  // namespace qzv::controls
