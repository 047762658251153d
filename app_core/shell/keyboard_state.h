// The application's record of the keys that are down, kept in step with the engine's: the
// shortcuts match held modifiers against it, so a key-up the window never saw (the window lost
// focus while a key was held) must not leave a modifier stuck.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

class KeyboardState {
 public:
  static std::shared_ptr<KeyboardState> create(core::Container&) { return std::make_shared<KeyboardState>(); }
  const std::map<std::int64_t, std::int64_t>& pressed() const { return pressed_; }
  void keyDown(std::int64_t physical, std::int64_t logical) { pressed_[physical] = logical; }
  void keyUp(std::int64_t physical) { pressed_.erase(physical); }

 private:
  std::map<std::int64_t, std::int64_t> pressed_;  // physical key to logical key
};
KeyboardState& keyboardState();

// Asks the engine which keys are down and records them as pressed; failures are ignored.
core::Task<void> resyncKeyboardState();
// Releases the modifier keys that the record holds but the engine no longer reports, then
// re-synchronises; failures are ignored.
core::Task<void> releaseStuckModifierKeys();

}  // namespace qzv::shell
