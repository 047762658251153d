// A clock for tests: time moves only when the test says so. Not part of the program.
#pragma once

#include <map>
#include <optional>

#include "core/clock.h"

namespace qzv::core {

// A clock that only moves when told to. Timers due at the same time fire in the order they were
// scheduled; after each timer, the main loop is drained, so that work it set off runs before the
// next timer, as it would in real time.
class FakeClock final : public Clock {
 public:
  FakeClock();
  ~FakeClock() override;
  TimePoint now() const override { return now_; }
  WallTime wallNow() const override { return wallStart_ + (now_ - start_); }
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  bool fireNextTimerWhenIdle() override;

  // Moves time forward by `d`, firing every timer that falls due on the way.
  void advance(Duration d);
  void setWallTime(WallTime t);
  std::size_t pendingTimers() const { return timers_.size(); }
  // Time until the next timer, if any.
  std::optional<Duration> nextDue() const;

 private:
  struct Key {
    TimePoint due;
    TimerId id;
    auto operator<=>(const Key&) const = default;
  };
  bool fireNext(TimePoint limit);
  std::map<Key, std::function<void()>> timers_;
  std::map<TimerId, TimePoint> dueOf_;
  TimePoint start_;
  TimePoint now_;
  WallTime wallStart_;
  TimerId next_ = 1;
};

// Puts a fresh FakeClock into the global container and returns it.
FakeClock& installFakeClock();

}  // namespace qzv::core
