// A one-shot timer of the main loop that fires at an instant of the monotonic clock to the
// microsecond: a timer file descriptor that the loop watches, so the wake is neither rounded to
// the loop's milliseconds nor bought with a busy wait (which a loaded machine preempts).
#pragma once

#include <chrono>
#include <functional>

namespace qzv::audio {

class PreciseTimer {
 public:
  PreciseTimer();
  ~PreciseTimer();
  PreciseTimer(const PreciseTimer&) = delete;
  PreciseTimer& operator=(const PreciseTimer&) = delete;

  // False when the system gives no timer descriptor (the caller then uses the loop's timers).
  bool available() const { return fd_ >= 0; }
  // Runs `fn` once on the main loop at `at` (at once when it has passed); replaces a pending one.
  void start(std::chrono::steady_clock::time_point at, std::function<void()> fn);
  void cancel();
  bool active() const { return source_ != 0; }

 private:
  static int fire(int fd, unsigned condition, void* self);
  int fd_ = -1;
  unsigned source_ = 0;
  std::function<void()> fn_;
};

// While it lives, the calling thread asks the scheduler for short time slices, and gets its own
// back at the end. An earliest-deadline scheduler (Linux from 6.12) lets a waking thread with a
// shorter slice preempt the one running, so a beat's wake is not left waiting for another
// program's slice to end on a busy machine; the thread's share of the processor stays the same.
// Elsewhere (another policy than the normal one, an older kernel) it changes nothing.
class ShortSchedulerSlice {
 public:
  ShortSchedulerSlice();
  ~ShortSchedulerSlice();
  ShortSchedulerSlice(const ShortSchedulerSlice&) = delete;
  ShortSchedulerSlice& operator=(const ShortSchedulerSlice&) = delete;
  bool applied() const { return applied_; }

 private:
  bool applied_ = false;
  long thread_ = 0;
  unsigned long long formerSlice_ = 0;  // nanoseconds; 0 is the scheduler's default
};

}  // namespace qzv::audio
