// Foot pedals that present themselves as keyboards, and ordinary keys, turned into application
// actions: the controller that recognises gestures (a single press, a double tap, a long hold on
// the third press) within a short window per key and dispatches the mapped action, its learn mode,
// the routing filter the shell's window calls first for every key event, a guard that logs key
// storms, and the media-keys method channel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controls/control_mappings.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}
namespace qzv::engine {
class BinaryMessenger;
}

namespace qzv::controls {

enum class KeyPhase { down, repeat, up };

// One key event as the platform delivers it: the physical key (a USB HID usage code) and the
// modifiers held at the time (left or right).
struct FootswitchKeyEvent {
  std::int64_t physicalKeyId = 0;
  KeyPhase phase = KeyPhase::down;
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// One key-down as the controller sees it; `label` is "0x" and the code in eight hexadecimal digits.
struct KeyDescriptor {
  std::int64_t physicalKeyId = 0;
  std::string label;
  bool ctrl = false, shift = false, alt = false, meta = false;
  bool operator==(const KeyDescriptor&) const = default;
  static KeyDescriptor of(const FootswitchKeyEvent& event);
};

// "0x" and the code in lower-case hexadecimal, at least eight digits.
std::string physicalKeyLabel(std::int64_t physicalKeyId);

struct FootswitchState {
  bool enabled = false;
  std::vector<FootswitchMapping> mappings;
  std::optional<std::string> learnTarget;
  std::optional<KeyDescriptor> lastKey;
  std::optional<commands::CommandId> lastAction;
  std::optional<FootswitchTrigger> lastTrigger;
  bool operator==(const FootswitchState&) const = default;
};

inline constexpr core::Clock::Duration kGestureWindow{600};
inline constexpr core::Clock::Duration kHoldWindow{3000};
inline constexpr core::Clock::Duration kFootswitchDebounce{80};

class FootswitchController : public core::Notifier<FootswitchState> {
 public:
  // `persist` writes what changed once the stored values are loaded; `dispatch` performs an action.
  struct Hooks {
    std::function<core::Task<MappingSetup<FootswitchMapping>>()> load;
    std::function<core::Task<void>(bool)> persistEnabled;
    std::function<core::Task<void>(std::vector<FootswitchMapping>)> persistMappings;
    std::function<void(commands::CommandId)> dispatch;
  };
  // The process's controller: the preference store and `dispatchControlAction`.
  static std::shared_ptr<FootswitchController> create(core::Container&);
  FootswitchController(Hooks hooks, core::Clock& clock);
  ~FootswitchController() override;

  bool hydrated() const { return hydrated_; }
  // Waits for the stored values (started by the constructor).
  core::Task<void> loaded();
  // Enabled, and a learn pending or a mapping present.
  bool active() const;

  // True when the event was consumed. Key-up and key-repeat events never are.
  bool onKeyEvent(const FootswitchKeyEvent& event);
  // Whether a mapping takes this key with exactly the modifiers held now (while enabled).
  bool matchesKeyEvent(const FootswitchKeyEvent& event) const;

  void setEnabled(bool value);
  void setLearnTarget(std::optional<std::string> id);
  void addMapping(FootswitchMapping mapping);
  void updateMapping(const FootswitchMapping& mapping);
  void removeMapping(const std::string& id);
  void reorderMappings(int from, int to);

 private:
  core::Task<void> hydrate();
  void saveMappings();
  void startWindow();
  void countGesturePress();
  bool startGesture(const KeyDescriptor& key);
  void endGesture();
  void fire(const FootswitchMapping& mapping, FootswitchTrigger trigger);
  void update(const std::function<void(FootswitchState&)>& change);

  Hooks hooks_;
  core::Clock& clock_;
  bool hydrated_ = false;
  bool enabledChangedBeforeHydrate_ = false;
  core::Completer<void> hydratedSignal_;
  // The gesture in progress.
  std::optional<std::int64_t> gestureKey_;
  int pressCount_ = 0;
  bool fired_ = false;
  bool holdFired_ = false;
  std::optional<FootswitchMapping> singleMapping_, doubleMapping_, holdMapping_;
  core::Timer windowTimer_;
  std::map<commands::CommandId, core::Clock::TimePoint> lastDispatchAt_;
  core::Lifetime lifetime_;
};

// Logs one line when 100 key events arrive within 2 s, at most once in 10 s. Never drops events.
class KeyEventStormGuard {
 public:
  void record(std::int64_t nowMs, const std::function<std::string()>& pressedNames);

 private:
  std::int64_t windowStart_ = 0;
  int count_ = 0;
  std::int64_t lastReport_ = std::numeric_limits<std::int64_t>::min() / 2;
};

// What the key router reads of the application for the footswitch.
struct KeyRouterSnapshot {
  bool featureEnabled = false;
  bool theaterMode = false;
  bool active = false;
  bool learning = false;
  std::set<std::int64_t> mappedKeys;
  bool operator==(const KeyRouterSnapshot&) const = default;
};
KeyRouterSnapshot keyRouterSnapshot(const FootswitchController& controller, bool featureEnabled, bool theaterMode);

// The application-wide first step of key handling: true when the footswitch consumed the event.
// Text fields keep their keys outside theater mode.
bool routeKeyEvent(FootswitchController& controller, const KeyRouterSnapshot& snapshot, const FootswitchKeyEvent& event,
                   bool textInputFocused);

// The media-keys channel: its one method "playPause" dispatches play/pause; a later registration
// replaces an earlier one, and only the current owner's unregistration removes the handler.
inline constexpr const char* kMediaKeysChannel = "tamberlokorvel/media_keys";
using MediaKeysHandler = std::shared_ptr<std::function<void()>>;
void registerMediaKeysChannel(engine::BinaryMessenger& messenger, const MediaKeysHandler& handler);
void unregisterMediaKeysChannel(engine::BinaryMessenger& messenger, const MediaKeysHandler& handler);

}  // namespace qzv::controls
