// The main loop's turns while something runs beside it: a 1 ms timer on the default main
// context, whose gaps between two calls are the loop's turns. Each gap is measured in wall time and
// in the main thread's own processor time: a thread that waits to be woken, or for a processor on a
// loaded machine, makes a long turn that did no work; the time it waited for a processor is read
// from the scheduler's own count (Linux's schedstat).
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

namespace qzv::bench {

class MainLoopWatch {
 public:
  MainLoopWatch()
      : last_(Clock::now()), lastCpu_(threadCpuMs()), lastWait_(threadWaitMs()), timer_(g_timeout_add(1, &MainLoopWatch::tick, this)) {}
  ~MainLoopWatch() { stop(); }
  MainLoopWatch(const MainLoopWatch&) = delete;
  MainLoopWatch& operator=(const MainLoopWatch&) = delete;

  // Ends the watch; with `lastStretch`, the time since the last call counts as one more turn.
  void stop(bool lastStretch = false) {
    if (!timer_) return;
    if (lastStretch) record();
    g_source_remove(timer_);
    timer_ = 0;
  }
  double longestTurnMs() const { return longestTurnMs_; }
  double longestWorkMs() const { return longestWorkMs_; }
  // How long the longest turn waited for a processor, and the main thread's own processor time in
  // it: the rest of the turn beyond the timer's 1 ms is the thread woken late (on a virtual machine,
  // mostly the host running something else on that processor).
  double longestTurnWaitMs() const { return longestTurnWaitMs_; }
  double longestTurnWorkMs() const { return longestTurnWorkMs_; }
  // When the longest turn ended, from the start of the watch.
  double longestTurnAtMs() const { return longestTurnAtMs_; }

 private:
  using Clock = std::chrono::steady_clock;
  static double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  // The time the main thread has waited on a run queue so far; 0 where the kernel does not count it.
  static double threadWaitMs() {
    std::ifstream stat("/proc/thread-self/schedstat");
    double runNs = 0, waitNs = 0;
    return stat >> runNs >> waitNs ? waitNs / 1e6 : 0;
  }
  static gboolean tick(gpointer self) {
    static_cast<MainLoopWatch*>(self)->record();
    return G_SOURCE_CONTINUE;
  }
  void record() {
    const auto now = Clock::now();
    const double cpu = threadCpuMs(), wait = threadWaitMs();
    const double turn = std::chrono::duration<double, std::milli>(now - last_).count();
    if (turn > longestTurnMs_) {
      longestTurnMs_ = turn;
      longestTurnWaitMs_ = wait - lastWait_;
      longestTurnWorkMs_ = cpu - lastCpu_;
      longestTurnAtMs_ = std::chrono::duration<double, std::milli>(now - start_).count();
    }
    longestWorkMs_ = std::max(longestWorkMs_, cpu - lastCpu_);
    last_ = now;
    lastCpu_ = cpu;
    lastWait_ = wait;
  }

  Clock::time_point last_;
  Clock::time_point start_ = last_;
  double lastCpu_, lastWait_;
  double longestTurnMs_ = 0, longestWorkMs_ = 0, longestTurnWaitMs_ = 0, longestTurnWorkMs_ = 0, longestTurnAtMs_ = 0;
  guint timer_;
};

}  // namespace qzv::bench
