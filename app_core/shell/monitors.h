// Two light monitors that run for the whole process: slow frames, and gaps in which the event
// loop did not run at all (the machine slept, or the process was stopped). The sync engine reads
// the gaps and the time the application went to the background to discount suspended time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "engine/engine.h"

namespace qzv::shell {

struct StallGap {
  core::Clock::WallTime at;  // when the gap was noticed
  std::chrono::microseconds gap;
  bool operator==(const StallGap&) const = default;
};

inline constexpr std::size_t kMaxStallGaps = 32;
inline constexpr auto kStallTick = std::chrono::seconds(15);
inline constexpr auto kStallGapMinimum = std::chrono::seconds(60);

// The stall gaps, the stall timer and the time the application left the foreground.
class StallMonitor {
 public:
  // Cancels a running timer, takes now as the last tick and ticks every 15 s from here on.
  void start();
  // Appends a gap, keeping the newest 32.
  void recordGap(core::Clock::WallTime at, std::chrono::microseconds gap);
  // The tick's check now, so that a sleep not noticed yet is recorded (only once the timer ticked).
  void checkLateTick();
  // Called with every change of the lifecycle state.
  void trackBackgroundGap(engine::LifecycleState state);

  const std::deque<StallGap>& gaps() const { return gaps_; }
  std::optional<core::Clock::WallTime> backgroundSince() const { return backgroundSince_; }

 private:
  void tick();

  std::deque<StallGap> gaps_;
  core::Clock::WallTime lastTick_{};
  bool ticked_ = false;
  std::optional<core::Clock::WallTime> backgroundSince_;
  core::Timer timer_;
};

StallMonitor& stallMonitor();
void startStallMonitor();
void recordStallGap(core::Clock::WallTime at, std::chrono::microseconds gap);
void trackBackgroundGap(engine::LifecycleState state);

inline constexpr std::int64_t kSlowFrameMs = 96;
inline constexpr auto kFrameStallLogInterval = std::chrono::seconds(2);

// Logs frames that took visibly long, at most one line per 2 s, with the count of those held back.
class FrameTimingStats {
 public:
  void onFrames(const std::vector<engine::FrameTiming>& frames);

 private:
  core::Clock::TimePoint lastLogged_{};  // the clock's epoch: the first slow frame is always logged
  std::int64_t heldBack_ = 0;
  std::int64_t worstHeldMs_ = 0;
};

// Registers the frame-timings callback with the engine (once per process).
void startFrameTimingStats(engine::Engine& engine);

}  // namespace qzv::shell
