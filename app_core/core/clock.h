// Time for timers, debounces and delays, behind one injectable clock.
//
// The application's clock runs on the GLib main loop; tests put a fake clock (fake_clock.h, in
// the test support library) into the service container and advance it instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/task.h"

namespace qzv::core {

class Container;

class Clock : public std::enable_shared_from_this<Clock> {
 public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;
  // Monotonic time, for intervals.
  virtual TimePoint now() const = 0;
  // Calendar time (UTC), for time stamps.
  virtual WallTime wallNow() const = 0;
  // Runs `fn` once on the main loop after `delay`. Ids are never reused; cancelling an id
  // that already fired or was cancelled does nothing.
  virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;
  // A test clock jumps to its next timer and fires it, when the loop has nothing else to do.
  virtual bool fireNextTimerWhenIdle() { return false; }

  // The container's default: the main loop's clock.
  static std::shared_ptr<Clock> create(Container&);
};

// The clock of the process's service container.
Clock& clock();
// Workers read the time through the clock the main thread resolved last; a container that goes or
// comes makes them read the system's time until the main thread resolves one again.
void forgetWorkerClock() noexcept;

// Timers of the GLib main loop.
class RealClock final : public Clock {
 public:
  RealClock() = default;
  ~RealClock() override;
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  TimerId schedule(Duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Entry {
    unsigned source = 0;
    std::function<void()> fn;
  };
  static int fire(void* data);
  std::map<TimerId, Entry> timers_;
  TimerId next_ = 1;
};

namespace detail {
// The clock a timer was scheduled on, for cancelling it later. A timer (or a suspended
// coroutine's) may end after its clock is gone (a test's clock replaced while a wait was
// pending, whose end comes from a later turn of the main loop): a clock owned by a shared
// pointer is held weakly and a gone one has no timers left to cancel; any other clock (the
// process's own) lives as long as the process.
class HeldClock {
 public:
  explicit HeldClock(Clock& c) : owner_(c.weak_from_this()), clock_(owner_.expired() ? &c : nullptr) {}
  Clock& get() const { return clock_ ? *clock_ : *owner_.lock(); }
  void cancel(Clock::TimerId id) const {
    if (clock_) clock_->cancel(id);
    else if (auto live = owner_.lock()) live->cancel(id);
  }

 private:
  std::weak_ptr<Clock> owner_;
  Clock* clock_;
};

}  // namespace detail

// A cancellable one-shot or periodic timer; it stops when destroyed.
class Timer {
 public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start(Clock::Duration delay, std::function<void()> fn, Clock& c = clock());
  // Fires every `interval` until cancelled.
  void startPeriodic(Clock::Duration interval, std::function<void()> fn, Clock& c = clock());
  void cancel();
  bool active() const { return clock_.has_value(); }

 private:
  void arm();
  std::optional<detail::HeldClock> clock_;
  Clock::TimerId id_ = 0;
  Clock::Duration interval_{0};
  bool periodic_ = false;
  std::shared_ptr<std::function<void()>> fn_;
};

// Runs the last function it was given once `delay` has passed without another call.
class Debouncer {
 public:
  explicit Debouncer(Clock::Duration delay) : delay_(delay) {}
  void call(std::function<void()> fn, Clock& c = clock());
  void cancel();
  // Runs the pending function now, if there is one.
  void flush();
  bool pending() const { return timer_.active(); }

 private:
  Clock::Duration delay_;
  Timer timer_;
  std::function<void()> fn_;
};

namespace detail {
struct SleepAwaiter {
  HeldClock clock;
  Clock::Duration delay;
  Clock::TimerId id = 0;
  SleepAwaiter(Clock& c, Clock::Duration d) : clock(c), delay(d) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  ~SleepAwaiter() {
    if (id) clock.cancel(id);
  }
  bool await_ready() const noexcept { return false; }
  template <ChainPromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    id = clock.get().schedule(delay, [w = waiterOf(h)] { resume(w); });
  }
  void await_resume() noexcept {}
};
}  // namespace detail

// Waits `delay` on the container's clock (or the one given).
Task<void> sleepFor(Clock::Duration delay);
Task<void> sleepFor(Clock::Duration delay, Clock& c);

}  // namespace qzv::core
