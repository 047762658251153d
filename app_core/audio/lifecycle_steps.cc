// The audio subsystem's start-up step, quit step and detach reaction.
#include "audio/lifecycle_steps.h"

#include "audio/linked_audio_player.h"
#include "audio/linked_audio_service.h"
#include "audio/song_follow.h"
#include "core/container.h"
#include "core/report.h"

namespace qzv::audio {

// Ties the linked audio to the application's life. Quitting closes the current player and then the
// active service, one after the other, while a detach closes the player alone. Start-up consists
// of fetching one object from the container.
core::Task<void> tearDownMediaForQuit() {
  try {
    co_await tearDownCurrentLinkedAudioPlayer();
    co_await disposeActiveLinkedAudioService();
  } catch (...) {
    core::report(core::ReportLevel::error, "lifecycle", "media player teardown failed during shutdown",
                 std::current_exception());
  }
}

void registerLifecycleSteps(core::ShutdownSteps& steps) {
  steps.add({"media", core::quit_order::media, [] { return tearDownMediaForQuit(); }, kMediaStepFallbackLimit});
  // The detach reaction hands over the bare player teardown without the quit step's catch, so an
  // error goes to whoever runs it.
  steps.onDetached("media player lifecycle teardown", [] { return tearDownCurrentLinkedAudioPlayer(); });
}

void registerStartupSteps(core::StartupSteps& steps) {
  steps.add({"song audio", core::startup_order::songAudio, [](core::StartupContext&) -> core::Task<void> {
               core::Container::global().get<SongAudioFollower>();
               co_return;
             }});
}

}  // namespace qzv::audio
