// Two light monitors that run for the whole process: slow frames, and gaps in which the event loop
// did not run at all (the machine slept, or the process was stopped).
#include "shell/monitors.h"

#include "core/container.h"
#include "diagnostics/debug_events.h"

namespace qzv::shell {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// Gathers signs of suspended time and logs slow frames. The periodic tick compares wall-clock
// times, the lifecycle changes measure the time in the background, and the frame timings reveal a
// frame that spanned a suspension; all three end in recordGap(), which fills one bounded list. The
// free functions forward to the StallMonitor in the global container, whose tick runs once start()
// has been called.
void StallMonitor::start() {
  timer_.cancel();
  lastTick_ = core::clock().wallNow();
  timer_.startPeriodic(kStallTick, [this] { tick(); });
}

void StallMonitor::checkLateTick() {
  // Before the first tick lastTick_ may still be its default value, and the time since then would
  // look like a huge gap.
  if (ticked_) tick();
}

void StallMonitor::tick() {
  ticked_ = true;
  auto now = core::clock().wallNow();
  auto sinceLast = duration_cast<microseconds>(now - lastTick_);
  lastTick_ = now;
  // Just the time beyond the expected 15 s counts: a tick after 74 s leaves 59 s and records
  // nothing, one after 80 s records 65 s. A clock set back gives a negative value and no gap.
  auto beyond = sinceLast - duration_cast<microseconds>(kStallTick);
  if (beyond >= kStallGapMinimum) recordGap(now, beyond);
}

void StallMonitor::recordGap(core::Clock::WallTime at, microseconds gap) {
  gaps_.push_back({at, gap});
  while (gaps_.size() > kMaxStallGaps) gaps_.pop_front();
}

void StallMonitor::trackBackgroundGap(engine::LifecycleState state) {
  using engine::LifecycleState;
  switch (state) {
    case LifecycleState::resumed:
      if (backgroundSince_) {
        auto now = core::clock().wallNow();
        auto gap = duration_cast<microseconds>(now - *backgroundSince_);
        // Cleared, so a second "resumed" without a pause between adds nothing.
        backgroundSince_.reset();
        if (gap > microseconds::zero()) recordGap(now, gap);
      }
      break;
    case LifecycleState::inactive:
    case LifecycleState::hidden:
      break;
    case LifecycleState::paused:
    case LifecycleState::detached:
      // The first time is kept, so "paused" followed by "detached" measures from the pause.
      if (!backgroundSince_) backgroundSince_ = core::clock().wallNow();
      break;
  }
}

StallMonitor& stallMonitor() { return core::Container::global().get<StallMonitor>(); }
void startStallMonitor() { stallMonitor().start(); }
void recordStallGap(core::Clock::WallTime at, microseconds gap) { stallMonitor().recordGap(at, gap); }
void trackBackgroundGap(engine::LifecycleState state) { stallMonitor().trackBackgroundGap(state); }

void FrameTimingStats::onFrames(const std::vector<engine::FrameTiming>& frames) {
  for (const auto& f : frames) {
    const std::int64_t span = f.rasterFinish - f.vsyncStart;  // microseconds
    // Whole milliseconds, rounded down: 95,999 µs is 95 ms and not slow.
    const std::int64_t total = span / 1000;
    if (total < kSlowFrameMs) continue;
    // Comes before the log limit, so a frame whose line is held back still records its gap.
    if (microseconds(span) >= kStallGapMinimum) recordStallGap(core::clock().wallNow(), microseconds(span));
    auto now = core::clock().now();
    if (now - lastLogged_ < kFrameStallLogInterval) {
      ++heldBack_;
      if (total > worstHeldMs_) worstHeldMs_ = total;
      continue;
    }
    diagnostics::LogData data{{"total_ms", total},
                              {"build_ms", (f.buildFinish - f.buildStart) / 1000},
                              {"raster_ms", (f.rasterFinish - f.rasterStart) / 1000}};
    if (heldBack_ > 0) {
      data.emplace_back("suppressed", heldBack_);
      data.emplace_back("suppressed_worst_ms", worstHeldMs_);
    }
    diagnostics::emitDebugEvent("ESS", "perf", "frame stall", data);
    lastLogged_ = now;
    heldBack_ = 0;
    worstHeldMs_ = 0;
  }
}

void startFrameTimingStats(engine::Engine& engine) {
  auto stats = core::Container::global().getShared<FrameTimingStats>();
  engine.addFrameTimingsListener([stats](const std::vector<engine::FrameTiming>& frames) { stats->onFrames(frames); });
}

}  // namespace qzv::shell
