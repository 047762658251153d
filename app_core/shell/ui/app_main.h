// The application logic's entry point and its ordered start-up.
#pragma once

#include "core/task.h"
#include "engine/engine.h"

namespace qzv::shell {

// Runs `runStartup` inside the guarded zone; returns at once (start-up goes on on the main loop).
void appMain(engine::Engine& engine);
// The start-up steps in their order; completes when the home frame has been installed.
core::Task<void> runStartup(engine::Engine& engine);

}  // namespace qzv::shell
