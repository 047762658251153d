// A short scheduler slice for the calling thread while something needs it to wake on time, and a
// lower priority for a thread that works beside the main loop.
#pragma once

#include <cstdint>

namespace qzv::core {

// While it lives, the calling thread asks the scheduler for short time slices, and gets its own
// back when the last one on that thread ends (they may overlap, in any order of ending). An
// earliest-deadline scheduler (Linux from 6.12) lets a waking thread with a shorter slice preempt
// the one running, so a wake is not left waiting for another thread's slice to end on a busy
// machine; the thread's share of the processor stays the same. Elsewhere (another policy than the
// normal one, an older kernel) it changes nothing.
class ShortSchedulerSlice {
 public:
  ShortSchedulerSlice();
  ~ShortSchedulerSlice();
  ShortSchedulerSlice(const ShortSchedulerSlice&) = delete;
  ShortSchedulerSlice& operator=(const ShortSchedulerSlice&) = delete;
  bool applied() const { return applied_; }

 private:
  bool applied_ = false;
};

// The slice the calling thread asks the scheduler for, in nanoseconds: 0 for the scheduler's own
// (or where the kernel does not tell).
std::uint64_t requestedSliceOfThisThread();

// Lowers the calling thread's priority for good, by `steps` nice values (to at most 19), so that the
// process's other threads, the main loop's first, win a core against it. An unprivileged thread
// cannot take it back: only threads of their own that end with their work call it. Returns whether
// it took effect.
bool lowerThisThreadPriority(int steps);

// Marks the calling thread for good as a batch thread (SCHED_BATCH, its nice value kept): the
// scheduler takes it for processor-bound work, whose wake-ups do not preempt a running thread.
// Threads it starts inherit the mark. Returns whether it took effect.
bool markThisThreadAsBatch();

}  // namespace qzv::core
