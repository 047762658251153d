// The sync's schedule as the program runs it.
#include "sync_composition.h"

#include "cloud/library_repair/library_repair.h"
#include "cloud/ui/library_repair_screens.h"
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
  cloud::ui::registerSyncCommands(container, commands);
  container.get<song_view::StatusBarSyncSlot>().makeSyncButton = [&container] {
    return Gtk::make_managed<cloud::ui::SyncStatusButton>(container);
  };
  startup.add({"sync schedule", core::startup_order::syncSchedule, [](core::StartupContext& context) -> core::Task<void> {
                 auto& container = core::Container::global();
                 auto& schedule = container.get<cloud::SyncSchedule>();
                 schedule.start(context.preferences);
                 // A library repair pauses the schedule's triggers for its run.
                 auto& links = container.get<cloud::LibraryRepair>().links();
                 links.pauseTriggers = [&schedule](std::string reason) { schedule.pauseTriggers(std::move(reason)); };
                 links.resumeTriggers = [&schedule] { schedule.resumeTriggers(); };
                 // Over the root: the catch-up prompt of a device behind a repair, and its result.
                 container.get<cloud::ui::CatchUpDialogs>().start();
                 // Over the root: the notice that offers to review rows missing on the server.
                 container.get<cloud::ui::StrandedRowsNotice>().start();
                 co_return;
               }});
}

}  // namespace qzv::app
