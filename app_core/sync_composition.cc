// The sync's schedule as the program runs it.
#include "sync_composition.h"

#include "cloud/sync_schedule/sync_schedule.h"
#include "cloud/ui/sync_status_button.h"
#include "commands/commands.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "shell/ui/sync_schedule_host.h"
#include "song_view/ui/status_bar.h"

namespace qzv::app {

std::shared_ptr<cloud::SyncScheduleHost> syncScheduleHostPart(core::Container& container) {
  return std::make_shared<shell::ui::ProgramSyncScheduleHost>(container);
}

void registerSyncSchedule(core::Container& container, core::StartupSteps& startup, commands::CommandRegistry& commands) {
  cloud::ui::registerSyncCommands(commands);
  container.get<song_view::StatusBarSyncSlot>().makeSyncButton = [] {
    return Gtk::make_managed<cloud::ui::SyncStatusButton>();
  };
  startup.add({"sync schedule", core::startup_order::syncSchedule, [](core::StartupContext& context) -> core::Task<void> {
                 core::Container::global().get<cloud::SyncSchedule>().start(context.preferences);
                 co_return;
               }});
}

}  // namespace qzv::app
