// Raised each time the application moves to the background (the engine's paused state), for the
// screens that save or stop something then; the shell's lifecycle listener raises it.
#pragma once

#include "core/app_state.h"

namespace qzv::core {

using AppPausedCount = RequestCounter<struct AppPausedTag>;
// Raised each time the application comes back to the foreground (the engine's resumed state).
using AppResumedCount = RequestCounter<struct AppResumedTag>;

}  // namespace qzv::core
