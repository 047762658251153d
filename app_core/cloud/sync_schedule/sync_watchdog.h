// The watchdog every sync cycle runs under: ten minutes of awake running time, time in which the
// machine slept or the application was paused not counted. When the time is really used up it
// flushes the logs, gives two more seconds and then gives the cycle up: the caller's wait fails
// with a `CycleTimeoutError` while the cycle itself runs on until it ends by itself (its late result
// is dropped). The run tells when that abandoned work has ended, so that no new cycle overlaps it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/clock.h"
#include "core/completer.h"
#include "core/notifier.h"
#include "core/task.h"
#include "diagnostics/log.h"
#include "settings/state_holders.h"

namespace qzv::cloud {

inline constexpr std::chrono::seconds kSyncCycleAllowance{600};
inline constexpr int kSyncWatchdogMaxRearms = 12;
inline constexpr std::chrono::seconds kSyncWatchdogGrace{2};

// A span in which the event loop did not run, noticed at `at` (the shell's stall gaps).
struct SuspendGap {
  core::Clock::WallTime at;
  std::chrono::microseconds gap;
};

// The time asleep between `start` and `now`: every gap noticed after the start, clipped to begin
// no earlier than it, and a pause still open since `pausedSince` up to now; overlapping spans count
// once.
std::chrono::microseconds mergedSuspendedTime(std::span<const SuspendGap> gaps,
                                              std::optional<core::Clock::WallTime> pausedSince,
                                              core::Clock::WallTime start, core::Clock::WallTime now);

// Where the watchdog reads its time. By default: the process's clock (`timers` none), its monotonic
// time as the stopwatch, no suspended time and no log flush; a part set to an empty function is
// refused when a watched cycle starts.
struct SyncWatchdogClocks {
  core::Clock* timers = nullptr;
  std::function<core::Clock::TimePoint()> stopwatch = [] { return core::clock().now(); };
  std::function<std::chrono::microseconds(core::Clock::WallTime start)> suspendedSince =
      [](core::Clock::WallTime) { return std::chrono::microseconds::zero(); };
  std::function<void()> flushLogs = [] {};
};

// One watched cycle.
class WatchedCycle {
 public:
  // The caller's wait: the work's outcome, or the error of the time-out.
  core::Task<void> result() const { return result_.future(); }
  // Completes when the work itself has ended, also after the caller was given up on.
  core::Task<void> ended() const { return ended_.future(); }
  bool workEnded() const { return ended_.isCompleted(); }
  bool abandoned() const { return abandoned_; }

 private:
  friend struct WatchdogRun;
  core::Completer<void> result_;
  core::Completer<void> ended_;
  bool abandoned_ = false;
};

using WatchdogTimeout = std::function<std::exception_ptr()>;
using WatchdogLog = std::function<void(std::string_view message, diagnostics::LogData data)>;

// Starts `work` at once under the watchdog.
std::shared_ptr<WatchedCycle> startWithSyncWatchdog(SyncWatchdogClocks clocks, WatchdogTimeout onTimeout,
                                                    WatchdogLog onLog, core::Task<void> work);
// The same, awaited.
core::Task<void> runWithSyncWatchdog(SyncWatchdogClocks clocks, WatchdogTimeout onTimeout, WatchdogLog onLog,
                                     core::Task<void> work);

// Reports a cycle the watchdog gave up on: the error logged as an incident of "sync", its text as
// the status text, and "watchdog abort handled" with the origin (a trigger's label or
// "periodic timer").
void abortStuckSyncCycle(core::Notifier<settings::SyncState>& state, std::exception_ptr error,
                         std::string_view origin);

}  // namespace qzv::cloud
