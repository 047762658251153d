// The sync's schedule in the program: the schedule's host (what cloud::SyncSchedule takes from the
// shell and the account's screens), the "Sync now" command, the status bar's sync button and the
// start-up step that starts the schedule.
#pragma once

#include <memory>

namespace qzv::cloud {
class SyncScheduleHost;
}
namespace qzv::core {
class Container;
class StartupSteps;
}  // namespace qzv::core
namespace qzv::commands {
class CommandRegistry;
}

namespace qzv::app {

// The schedule's host, registered as a seam by the composition root.
std::shared_ptr<cloud::SyncScheduleHost> syncScheduleHostPart(core::Container& container);

void registerSyncSchedule(core::Container& container, core::StartupSteps& startup,
                          commands::CommandRegistry& commands);

}  // namespace qzv::app
