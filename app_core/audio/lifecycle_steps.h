// What the audio subsystem adds to the start, the quit and the application's lifecycle: the audio
// follows the song on screen from the start on; the current linked-audio player goes when the
// application quits or is detached.
#pragma once

#include "core/lifecycle_steps.h"

namespace qzv::audio {

inline constexpr auto kMediaStepFallbackLimit = std::chrono::seconds(3);

// "media": the current linked-audio player goes; a failure is logged and the quit goes on.
core::Task<void> tearDownMediaForQuit();

void registerLifecycleSteps(core::ShutdownSteps& steps);

// "song audio": once the root screen is up, the metronome and the linked audio follow the song on
// screen and the metronome writes into songs through the library.
void registerStartupSteps(core::StartupSteps& steps);

}  // namespace qzv::audio
