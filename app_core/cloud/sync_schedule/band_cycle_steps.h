// What the sync cycle asks of the bands, which sit above the sync engine: the band chores after
// the push and the pull of one band for a band-scope trigger. The composition root registers the
// bands' implementation.
#pragma once

#include <string>
#include <string_view>

#include "cloud/sync_schedule/sync_trigger.h"
#include "core/task.h"

namespace qzv::cloud {

class BandCycleSteps {
 public:
  static constexpr std::string_view kSeamName = "cloud::BandCycleSteps";
  virtual ~BandCycleSteps() = default;
  // After the push, when push is enabled: each chore in its own guard (a failure is logged and the
  // cycle goes on).
  virtual core::Task<void> bandChoresAfterPush() = 0;
  // One band's rows at once (a band-scope trigger's run).
  virtual core::Task<void> pullBandForTrigger(std::string bandId, bool force, BandPullReason reason) = 0;
};

}  // namespace qzv::cloud
