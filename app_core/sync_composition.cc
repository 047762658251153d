// The sync's schedule as the program runs it.
#include "sync_composition.h"

#include "cloud/library_repair/library_repair.h"
#include "cloud/sync_schedule/sync_direction.h"
#include "cloud/ui/library_repair_screens.h"
#include "cloud/sync_schedule/sync_schedule.h"
#include "cloud/sync_schedule/sync_watchdog.h"
#include "cloud/ui/manual_sync_prompt.h"
#include "cloud/ui/sync_direction_dialogs.h"
#include "cloud/ui/sync_status_button.h"
#include "cloud/ui/unlock_dialog.h"
#include "commands/commands.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "library/edit_guards.h"
#include "shell/monitors.h"
#include "shell/notices.h"
#include "song_view/ui/status_bar.h"
#include "widgets/ui/navigator.h"

namespace qzv::app {

namespace {

// What the schedule takes from the program: the state the screens watch, the account screens'
// direction control, the stall monitor's gaps, the version gate, the unlock prompt over the root
// screen and the manual mode's permission prompt.
class ProgramSyncScheduleHost final : public cloud::SyncScheduleHost {
 public:
  explicit ProgramSyncScheduleHost(core::Container& container) : container_(container) {}
  core::Notifier<settings::SyncState>& syncState() override { return container_.get<library::SyncEngineState>().state; }
  cloud::SyncDirectionControl& directionControl() override { return cloud::ui::syncDirectionControl(); }
  std::chrono::microseconds suspendedSince(core::Clock::WallTime start) override {
    auto& monitor = shell::stallMonitor();
    monitor.checkLateTick();
    std::vector<cloud::SuspendGap> gaps;
    for (const auto& g : monitor.gaps()) gaps.push_back({g.at, g.gap});
    return cloud::mergedSuspendedTime(gaps, monitor.backgroundSince(), start, core::clock().wallNow());
  }
  std::optional<std::pair<std::string, std::string>> syncBlocked() override {
    const auto decision = shell::serviceGateFor(container_, shell::GatedService::sync);
    if (!decision.blocked) return std::nullopt;
    return std::make_pair(decision.blocked->currentVersion, decision.blocked->minimumVersion);
  }
  void openUnlockPrompt() override {
    if (auto* root = widgets::Navigator::root()) cloud::ui::unlockFromSyncStatusTap(root->context());
  }
  void clearUnlockPromptMark() override { container_.get<cloud::ui::UnlockPromptState>().handled = false; }
  void startManualSyncPrompt() override { container_.get<cloud::ui::ManualSyncPrompt>().start(); }

 private:
  core::Container& container_;
};

}  // namespace

std::shared_ptr<cloud::SyncScheduleHost> syncScheduleHostPart(core::Container& container) {
  return std::make_shared<ProgramSyncScheduleHost>(container);
}

void registerSyncSchedule(core::Container& container, core::StartupSteps& startup, commands::CommandRegistry& commands) {
  cloud::ui::registerSyncCommands(commands);
  container.get<song_view::StatusBarSyncSlot>().makeSyncButton = [] {
    return Gtk::make_managed<cloud::ui::SyncStatusButton>();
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
                 co_return;
               }});
}

}  // namespace qzv::app
