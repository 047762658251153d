// The main loop's microsecond one-shot timer.
#include "audio/precise_timer.h"

#include <glib-unix.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace qzv::audio {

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

}  // namespace

ShortSchedulerSlice::ShortSchedulerSlice() : thread_(syscall(SYS_gettid)) {
  SchedAttr attr{};
  if (!readAttr(thread_, attr) || attr.policy != SCHED_OTHER) return;
  formerSlice_ = attr.runtime;
  applied_ = writeSlice(thread_, kShortSliceNs);
}

ShortSchedulerSlice::~ShortSchedulerSlice() {
  if (applied_) writeSlice(thread_, formerSlice_);
}

PreciseTimer::PreciseTimer() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

PreciseTimer::~PreciseTimer() {
  cancel();
  if (fd_ >= 0) close(fd_);
}

void PreciseTimer::start(std::chrono::steady_clock::time_point at, std::function<void()> fn) {
  cancel();
  if (fd_ < 0) return;
  // The steady clock is the monotonic clock: its count is the instant the descriptor takes.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  // Zero would disarm the descriptor: an instant at or before the clock's start fires at once.
  if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value.tv_nsec = 1;
  if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) return;
  fn_ = std::move(fn);
  source_ = g_unix_fd_add_full(G_PRIORITY_HIGH, fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&PreciseTimer::fire),
                               this, nullptr);
}

void PreciseTimer::cancel() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  fn_ = nullptr;
  if (fd_ >= 0) {
    itimerspec off{};
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &off, nullptr);
  }
}

int PreciseTimer::fire(int fd, unsigned, void* self) {
  auto* timer = static_cast<PreciseTimer*>(self);
  std::uint64_t expirations = 0;
  [[maybe_unused]] const auto n = read(fd, &expirations, sizeof expirations);
  timer->source_ = 0;
  auto fn = std::exchange(timer->fn_, nullptr);
  if (fn) fn();  // may start the timer again, or destroy it
  return G_SOURCE_REMOVE;
}

}  // namespace qzv::audio
