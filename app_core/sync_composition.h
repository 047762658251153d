// The sync's schedule as the program runs it: the cycle's steps carried out by the services of the
// program that exist, the engine's cycles, the scheduler and its manual-mode gate, the hooks and
// the "Sync now" command, built at their start-up step.
#pragma once

namespace qzv::core {
class Container;
class StartupSteps;
}  // namespace qzv::core
namespace qzv::commands {
class CommandRegistry;
}

namespace qzv::app {

void registerSyncSchedule(core::Container& container, core::StartupSteps& startup,
                          commands::CommandRegistry& commands);

}  // namespace qzv::app
