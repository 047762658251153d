// The application logic's entry point and its ordered start-up.
#pragma once

#include "core/lifecycle_steps.h"
#include "core/task.h"
#include "engine/engine.h"

namespace qzv::core {
class Container;
}

namespace qzv::shell {

// Runs `runStartup` inside the guarded zone; returns at once (start-up goes on on the main loop).
void appMain(engine::Engine& engine, core::Container& services);
// The registered start-up steps in their order, each awaited before the next; completes when the
// last has (the application's screen is installed).
core::Task<void> runStartup(engine::Engine& engine, core::Container& services);

// Registers the shell's own start-up steps (everything but what the library storage and the
// styles add), bound to `engine`.
void registerStartupSteps(core::StartupSteps& steps, engine::Engine& engine, core::Container& services);

}  // namespace qzv::shell
