// The current linked-audio player, as far as the application's exit and lifecycle reach it:
// whoever creates the player registers how to tear it down.
#pragma once

#include <functional>
#include <memory>

#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

class CurrentLinkedAudioPlayer {
 public:
  using Teardown = std::function<core::Task<void>()>;
  static std::shared_ptr<CurrentLinkedAudioPlayer> create(core::Container&) {
    return std::make_shared<CurrentLinkedAudioPlayer>();
  }
  // Registers the current player's teardown (an empty one: no player).
  void set(Teardown teardown) { teardown_ = std::move(teardown); }
  bool exists() const { return static_cast<bool>(teardown_); }
  // Forgets the current player and tears it down; nothing when there is none.
  core::Task<void> teardown();

 private:
  Teardown teardown_;
};

CurrentLinkedAudioPlayer& currentLinkedAudioPlayer();
// The media player teardown.
core::Task<void> tearDownCurrentLinkedAudioPlayer();

}  // namespace qzv::audio
