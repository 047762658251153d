// The short scheduler slice, through sched_setattr(2); a thread's priority, through setpriority(2)
// and sched_setscheduler(2).
#include "core/scheduler_slice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace qzv::core {

namespace {

// The kernel's scheduling attributes (sched_setattr(2)); glibc has no wrapper.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
  std::uint32_t utilMin, utilMax;
};

// The slice asked for: the shortest the kernel takes is 0.1 ms.
constexpr std::uint64_t kShortSliceNs = 100000;

bool readAttr(long thread, SchedAttr& attr) {
  attr = SchedAttr{};
  return syscall(SYS_sched_getattr, thread, &attr, sizeof attr, 0) == 0;
}

bool writeSlice(long thread, std::uint64_t sliceNs) {
  SchedAttr attr{};
  if (!readAttr(thread, attr) || attr.policy != SCHED_OTHER) return false;
  attr.size = sizeof attr;
  attr.flags = 0;
  attr.runtime = sliceNs;  // with the normal policy: the requested slice; the nice value is kept
  return syscall(SYS_sched_setattr, thread, &attr, 0) == 0;
}

// The slices alive on this thread, and the thread's own slice from before the first.
struct ThreadSlice {
  int holders = 0;
  bool applied = false;
  std::uint64_t former = 0;  // nanoseconds; 0 is the scheduler's default
};
thread_local ThreadSlice slice;

}  // namespace

ShortSchedulerSlice::ShortSchedulerSlice() {
  if (slice.holders++ == 0) {
    const long thread = syscall(SYS_gettid);
    SchedAttr attr{};
    slice.applied = readAttr(thread, attr) && attr.policy == SCHED_OTHER && (slice.former = attr.runtime, true) &&
                    writeSlice(thread, kShortSliceNs);
  }
  applied_ = slice.applied;
}

ShortSchedulerSlice::~ShortSchedulerSlice() {
  if (--slice.holders == 0 && slice.applied) {
    writeSlice(syscall(SYS_gettid), slice.former);
    slice.applied = false;
  }
}

std::uint64_t requestedSliceOfThisThread() {
  SchedAttr attr{};
  return readAttr(syscall(SYS_gettid), attr) ? attr.runtime : 0;
}

bool lowerThisThreadPriority(int steps) {
  // On Linux the nice value is each thread's own: setpriority on a thread id changes only that thread.
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, thread);
  if (errno != 0 || steps <= 0) return false;
  return setpriority(PRIO_PROCESS, thread, std::min(19, current + steps)) == 0;
}

bool markThisThreadAsBatch() {
  // The policy is each thread's own too: pid 0 is the calling thread. For this policy the call
  // keeps the thread's nice value.
  const sched_param none{};
  return sched_setscheduler(0, SCHED_BATCH, &none) == 0;
}

}  // namespace qzv::core
