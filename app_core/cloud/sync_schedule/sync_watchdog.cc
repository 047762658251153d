// The cycle watchdog.
#include "cloud/sync_schedule/sync_watchdog.h"

#include <algorithm>
#include <vector>

#include "cloud/sync_schedule/sync_trigger.h"
#include "core/container.h"
#include "core/required_parts.h"

namespace qzv::cloud {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// Runs a cycle's work beside a timer and lets the caller go when the awake time is used up.
// startWithSyncWatchdog notes the start times, arms the timer and spawns the work; from then on
// either check or workDone settles the caller's result, whichever comes first. ended_ is separate
// and completes only with the work itself. The function here merges overlapping suspensions, for
// use behind the suspendedSince clock.
microseconds mergedSuspendedTime(std::span<const SuspendGap> gaps, std::optional<core::Clock::WallTime> pausedSince,
                                 core::Clock::WallTime start, core::Clock::WallTime now) {
  using Span = std::pair<core::Clock::WallTime, core::Clock::WallTime>;
  std::vector<Span> spans;
  for (const auto& g : gaps) {
    // A gap noticed at or before the start was over before the cycle began.
    if (g.at <= start) continue;
    // Clips a gap that reaches back before the start: noticed 20 seconds into the cycle with a
    // length of 50, it counts as 20.
    const auto begin = std::max(g.at - g.gap, start);
    if (begin < g.at) spans.emplace_back(begin, g.at);
  }
  if (pausedSince) {
    const auto begin = std::max(*pausedSince, start);
    if (now > begin) spans.emplace_back(begin, now);
  }
  if (spans.empty()) return microseconds::zero();
  // Sorted by beginning, each span needs comparing only with the one being built. Spans 10–40,
  // 30–60 and 80–90 merge to 10–60 and 80–90, which gives 50 + 10 = 60.
  std::sort(spans.begin(), spans.end());
  microseconds total{0};
  auto [curBegin, curEnd] = spans.front();
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first <= curEnd) {
      curEnd = std::max(curEnd, spans[i].second);
    } else {
      total += duration_cast<microseconds>(curEnd - curBegin);
      curBegin = spans[i].first;
      curEnd = spans[i].second;
    }
  }
  total += duration_cast<microseconds>(curEnd - curBegin);
  return total;
}

// The state of one watched cycle, shared by the timer callback and the work. start and
// stopwatchStart must be set before the first arm, because check measures from them.
struct WatchdogRun : std::enable_shared_from_this<WatchdogRun> {
  core::Clock& timers;
  SyncWatchdogClocks clocks;
  WatchdogTimeout onTimeout;
  WatchdogLog onLog;
  std::shared_ptr<WatchedCycle> cycle = std::make_shared<WatchedCycle>();
  core::Clock::WallTime start;
  core::Clock::TimePoint stopwatchStart;
  microseconds allowed{0};
  int rearms = 0;
  bool graceUsed = false;
  core::Clock::TimerId timer = 0;

  WatchdogRun(core::Clock& t, SyncWatchdogClocks c, WatchdogTimeout timeout, WatchdogLog log)
      : timers(t), clocks(std::move(c)), onTimeout(std::move(timeout)), onLog(std::move(log)) {
    core::requireParts("sync watchdog", {{"stopwatch", static_cast<bool>(clocks.stopwatch)},
                                         {"suspended time", static_cast<bool>(clocks.suspendedSince)},
                                         {"log flush", static_cast<bool>(clocks.flushLogs)}});
  }

  core::Clock::TimePoint stopwatchNow() const { return clocks.stopwatch(); }

  void arm(microseconds d) {
    // Sums up all the time granted so far, which check compares with the stopwatch and the gaps.
    allowed += d;
    timer = timers.schedule(duration_cast<core::Clock::Duration>(d), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->check();
    });
  }

  void check() {
    timer = 0;
    if (cycle->result_.isCompleted()) return;
    const auto ran = duration_cast<microseconds>(stopwatchNow() - stopwatchStart);
    const auto gaps = clocks.suspendedSince(start);
    // Two signs of sleep: a stopwatch that stood still shows less than was allowed, and the gaps
    // are reported directly. The larger is taken, not the sum, since both may describe the same
    // sleep. With 600 seconds allowed, 600 on the stopwatch and 240 of gaps, awake is 360 and 240
    // more are granted. At the next check, 840 allowed less 240 asleep is the full 600.
    const auto asleep = std::max({allowed - ran, gaps, microseconds::zero()});
    // A sleep longer than the time granted leaves nothing awake (never a negative running time).
    const auto awake = std::max(allowed - asleep, microseconds::zero());
    const microseconds full = kSyncCycleAllowance;
    // The limit on re-arms keeps a clock that goes on reporting sleep from holding the caller for
    // ever.
    if (awake < full && rearms < kSyncWatchdogMaxRearms) {
      // A sleep found during the grace takes the grace back, so the cycle gets a new one after the
      // time added here.
      graceUsed = false;
      ++rearms;
      const auto remaining = full - awake;
      onLog("cycle watchdog: process was suspended — re-armed, not aborting",
            {{"asleep_minutes", static_cast<std::int64_t>(duration_cast<std::chrono::minutes>(asleep).count())},
             {"ran_seconds", static_cast<std::int64_t>(duration_cast<std::chrono::seconds>(awake).count())},
             {"remaining_seconds", static_cast<std::int64_t>(duration_cast<std::chrono::seconds>(remaining).count())},
             {"rearm", static_cast<std::int64_t>(rearms)}});
      arm(remaining);
      return;
    }
    // Once the re-arms are spent, the next check gives up at once, without a grace.
    if (graceUsed || rearms >= kSyncWatchdogMaxRearms) {
      std::exception_ptr error;
      try {
        error = onTimeout();
      } catch (...) {
        // If the callback throws, its exception becomes the caller's error, so the wait still
        // ends.
        error = std::current_exception();
      }
      // Asked again because onTimeout is foreign code and the result may have been settled during
      // the call.
      if (!cycle->result_.isCompleted()) {
        // Set before the error is delivered, so a waiter that receives it already finds
        // abandoned() true.
        cycle->abandoned_ = true;
        cycle->result_.completeError(error);
      }
      return;
    }
    graceUsed = true;
    try {
      // A failed flush is swallowed: leaving here would skip the arm below, and a stuck cycle
      // would have no timer left to end the wait.
      clocks.flushLogs();
    } catch (...) {
    }
    arm(kSyncWatchdogGrace);
  }

  void workDone(std::exception_ptr error) {
    // After a time-out the result is already settled, so the late outcome is dropped and only
    // ended_ completes.
    if (!cycle->result_.isCompleted()) {
      if (timer) timers.cancel(timer);
      timer = 0;
      if (error) cycle->result_.completeError(error);
      else cycle->result_.complete();
    }
    cycle->ended_.complete();
  }
};

namespace {

// Catches whatever the work throws, so that workDone is reached on failure too and ended_
// completes.
core::Task<void> runWatchedWork(std::shared_ptr<WatchdogRun> run, core::Task<void> work) {
  std::exception_ptr error;
  try {
    co_await std::move(work);
  } catch (...) {
    error = std::current_exception();
  }
  run->workDone(error);
}

}  // namespace

std::shared_ptr<WatchedCycle> startWithSyncWatchdog(SyncWatchdogClocks clocks, WatchdogTimeout onTimeout,
                                                    WatchdogLog onLog, core::Task<void> work) {
  // Read before clocks is moved into the run.
  core::Clock& timers = clocks.timers ? *clocks.timers : core::clock();
  auto run = std::make_shared<WatchdogRun>(timers, std::move(clocks), std::move(onTimeout), std::move(onLog));
  run->start = timers.wallNow();
  run->stopwatchStart = run->stopwatchNow();
  run->arm(kSyncCycleAllowance);
  auto cycle = run->cycle;
  // The run lives as long as its work: the timer holds it only weakly.
  core::spawn(runWatchedWork(run, std::move(work)), "sync cycle", "sync");
  return cycle;
}

core::Task<void> runWithSyncWatchdog(SyncWatchdogClocks clocks, WatchdogTimeout onTimeout, WatchdogLog onLog,
                                     core::Task<void> work) {
  auto cycle = startWithSyncWatchdog(std::move(clocks), std::move(onTimeout), std::move(onLog), std::move(work));
  // Returns or throws as soon as the result is settled; after a time-out the work may still be
  // running.
  co_await cycle->result();
}

void abortStuckSyncCycle(core::Notifier<settings::SyncState>& state, std::exception_ptr error, std::string_view origin) {
  diagnostics::logError("sync", "sync cycle watchdog aborted a stuck cycle", error, {}, false, "sync");
  std::string text = diagnostics::logErrorText(error);
  try {
    // Guarded because rethrowing a null exception_ptr is undefined. A standard exception replaces
    // the text with its what(); anything else keeps the text from logErrorText.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  state.update([&](settings::SyncState s) {
    s.statusText = text;
    return s;
  });
  diagnostics::logBasic("sync", "watchdog abort handled", {{"trigger", std::string(origin)}});
}

}  // namespace qzv::cloud
