// The main loop's microsecond one-shot timer.
#include "audio/precise_timer.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "diagnostics/log.h"

namespace qzv::audio {

namespace {

// The realtime priority of the beat thread: below the sound server's own realtime threads (which
// commonly run at 5), above every normal thread.
constexpr int kBeatPriority = 4;

constexpr const char* kRealtimeService = "org.freedesktop.RealtimeKit1";
constexpr const char* kRealtimeServicePath = "/org/freedesktop/RealtimeKit1";

// One property of the realtime service; none when it cannot be read.
std::optional<std::int64_t> realtimeServiceProperty(GDBusConnection* bus, const char* name, int timeoutMs) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kRealtimeService, kRealtimeServicePath,
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kRealtimeService, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::int64_t> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) out = g_variant_get_int64(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// Once no system bus was found, later beat threads do not look for it again.
std::atomic<bool> noSystemBus{false};

bool raiseThroughRealtimeService() {
  if (noSystemBus.load()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!bus) {
    noSystemBus = true;
    return false;
  }
  const bool granted = requestRealtimeFromService(bus, syscall(SYS_gettid), kBeatPriority);
  g_object_unref(bus);
  return granted;
}

// Raises the calling thread to realtime scheduling: first-in-first-out with the right to, or as
// far as the realtime priority limit lets an unprivileged process, else through the desktop's
// realtime service. False when none of them allows it.
bool raiseToRealtime() {
  sched_param param{};
  param.sched_priority = kBeatPriority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
    param.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kBeatPriority));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
  }
  return raiseThroughRealtimeService();
}

void armAt(int fd, std::chrono::steady_clock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  // Zero would disarm the descriptor: an instant at or before the clock's start fires at once.
  if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value.tv_nsec = 1;
  timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

}  // namespace

bool requestRealtimeFromService(GDBusConnection* bus, long thread, int priority, std::chrono::milliseconds timeout) {
  if (!bus) return false;
  const int timeoutMs = static_cast<int>(timeout.count());
  // The service refuses a process whose realtime threads may run without limit.
  const auto maxPriority = realtimeServiceProperty(bus, "MaxRealtimePriority", timeoutMs);
  const auto maxRtTimeUs = realtimeServiceProperty(bus, "RTTimeUSecMax", timeoutMs);
  if (!maxPriority || !maxRtTimeUs || *maxPriority < 1 || *maxRtTimeUs < 1) return false;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  const auto allowed = static_cast<rlim_t>(*maxRtTimeUs);
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > allowed) {
    limit.rlim_cur = limit.rlim_max = allowed;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  }
  const auto granted = static_cast<std::uint32_t>(std::clamp<std::int64_t>(priority, 1, *maxPriority));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kRealtimeService, kRealtimeServicePath, kRealtimeService, "MakeThreadRealtimeWithPID",
      g_variant_new("(ttu)", static_cast<guint64>(getpid()), static_cast<guint64>(thread), granted), nullptr,
      G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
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
  armAt(fd_, at);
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

BeatThread::BeatThread()
    : stopFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

BeatThread::~BeatThread() {
  stop();
  if (stopFd_ >= 0) close(stopFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool BeatThread::start(std::chrono::steady_clock::time_point first, std::chrono::microseconds interval,
                       std::function<int()> onTime, std::function<void(int)> onMain) {
  stop();
  if (stopFd_ < 0 || wakeFd_ < 0 || interval.count() <= 0) return false;
  onMain_ = std::move(onMain);
  ++series_;
  source_ = g_unix_fd_add_full(G_PRIORITY_HIGH, wakeFd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&BeatThread::handOver),
                               this, nullptr);
  try {
    thread_ = std::thread([this, first, interval, onTime = std::move(onTime)]() mutable { run(first, interval, std::move(onTime)); });
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  return true;
}

void BeatThread::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = write(stopFd_, &one, sizeof one);
    thread_.join();
    std::uint64_t count = 0;
    [[maybe_unused]] const auto m = read(stopFd_, &count, sizeof count);
  }
  if (source_) g_source_remove(source_);
  source_ = 0;
  onMain_ = nullptr;
  std::lock_guard lock(mutex_);
  handed_.clear();
  if (wakeFd_ >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = read(wakeFd_, &count, sizeof count);
  }
}

void BeatThread::run(std::chrono::steady_clock::time_point first, std::chrono::microseconds interval,
                     std::function<int()> onTime) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (timer < 0) return;
  // The kernel may otherwise gather the wake with others up to 50 µs later.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  realtime_ = raiseToRealtime();
  std::optional<ShortSchedulerSlice> slice;
  if (!realtime_) slice.emplace();
  for (std::int64_t n = 0;; ++n) {
    // After a stall the series goes on at the next beat still ahead, never in a burst.
    const auto now = std::chrono::steady_clock::now();
    if (now > first + interval * (n + 1)) n = (now - first) / interval + 1;
    armAt(timer, first + interval * n);
    pollfd fds[2] = {{timer, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int ready = 0;
    do ready = poll(fds, 2, -1);
    while (ready < 0 && errno == EINTR);
    if (ready < 0 || (fds[1].revents & POLLIN)) break;
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto r = read(timer, &expirations, sizeof expirations);
    const int value = onTime();
    {
      std::lock_guard lock(mutex_);
      handed_.push_back(value);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto w = write(wakeFd_, &one, sizeof one);
  }
  close(timer);
}

int BeatThread::handOver(int fd, unsigned, void* self) {
  auto* beats = static_cast<BeatThread*>(self);
  std::uint64_t count = 0;
  [[maybe_unused]] const auto n = read(fd, &count, sizeof count);
  std::deque<int> values;
  {
    std::lock_guard lock(beats->mutex_);
    values.swap(beats->handed_);
  }
  // Without the right to realtime priority the beats still wake on time on an idle machine: told
  // once, on the main loop (the log is the main thread's).
  static bool toldNoRealtime = false;
  if (!beats->realtime_ && !std::exchange(toldNoRealtime, true))
    diagnostics::logToChannel("metronome", "beat thread without realtime priority", nullptr,
                              {{"fallback", "short scheduler slice"}});
  // `onMain` may stop or restart the series: what this series handed over after that is dropped.
  const auto series = beats->series_;
  for (int v : values) {
    if (beats->series_ != series || !beats->onMain_) break;
    auto onMain = beats->onMain_;
    onMain(v);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace qzv::audio
