// What the audio subsystem adds to the quit and to the application's lifecycle: the current
// linked-audio player goes when the application quits or is detached.
#pragma once

#include "core/lifecycle_steps.h"

namespace qzv::audio {

inline constexpr auto kMediaStepFallbackLimit = std::chrono::seconds(3);

// "media": the current linked-audio player goes; a failure is logged and the quit goes on.
core::Task<void> tearDownMediaForQuit();

void registerLifecycleSteps(core::ShutdownSteps& steps);

}  // namespace qzv::audio
