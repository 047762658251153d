// What Wi-Fi sync adds to the quit and the session-end save: its servers, then its peer
// discoveries, stop, each within 1 s.
#pragma once

#include "core/lifecycle_steps.h"

namespace qzv::lan_sync {

inline constexpr auto kStopLimit = std::chrono::milliseconds(1000);

// "lan_sync": stops every running server, then every discovery; failures and overruns are logged
// and the quit goes on.
core::Task<void> stopForQuit();

void registerLifecycleSteps(core::ShutdownSteps& steps);

}  // namespace qzv::lan_sync
