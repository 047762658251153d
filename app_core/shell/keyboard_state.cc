// The application's record of the keys that are down, kept in step with the engine's.
#include "shell/keyboard_state.h"

#include <optional>
#include <vector>

#include "core/container.h"
#include "engine/engine.h"
#include "engine/keys.h"
#include "shell/platform.h"

namespace qzv::shell {

KeyboardState& keyboardState() { return core::Container::global().get<KeyboardState>(); }

namespace {

// The engine's answer: physical key to logical key; none when the call failed or said nothing.
core::Task<std::optional<std::map<std::int64_t, std::int64_t>>> engineKeys() {
  engine::MethodChannel channel(appMessenger(), engine::kKeyboardChannelName);
  std::optional<std::map<std::int64_t, std::int64_t>> out;
  try {
    engine::Value v = co_await invokeMethod(channel, engine::kGetKeyboardStateMethod);
    if (const auto* map = v.getIf<engine::ValueMap>()) {
      out.emplace();
      for (const auto& [physical, logical] : map->entries()) (*out)[physical.asInt()] = logical.asInt();
    }
  } catch (...) {
    out.reset();
  }
  co_return out;
}

}  // namespace

core::Task<void> resyncKeyboardState() {
  auto keys = co_await engineKeys();
  if (!keys) co_return;
  auto& state = keyboardState();
  for (const auto& [physical, logical] : *keys) state.keyDown(physical, logical);
}

core::Task<void> releaseStuckModifierKeys() {
  auto keys = co_await engineKeys();
  if (keys) {
    auto& state = keyboardState();
    std::vector<std::int64_t> stuck;
    for (const auto& [physical, logical] : state.pressed()) {
      if (engine::isModifierPhysicalKey(physical) && !keys->count(physical)) stuck.push_back(physical);
    }
    for (auto physical : stuck) state.keyUp(physical);
  }
  co_await resyncKeyboardState();
}

}  // namespace qzv::shell
