// Footswitch and keyboard gestures, the key routing filter, the storm guard and the media keys.
#include "controls/footswitch.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "controls/control_actions.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "diagnostics/log.h"
#include "engine/method_channel.h"

namespace qzv::controls {

namespace {

// Turns key events into mapped actions. Events pass routeKeyEvent, which filters on a snapshot,
// and then onKeyEvent, which either captures a key for learning or starts or continues a gesture.
// A gesture belongs to one physical key and ends when its timer runs out or another key goes down;
// what it fires goes through the per-action debounce to the dispatch hook. Stored settings arrive
// asynchronously, so edits made before then are held in the state, merged by hydrate and written
// afterwards. The storm guard and the media-keys channel stand apart from the controller.
constexpr const char* kFootswitchChannel = "footswitch";

// A basic (or advanced) event that also goes to the footswitch channel's own lines.
void logBoth(bool basic, std::string_view message, const diagnostics::LogData& data = {}) {
  if (basic) {
    diagnostics::logBasic(kFootswitchChannel, message, data);
  } else {
    diagnostics::logAdvanced(kFootswitchChannel, message, data);
  }
  diagnostics::logToChannel(kFootswitchChannel, message, nullptr, data);
}

std::string hex(std::int64_t code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(code));
  return buf;
}

std::string actionName(const std::optional<FootswitchMapping>& m) {
  return m ? std::string(core::enumName(m->action)) : "-";
}

// Both sides must agree on all four modifiers, so a mapping without ctrl refuses the same key
// pressed with ctrl.
bool sameModifiers(const FootswitchMapping& m, const KeyDescriptor& k) {
  return m.ctrl == k.ctrl && m.shift == k.shift && m.alt == k.alt && m.meta == k.meta;
}

core::Task<void> persistFootswitchEnabled(bool value) {
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setBool("footswitch_enabled", value);
}

// The list is taken by value because the coroutine suspends at the store: its frame needs its own
// copy while the controller's list may change.
core::Task<void> persistFootswitchMappings(std::vector<FootswitchMapping> mappings) {
  // Starting from an explicit array makes an empty list serialise as [] instead of null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& m : mappings) list.push_back(m.toJson());
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString("footswitch_mappings_json", list.dump());
  diagnostics::logAdvanced(kFootswitchChannel, "mappings saved", {{"count", mappings.size()}});
}

}  // namespace

// Zero-padded to eight digits, so 0x70050 becomes "0x00070050"; longer codes are not cut.
std::string physicalKeyLabel(std::int64_t physicalKeyId) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(physicalKeyId));
  return buf;
}

KeyDescriptor KeyDescriptor::of(const FootswitchKeyEvent& e) {
  return {e.physicalKeyId, physicalKeyLabel(e.physicalKeyId), e.ctrl, e.shift, e.alt, e.meta};
}

std::shared_ptr<FootswitchController> FootswitchController::create(core::Container& c) {
  return std::make_shared<FootswitchController>(
      Hooks{loadFootswitchMappings, persistFootswitchEnabled, persistFootswitchMappings, dispatchControlAction},
      c.get<core::Clock>());
}

// The clock is kept by reference and must outlive the controller. Loading starts in the body, once
// every member has been constructed.
FootswitchController::FootswitchController(Hooks hooks, core::Clock& clock)
    : core::Notifier<FootswitchState>(FootswitchState{}), hooks_(std::move(hooks)), clock_(clock) {
  lifetime_.spawn(hydrate(), "FootswitchController.hydrate", kFootswitchChannel);
}

// The timer's callback captures `this`, so it must not fire once destruction has begun.
FootswitchController::~FootswitchController() { windowTimer_.cancel(); }

core::Task<void> FootswitchController::loaded() {
  if (!hydratedSignal_.isCompleted()) co_await hydratedSignal_.future();
}

// Merges the stored setup with whatever was changed while it was loading. An early switch change
// wins over the stored value; early mappings are combined with the stored ones. Without a load
// hook the defaults count as the stored values.
core::Task<void> FootswitchController::hydrate() {
  MappingSetup<FootswitchMapping> stored;
  if (hooks_.load) stored = co_await hooks_.load();
  // Set before saveMappings is called below, which returns without writing while this is false.
  hydrated_ = true;
  const bool enabled = enabledChangedBeforeHydrate_ ? state().enabled : stored.enabled;
  // Read before the merge, since afterwards the list also holds the stored mappings and no longer
  // tells whether anything was added early.
  const bool addedEarly = !state().mappings.empty();
  auto mappings = mergeLoadedMappings(state().mappings, std::move(stored.mappings));
  update([&](FootswitchState& s) {
    s.enabled = enabled;
    s.mappings = std::move(mappings);
  });
  diagnostics::logBasic(kFootswitchChannel, "hydrated", {{"enabled", enabled}});
  if (enabledChangedBeforeHydrate_ && hooks_.persistEnabled) {
    lifetime_.spawn(hooks_.persistEnabled(enabled), "persist footswitch switch", kFootswitchChannel);
  }
  if (addedEarly) saveMappings();
  // Completed last, so whoever waits in loaded() resumes with the merged state in place.
  hydratedSignal_.complete();
}

// Copies the state, lets the callback edit the copy and sets it as a whole. Fields that belong
// together should be changed in one call, so that no state with half of the change is ever
// published.
void FootswitchController::update(const std::function<void(FootswitchState&)>& change) {
  FootswitchState next = state();
  change(next);
  set(std::move(next));
}

// A pending learn counts even with no mappings, otherwise the first key could not reach the
// controller. The switch still has to be on.
bool FootswitchController::active() const {
  return state().enabled && (state().learnTarget || !state().mappings.empty());
}

void FootswitchController::setEnabled(bool value) {
  update([&](FootswitchState& s) { s.enabled = value; });
  if (!hydrated_) {
    // Only remembered here; hydrate then keeps this value over the stored one and writes it once.
    enabledChangedBeforeHydrate_ = true;
    return;
  }
  if (hooks_.persistEnabled) lifetime_.spawn(hooks_.persistEnabled(value), "persist footswitch switch", kFootswitchChannel);
}

// An empty value cancels learning. The target is part of the state only and is not persisted.
void FootswitchController::setLearnTarget(std::optional<std::string> id) {
  update([&](FootswitchState& s) { s.learnTarget = std::move(id); });
}

void FootswitchController::addMapping(FootswitchMapping mapping) {
  update([&](FootswitchState& s) { s.mappings.push_back(std::move(mapping)); });
  saveMappings();
}

void FootswitchController::updateMapping(const FootswitchMapping& mapping) {
  update([&](FootswitchState& s) {
    for (auto& m : s.mappings) {
      if (m.id == mapping.id) m = mapping;
    }
  });
  saveMappings();
}

void FootswitchController::removeMapping(const std::string& id) {
  update([&](FootswitchState& s) { std::erase_if(s.mappings, [&](const auto& m) { return m.id == id; }); });
  saveMappings();
}

void FootswitchController::reorderMappings(int from, int to) {
  update([&](FootswitchState& s) { reorderList(s.mappings, from, to); });
  saveMappings();
}

// Writes the whole list each time. Before loading has finished it does nothing, because the list
// would lack the stored mappings and overwrite them; hydrate saves early additions itself.
void FootswitchController::saveMappings() {
  if (!hydrated_ || !hooks_.persistMappings) return;
  lifetime_.spawn(hooks_.persistMappings(state().mappings), "persist footswitch mappings", kFootswitchChannel);
}

// A pure query: it ignores the event's phase and any learn target and leaves a running gesture
// untouched.
bool FootswitchController::matchesKeyEvent(const FootswitchKeyEvent& event) const {
  if (!state().enabled || state().mappings.empty()) return false;
  const auto key = KeyDescriptor::of(event);
  return std::any_of(state().mappings.begin(), state().mappings.end(), [&](const FootswitchMapping& m) {
    return m.physicalKeyId == event.physicalKeyId && sameModifiers(m, key);
  });
}

bool FootswitchController::onKeyEvent(const FootswitchKeyEvent& event) {
  if (event.phase != KeyPhase::down) {
    // An empty gestureKey_ equals no key, so this is false when no gesture runs.
    const bool sameKey = gestureKey_ == event.physicalKeyId;
    if (!active() && !sameKey) return false;
    logBoth(false, event.phase == KeyPhase::up ? "keyup" : "keyrepeat",
            {{"key", "?"}, {"physical", hex(event.physicalKeyId)}});
    // A key held down or released keeps its gesture open: the window counts from the key's last
    // event, not from its first press.
    if (sameKey) startWindow();
    return false;
  }
  if (!active()) return false;
  const KeyDescriptor key = KeyDescriptor::of(event);
  if (!state().learnTarget) {
    logBoth(false, "keydown",
            {{"key", key.label}, {"physical", hex(key.physicalKeyId)}, {"gesture", gestureKey_ == key.physicalKeyId}});
  } else {
    logBoth(true, "keydown",
            {{"key", key.label},
             {"physical", hex(key.physicalKeyId)},
             {"ctrl", key.ctrl},
             {"shift", key.shift},
             {"alt", key.alt},
             {"meta", key.meta}});
    const std::string target = *state().learnTarget;
    bool found = false;
    // The captured key, lastKey and the end of learning go into one state change. The mapping
    // keeps its trigger and action; only key, label and modifiers are replaced.
    update([&](FootswitchState& s) {
      for (auto& m : s.mappings) {
        if (m.id != target) continue;
        found = true;
        m.physicalKeyId = key.physicalKeyId;
        m.logicalKeyLabel = key.label;
        m.ctrl = key.ctrl;
        m.shift = key.shift;
        m.alt = key.alt;
        m.meta = key.meta;
      }
      s.lastKey = key;
      s.learnTarget.reset();
    });
    if (found) saveMappings();
    // Consumed even if the target mapping no longer exists, and the key starts no gesture.
    return true;
  }
  // Only the physical key is compared here. Modifiers pick the mappings at the gesture's start and
  // are not checked again for later presses.
  if (gestureKey_ == key.physicalKeyId) {
    countGesturePress();
    return true;
  }
  // The earlier key's action is decided and dispatched before the new key starts, which keeps
  // actions in the order of the presses. This happens even if the new key turns out to have no
  // mapping.
  if (gestureKey_) endGesture();
  return startGesture(key);
}

// Picks at most one mapping per trigger for this key and its modifiers and copies them, so edits
// to the list during the gesture do not alter its outcome. Returns false, leaving the key
// unconsumed, when nothing matches.
bool FootswitchController::startGesture(const KeyDescriptor& key) {
  std::optional<FootswitchMapping> single, doubleTap, hold;
  for (const auto& m : state().mappings) {
    if (m.physicalKeyId != key.physicalKeyId || !sameModifiers(m, key)) continue;
    auto& slot = m.trigger == FootswitchTrigger::single ? single : m.trigger == FootswitchTrigger::doubleTap ? doubleTap : hold;
    // The first match in list order wins, so the order of the mappings matters when two share key,
    // modifiers and trigger.
    if (!slot) slot = m;
  }
  if (!single && !doubleTap && !hold) return false;
  gestureKey_ = key.physicalKeyId;
  pressCount_ = 1;
  fired_ = false;
  holdFired_ = false;
  singleMapping_ = single;
  doubleMapping_ = doubleTap;
  holdMapping_ = hold;
  update([&](FootswitchState& s) { s.lastKey = key; });
  logBoth(false, "gesture start",
          {{"single", actionName(single)}, {"double", actionName(doubleTap)}, {"long", actionName(hold)}});
  // With nothing to tell apart, the single action need not wait for the window. `single` is set
  // here, since the check above ruled out all three being empty.
  if (!doubleTap && !hold) {
    fired_ = true;
    logBoth(true, "single fire (no double or hold mapping)", {{"action", actionName(single)}});
    fire(*single, FootswitchTrigger::single);
  }
  // Started even after an immediate fire: the gesture stays open and absorbs further presses of
  // the key until it has been quiet for the window.
  startWindow();
  return true;
}

void FootswitchController::startWindow() {
  windowTimer_.cancel();
  windowTimer_.start(holdFired_ ? kHoldWindow : kGestureWindow, [this] { endGesture(); }, clock_);
}

// After something has fired, further presses only extend the window. Otherwise the third press
// fires a hold mapping at once. Without a hold mapping presses keep counting, so five presses with
// a double mapping give one double at the end.
void FootswitchController::countGesturePress() {
  if (!fired_) {
    ++pressCount_;
    if (pressCount_ > 2 && holdMapping_) {
      fired_ = true;
      holdFired_ = true;
      logBoth(true, "hold fire", {{"action", actionName(holdMapping_)}});
      fire(*holdMapping_, FootswitchTrigger::longHold);
    }
  }
  startWindow();
}

// Decides by press count if nothing has fired yet. With two or more presses the double comes
// first, then the hold, then the single. One press of a key that has only double and hold mappings
// fires nothing.
void FootswitchController::endGesture() {
  windowTimer_.cancel();
  if (!gestureKey_) return;
  if (!fired_) {
    logBoth(false, "gesture end", {{"events", pressCount_}});
    if (pressCount_ > 1 && doubleMapping_) {
      logBoth(true, "double fire", {{"action", actionName(doubleMapping_)}, {"events", pressCount_}});
      fire(*doubleMapping_, FootswitchTrigger::doubleTap);
    } else if (pressCount_ > 1 && holdMapping_) {
      logBoth(true, "hold fire (short)", {{"action", actionName(holdMapping_)}});
      fire(*holdMapping_, FootswitchTrigger::longHold);
    } else if (singleMapping_) {
      logBoth(true, "single fire (gesture end)", {{"action", actionName(singleMapping_)}});
      fire(*singleMapping_, FootswitchTrigger::single);
    } else {
      logBoth(false, "gesture ended with no actionable trigger", {{"events", pressCount_}});
    }
  }
  // Cleared only after firing, because fire receives a reference into these optionals.
  gestureKey_.reset();
  pressCount_ = 0;
  fired_ = false;
  holdFired_ = false;
  singleMapping_.reset();
  doubleMapping_.reset();
  holdMapping_.reset();
}

// The debounce is kept per action, not per key, so two pedals mapped to the same action share it.
// A dropped request does not renew the time: after a dispatch at 0 ms, one at 50 ms is dropped and
// one at 90 ms passes.
void FootswitchController::fire(const FootswitchMapping& mapping, FootswitchTrigger trigger) {
  const auto action = mapping.action;
  const auto now = clock_.now();
  if (auto it = lastDispatchAt_.find(action); it != lastDispatchAt_.end() && now - it->second < kFootswitchDebounce) {
    logBoth(false, "debounced", {{"action", std::string(core::enumName(action))}});
    return;
  }
  logBoth(true, "dispatch",
          {{"action", std::string(core::enumName(action))}, {"trigger", std::string(core::enumName(trigger))}});
  lastDispatchAt_[action] = now;
  update([&](FootswitchState& s) {
    s.lastAction = action;
    s.lastTrigger = trigger;
  });
  if (hooks_.dispatch) hooks_.dispatch(action);
}

// Counts in windows that restart with the first event more than 2000 ms after the last start, not
// in a sliding window.
void KeyEventStormGuard::record(std::int64_t nowMs, const std::function<std::string()>& pressedNames) {
  if (nowMs - windowStart_ > 2000) {
    windowStart_ = nowMs;
    count_ = 0;
  }
  ++count_;
  // Tested only at the 100th event, so a window reports at most once. If that event falls within
  // 10 s of the last report, the rest of the window stays silent. The names are collected only
  // when a line is logged.
  if (count_ != 100 || nowMs - lastReport_ < 10000) return;
  lastReport_ = nowMs;
  diagnostics::logBasic("keyboard", "key event storm",
                        {{"events_in_window", 100}, {"window_ms", 2000}, {"pressed", pressedNames ? pressedNames() : ""}});
}

// A copy of the moment: it must be taken again after the mappings, the switch or the learn target
// change.
KeyRouterSnapshot keyRouterSnapshot(const FootswitchController& controller, bool featureEnabled, bool theaterMode) {
  KeyRouterSnapshot s;
  s.featureEnabled = featureEnabled;
  s.theaterMode = theaterMode;
  s.active = controller.active();
  s.learning = controller.state().learnTarget.has_value();
  for (const auto& m : controller.state().mappings) s.mappedKeys.insert(m.physicalKeyId);
  return s;
}

bool routeKeyEvent(FootswitchController& controller, const KeyRouterSnapshot& snapshot, const FootswitchKeyEvent& event,
                   bool textInputFocused) {
  if (!snapshot.featureEnabled || !snapshot.active) return false;
  // Learning lets every key through, as the key to capture is not mapped yet. Modifiers are not
  // looked at here; the controller checks them.
  if (!snapshot.learning && !snapshot.mappedKeys.count(event.physicalKeyId)) return false;
  // This holds for learning too: outside theater mode a focused text field keeps the key.
  if (textInputFocused && !snapshot.theaterMode) return false;
  return controller.onKeyEvent(event);
}

namespace {

// The current owner per channel name. The shared pointer held here keeps the callback alive while
// it is registered.
struct MediaKeysOwners {
  std::map<std::string, MediaKeysHandler> owners;
};

}  // namespace

void registerMediaKeysChannel(engine::BinaryMessenger& messenger, const MediaKeysHandler& handler) {
  core::Container::global().get<MediaKeysOwners>().owners[kMediaKeysChannel] = handler;
  // The channel gets only a weak reference, so a replaced or removed owner is not kept alive by
  // it.
  engine::MethodChannel(messenger, kMediaKeysChannel)
      .setMethodCallHandler([weak = std::weak_ptr<std::function<void()>>(handler)](const engine::MethodCall& call,
                                                                                   engine::MethodResponder responder) {
        if (call.method == "playPause") {
          if (auto h = weak.lock(); h && *h) (*h)();
        }
        // Every method is answered with success, also unknown ones and a playPause whose owner has
        // gone.
        responder.success();
      });
}

void unregisterMediaKeysChannel(engine::BinaryMessenger& messenger, const MediaKeysHandler& handler) {
  auto& owners = core::Container::global().get<MediaKeysOwners>().owners;
  const auto it = owners.find(kMediaKeysChannel);
  // Compared by pointer identity, so an owner that was replaced cannot remove its successor's
  // handler.
  if (it == owners.end() || it->second != handler) return;
  owners.erase(it);
  engine::MethodChannel(messenger, kMediaKeysChannel).setMethodCallHandler({});
}

}  // namespace qzv::controls
