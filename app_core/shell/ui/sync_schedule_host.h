// What the sync's schedule takes from the program around it (the schedule's `SyncScheduleHost`,
// registered by the composition root): the state the screens watch, the account screens'
// direction control, the stall monitor's gaps, the version gate, the unlock prompt over the root
// screen, the manual mode's permission prompt, and what its band rule reads (the bands section's
// selected band, the live room's running session).
#pragma once

#include "cloud/sync_schedule/sync_schedule.h"

namespace qzv::shell::ui {

class ProgramSyncScheduleHost final : public cloud::SyncScheduleHost {
 public:
  explicit ProgramSyncScheduleHost(core::Container& container) : container_(container) {}
  core::Notifier<settings::SyncState>& syncState() override;
  cloud::SyncDirectionControl& directionControl() override;
  std::chrono::microseconds suspendedSince(core::Clock::WallTime start) override;
  std::optional<std::pair<std::string, std::string>> syncBlocked() override;
  void openUnlockPrompt() override;
  void clearUnlockPromptMark() override;
  void startManualSyncPrompt() override;
  cloud::ManualGateBands manualGateBands() override;

 private:
  core::Container& container_;
};

}  // namespace qzv::shell::ui
