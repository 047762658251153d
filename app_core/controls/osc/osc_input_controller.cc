// OSC control: mappings, input matching, learn, events out and the remembered endpoints.
#include "controls/osc/osc_input_controller.h"

#include <nlohmann/json.hpp>

#include "controls/app_events.h"
#include "controls/control_actions.h"
#include "controls/control_mappings.h"
#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "core/preference_store.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::controls {

namespace {

constexpr const char* kOscInputChannel = "osc";
constexpr const char* kMappingsKey = "osc_mappings_json";
constexpr const char* kInputsKey = "osc_connected_inputs";
constexpr const char* kOutputsKey = "osc_connected_outputs";

// Set when the stored list could not be read: kept aside before the first write over it.
bool& storedListUnreadable() {
  struct Flag {
    bool value = false;
  };
  // The flag lives in the container instead of a static variable, so its lifetime is that of the
  // container.
  return core::Container::global().get<Flag>().value;
}

}  // namespace

// Reads the switch and the list separately: a list that cannot be read comes back empty while the
// switch keeps its stored value. A missing or empty list is an ordinary first start and does not
// set the unreadable flag.
core::Task<std::pair<bool, std::vector<OscMapping>>> loadOscMappings() {
  std::pair<bool, std::vector<OscMapping>> out{false, {}};
  auto store = co_await core::PreferenceStore::obtain();
  out.first = store->read<bool>("osc_control_enabled").value_or(false);
  const auto text = store->read<std::string>(kMappingsKey);
  if (!text || text->empty()) co_return out;
  try {
    const auto doc = core::decodeJsonText(*text);
    // Thrown so that text which is not JSON takes the same path as an entry that fails to parse:
    // flag set, list empty.
    if (!doc) throw std::invalid_argument("OSC mappings are not JSON");
    if (!doc->is_array()) co_return out;
    for (const auto& element : *doc) {
      if (!element.is_object()) continue;
      // An entry that yields no mapping, such as one with an unknown direction, is skipped alone.
      // An entry that throws, such as one whose `deviceId` is a number, abandons the whole list.
      if (auto m = OscMapping::fromJson(element)) out.second.push_back(std::move(*m));
    }
    diagnostics::logBasic(kOscInputChannel, "mappings loaded", {{"count", out.second.size()}});
  } catch (...) {
    storedListUnreadable() = true;
    // Entries read before the failure are dropped; with two good entries and a bad third the
    // result is empty, not two.
    out.second.clear();
    diagnostics::logBasic(kOscInputChannel, "mappings load failed",
                          {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  co_return out;
}

// Takes the list by value because the coroutine can suspend before writing it, and the caller's
// list may have changed by then.
core::Task<void> saveOscMappings(std::vector<OscMapping> mappings) {
  // This has to precede the write below, which replaces the text under the same key. The exchange
  // clears the flag before suspending, so a later save does not make the copy again.
  if (std::exchange(storedListUnreadable(), false)) co_await keepUnreadableDocument(kMappingsKey);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& m : mappings) list.push_back(m.toJson());
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString(kMappingsKey, list.dump());
  diagnostics::logAdvanced(kOscInputChannel, "mappings saved", {{"count", mappings.size()}});
}

core::Task<void> saveOscControlEnabled(bool value) {
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setBool("osc_control_enabled", value);
}

core::Task<std::pair<std::set<std::string>, std::set<std::string>>> loadOscConnectedEndpoints() {
  auto store = co_await core::PreferenceStore::obtain();
  const auto read = [&](const char* key) {
    // A key that was not stored reads as an empty list, and the set drops duplicate ids.
    const auto list = store->read<std::vector<std::string>>(key).value_or(std::vector<std::string>{});
    return std::set<std::string>(list.begin(), list.end());
  };
  co_return std::pair{read(kInputsKey), read(kOutputsKey)};
}

core::Task<void> saveOscConnectedEndpoints(std::set<std::string> inputs, std::set<std::string> outputs) {
  auto store = co_await core::PreferenceStore::obtain();
  // The pointers refer to the parameters, which live in the coroutine's own frame and so stay
  // valid across the awaits in the loop.
  for (const auto& [key, ids] : {std::pair{kInputsKey, &inputs}, std::pair{kOutputsKey, &outputs}}) {
    std::vector<std::string> sorted(ids->begin(), ids->end());
    // A set iterates in sorted order, so equal selections compare equal. A key not stored yet
    // differs even from an empty list, so an empty selection is still written the first time.
    if (store->read<std::vector<std::string>>(key) == sorted) continue;
    co_await store->setStringList(key, std::move(sorted));
  }
}

// Builds the program's controller on the shared transport, then hooks it to the settings and to
// app events. Hooking happens here and not in the constructor because the callbacks need a weak
// pointer, which exists once the shared pointer does.
std::shared_ptr<OscInputController> OscInputController::create(core::Container& c) {
  // The links are filled by position, so this order must follow the field order of
  // `OscControlLinks`.
  OscControlLinks links{loadOscMappings, saveOscMappings, saveOscControlEnabled, loadOscConnectedEndpoints,
                        dispatchControlAction};
  auto made = std::make_shared<OscInputController>(oscTransport(), std::move(links), c.get<core::Clock>());
  auto& settings = c.get<OscSettingsNotifier>();
  // The controller owns this connection through `watches_`; a strong pointer in the callback would
  // form a cycle and keep the controller alive for as long as the watch.
  made->watches_.push_back(settings.watch([weak = std::weak_ptr<OscInputController>(made)](const OscSettings& s) {
    if (auto self = weak.lock()) core::spawn(self->transport_.applySettings(s), "OscTransport.apply", kOscInputChannel);
  }));
  // Applies the settings as they stand now; the watch above serves later changes.
  core::spawn(made->transport_.applySettings(settings.state()), "OscTransport.apply", kOscInputChannel);
  made->watches_.push_back(c.get<AppEventWatcher>().events().connect(
      [weak = std::weak_ptr<OscInputController>(made)](AppEvent e) {
        // The cast goes by number, so `OscAppEvent` and `AppEvent` must give the same event the
        // same value. Reordering one enum alone would send the wrong messages.
        if (auto self = weak.lock()) self->emitEvent(static_cast<OscAppEvent>(e));
      }));
  return made;
}

OscInputController& oscInputController() { return core::Container::global().get<OscInputController>(); }

// Starts with the switch off and no mappings, and begins loading at once. `lifetime_` is declared
// last, so it is destroyed first, while the members its tasks use still exist.
OscInputController::OscInputController(OscTransport& transport, OscControlLinks links, core::Clock& clock)
    : core::Notifier<OscInputState>(OscInputState{}), transport_(transport), links_(std::move(links)), clock_(clock) {
  lifetime_.spawn(hydrate(), "OscInputController.hydrate", kOscInputChannel);
}

OscInputController::~OscInputController() {
  // The slot captures a plain `this` and a sigc::connection does not disconnect when destroyed, so
  // without this line the transport could call into a dead controller.
  subscription_.disconnect();
}

core::Task<void> OscInputController::loaded() {
  if (!hydratedSignal_.isCompleted()) co_await hydratedSignal_.future();
}

// Applies the change to a copy and publishes it with one `set`, so several fields change together.
// References and iterators into the old state must not be used after this call.
void OscInputController::replace(const std::function<void(OscInputState&)>& change) {
  OscInputState next = state();
  change(next);
  set(std::move(next));
}

// Merges the stored values with whatever was edited while they loaded, then saves what those edits
// left unsaved and applies the switch. After the load there is no further await, so no edit on the
// same thread can slip in between.
core::Task<void> OscInputController::hydrate() {
  std::pair<bool, std::vector<OscMapping>> stored;
  if (links_.load) stored = co_await links_.load();
  // Must be set before `save()` below, which does nothing while this is false.
  hydrated_ = true;
  // A switch set during loading beats the stored one: stored off and set on gives on.
  const bool enabled = enabledSetBeforeHydration_ ? state().enabled : stored.first;
  // Has to be read before the merge; afterwards the stored mappings would count as early additions
  // and cause a needless write.
  const bool addedEarly = !state().mappings.empty();
  auto mappings = mergeLoadedMappings(state().mappings, std::move(stored.second));
  replace([&](OscInputState& s) {
    s.enabled = enabled;
    s.mappings = std::move(mappings);
  });
  diagnostics::logBasic(kOscInputChannel, "hydrated", {{"enabled", enabled}});
  // `setEnabled` did not save a switch set before loading, so it is written here.
  if (enabledSetBeforeHydration_ && links_.saveEnabled) {
    lifetime_.spawn(links_.saveEnabled(enabled), "save OSC switch", kOscInputChannel);
  }
  if (addedEarly) save();
  applyEnabled();
  // Completed last, so whoever waits on `loaded()` finds the switch already applied. The ports may
  // still be on their way, since they are restored by a separate task.
  hydratedSignal_.complete();
}

void OscInputController::applyEnabled() {
  if (state().enabled) {
    transport_.setActive(true);
    // Remembers that this controller activated the transport. If the stored switch is off at
    // start, the flag is still false and the transport is left as it was.
    transportSwitchedOn_ = true;
    // Turning an enabled switch on again comes through here too; a second subscription would
    // handle each message twice.
    if (!subscription_.connected()) {
      subscription_ = transport_.messages().connect([this](const OscMessage& m) { onMessage(m); });
    }
    lifetime_.spawn(restorePorts(), "OSC restore ports", kOscInputChannel);
  } else {
    subscription_.disconnect();
    if (transportSwitchedOn_) transport_.setActive(false);
  }
}

core::Task<void> OscInputController::restorePorts() {
  if (!links_.loadConnectedEndpoints) co_return;
  const auto [inputs, outputs] = co_await links_.loadConnectedEndpoints();
  // The switch may have been turned off during the await above, in which case no port may be
  // opened.
  if (!state().enabled || (inputs.empty() && outputs.empty())) co_return;
  for (const auto& id : inputs) {
    // The remembered endpoints are bare ids, so the id doubles as the port's name. Ports already
    // enabled are left alone, which makes a repeated restore harmless.
    if (!transport_.enabledInputIds().count(id)) transport_.enableInput({id, id});
  }
  for (const auto& id : outputs) {
    if (!transport_.enabledOutputIds().count(id)) transport_.enableOutput({id, id});
  }
  diagnostics::logBasic(kOscInputChannel, "ports restored", {{"inputs", inputs.size()}, {"outputs", outputs.size()}});
}

// Before loading has finished, the value is just noted and shown in the state; `hydrate()` saves
// and applies it. Afterwards both happen here.
void OscInputController::setEnabled(bool value) {
  if (!hydrated_) enabledSetBeforeHydration_ = true;
  replace([&](OscInputState& s) {
    s.enabled = value;
    // Without this, a learn started earlier would survive the off period and the first message
    // after switching on would overwrite its mapping.
    if (!value) s.learnTarget.reset();
  });
  if (hydrated_ && links_.saveEnabled) lifetime_.spawn(links_.saveEnabled(value), "save OSC switch", kOscInputChannel);
  diagnostics::logBasic(kOscInputChannel, "enabled toggled", {{"value", value}});
  if (hydrated_) applyEnabled();
}

// Ignored while control is off; an empty id cancels learning. The id is not checked here, because
// `onMessage` handles one that no longer exists.
void OscInputController::setLearnTarget(std::optional<std::string> id) {
  if (!state().enabled) return;
  replace([&](OscInputState& s) { s.learnTarget = std::move(id); });
}

void OscInputController::save() {
  // Before loading, the state holds just the early edits, and writing them would replace the
  // stored list. `hydrate()` saves the merged list instead.
  if (!hydrated_ || !links_.saveMappings) return;
  lifetime_.spawn(links_.saveMappings(state().mappings), "save OSC mappings", kOscInputChannel);
}

void OscInputController::addMapping(OscMapping mapping) {
  replace([&](OscInputState& s) { s.mappings.push_back(std::move(mapping)); });
  save();
}

void OscInputController::updateMapping(const OscMapping& mapping) {
  replace([&](OscInputState& s) {
    for (auto& m : s.mappings) {
      if (m.id == mapping.id) m = mapping;
    }
  });
  save();
}

void OscInputController::removeMapping(const std::string& id) {
  replace([&](OscInputState& s) { std::erase_if(s.mappings, [&](const OscMapping& m) { return m.id == id; }); });
  save();
}

// Order matters beyond display: `onMessage` performs the first inbound mapping that matches.
void OscInputController::reorderMappings(OscMappingDirection direction, int from, int to) {
  replace([&](OscInputState& s) {
    reorderWithinGroup(s.mappings, [direction](const OscMapping& m) { return m.direction == direction; }, from, to);
  });
  save();
}

// Offers a message to three steps in turn: the learn target, the first blank inbound mapping, then
// matching. The first two consume the message, so one that sets up a mapping does not also perform
// an action.
void OscInputController::onMessage(const OscMessage& message) {
  if (!state().enabled) return;
  // `target` is a copy, so it remains usable after the state's own value is reset below.
  if (const auto target = state().learnTarget) {
    const auto it = std::find_if(state().mappings.begin(), state().mappings.end(),
                                 [&](const OscMapping& m) { return m.id == *target; });
    // The mapping was removed while learning. The message ends the learning and goes no further,
    // even if another mapping would match it.
    if (it == state().mappings.end()) {
      replace([&](OscInputState& s) {
        s.lastMessage = message;
        s.learnTarget.reset();
      });
      diagnostics::logAdvanced(kOscInputChannel, "learn target vanished", {{"mapping_id", *target}});
      return;
    }
    replace([&](OscInputState& s) {
      for (auto& m : s.mappings) {
        if (m.id != *target) continue;
        m.address = message.address;
        m.deviceId = message.deviceId;
      }
      s.lastMessage = message;
      s.learnTarget.reset();
    });
    save();
    diagnostics::logBasic(kOscInputChannel, "learn captured", {{"mapping_id", *target}, {"address", message.address}});
    return;
  }
  replace([&](OscInputState& s) { s.lastMessage = message; });
  // Taken after the `replace` above, which would have left it dangling. The later steps copy what
  // they need from it before they call `replace` again.
  const auto& list = state().mappings;
  // A blank mapping captures the message even when a filled one would match it.
  const auto blank = std::find_if(list.begin(), list.end(), [](const OscMapping& m) {
    return m.direction == OscMappingDirection::inbound && m.address.empty();
  });
  if (blank != list.end()) {
    const auto id = blank->id;
    replace([&](OscInputState& s) {
      for (auto& m : s.mappings) {
        if (m.id != id) continue;
        m.address = message.address;
        m.deviceId = message.deviceId;
        break;
      }
    });
    save();
    return;
  }
  const auto match = std::find_if(list.begin(), list.end(), [&](const OscMapping& m) { return oscMappingMatches(m, message); });
  // The first match decides even without an action: if "/x" is listed first without one and then
  // with stop, "/x" does nothing.
  if (match == list.end() || !match->action) {
    diagnostics::logAdvanced(kOscInputChannel, "rx unmapped", {{"address", message.address}});
    return;
  }
  const commands::CommandId action = *match->action;
  const std::string name(core::enumName(action));
  const auto now = clock_.now();
  // The window is kept per action, so two addresses mapped to the same action share it. The
  // comparison is strict: after a dispatch at 0 ms, a message at 30 ms is dropped and one at 50 ms
  // passes.
  if (auto it = lastDispatch_.find(action); it != lastDispatch_.end() && now - it->second < kOscDebounce) {
    diagnostics::logAdvanced(kOscInputChannel, "rx debounced", {{"address", message.address}, {"action", name}});
    return;
  }
  // Recorded for performed messages alone, so a steady stream still gets through about once per
  // window instead of being held off for good.
  lastDispatch_[action] = now;
  replace([&](OscInputState& s) { s.lastAction = action; });
  diagnostics::logBasic(kOscInputChannel, "dispatch", {{"address", message.address}, {"action", name}});
  if (links_.dispatch) links_.dispatch(action);
}

// Sends one message for each outbound mapping of the event. Each send is its own task, so this
// returns without waiting for the transport.
void OscInputController::emitEvent(OscAppEvent event) {
  if (!state().enabled) return;
  const auto sends = outboundFor(event, state().mappings);
  for (const auto& [target, message] : sends) {
    lifetime_.spawn(transport_.send(message, target), "OSC send", kOscInputChannel);
  }
  if (!sends.empty()) {
    diagnostics::logAdvanced(kOscInputChannel, "emit", {{"event", std::string(core::enumName(event))}, {"count", sends.size()}});
  }
}

}  // namespace qzv::controls
