// A one-shot timer of the main loop that fires at an instant of the monotonic clock to the
// microsecond: a timer file descriptor that the loop watches, so the wake is neither rounded to
// the loop's milliseconds nor bought with a busy wait (which a loaded machine preempts).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/scheduler_slice.h"

typedef struct _GDBusConnection GDBusConnection;

namespace qzv::audio {

// Asks the desktop's realtime service (RealtimeKit, on the system bus; what sound programs use to
// get realtime priority without privileges) to run a thread of this process at a realtime priority
// (round-robin, limited to the service's maximum). The service grants it only to a process whose
// realtime CPU time without a blocking call is limited: the limit is first lowered to the
// service's (a realtime thread that spins longer gets a signal). False when no service answers
// within the timeout or it refuses.
bool requestRealtimeFromService(GDBusConnection* bus, long thread, int priority,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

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

// The beats' short slice lives in core (the book preview's main loop asks for it too).
using core::ShortSchedulerSlice;

// A series of beats on a thread of its own: it wakes at each beat's instant on the monotonic clock
// (an absolute timer descriptor, with a timer slack of 1 ns) at realtime priority where the system
// grants it, by right or through the desktop's realtime service (else on a short scheduler slice;
// told once in the log), so neither a busy main loop
// nor other programs' slices delay it. At each instant `onTime` runs on that thread (keep it short:
// it plays the click); what it returns is handed to the main loop, where `onMain` runs once per
// beat, in order.
class BeatThread {
 public:
  BeatThread();
  ~BeatThread();
  BeatThread(const BeatThread&) = delete;
  BeatThread& operator=(const BeatThread&) = delete;

  // Beats at first + n x interval (n = 0, 1, ...); beats a stall let pass are skipped, never
  // played in a burst. Replaces a running series. False when no thread or timer can be had (the
  // caller then wakes on the main loop).
  bool start(std::chrono::steady_clock::time_point first, std::chrono::microseconds interval,
             std::function<int()> onTime, std::function<void(int)> onMain);
  // Once it returns, `onTime` runs no more and no beat still waiting reaches `onMain`.
  void stop();
  bool running() const { return thread_.joinable(); }
  // Whether the running series' thread got realtime priority.
  bool realtime() const { return realtime_.load(); }

 private:
  static int handOver(int fd, unsigned condition, void* self);
  void run(std::chrono::steady_clock::time_point first, std::chrono::microseconds interval, std::function<int()> onTime);
  std::thread thread_;
  int stopFd_ = -1;  // the main loop tells the thread to end
  int wakeFd_ = -1;  // the thread tells the main loop of a beat
  unsigned source_ = 0;
  std::mutex mutex_;
  std::deque<int> handed_;
  std::function<void(int)> onMain_;
  std::uint64_t series_ = 0;
  std::atomic<bool> realtime_{false};
};

}  // namespace qzv::audio
