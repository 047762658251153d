// The current linked-audio player, as far as the application's exit and lifecycle reach it: whoever
// creates the player registers how to tear it down.
#include "audio/linked_audio_player.h"

#include "core/container.h"

namespace qzv::audio {

core::Task<void> CurrentLinkedAudioPlayer::teardown() {
  auto teardown = std::move(teardown_);
  teardown_ = nullptr;
  if (teardown) co_await teardown();
}

CurrentLinkedAudioPlayer& currentLinkedAudioPlayer() {
  return core::Container::global().get<CurrentLinkedAudioPlayer>();
}

core::Task<void> tearDownCurrentLinkedAudioPlayer() { co_await currentLinkedAudioPlayer().teardown(); }

}  // namespace qzv::audio
