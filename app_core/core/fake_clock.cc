// A clock for tests: time moves only when the test says so.
#include "core/fake_clock.h"

#include "core/container.h"

namespace qzv::core {

// --- FakeClock ---

FakeClock::FakeClock()
    : start_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      now_(start_),
      wallStart_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}) {}

FakeClock::~FakeClock() {
  // The callbacks move into a local so that they are destroyed while both maps are already empty:
  // a captured object whose destructor calls cancel finds no id and returns.
  auto timers = std::move(timers_);
  timers_.clear();
  dueOf_.clear();
}

Clock::TimerId FakeClock::schedule(Duration delay, std::function<void()> fn) {
  const TimerId id = next_++;
  const auto due = now_ + std::max(delay, Duration(0));
  timers_.emplace(Key{due, id}, std::move(fn));
  dueOf_.emplace(id, due);
  return id;
}

void FakeClock::cancel(TimerId id) {
  auto due = dueOf_.extract(id);
  // An id that has fired or was cancelled is no longer in dueOf_, so cancelling it does nothing.
  if (due.empty()) return;
  auto node = timers_.extract(Key{due.mapped(), id});
}

bool FakeClock::fireNext(TimePoint limit) {
  if (timers_.empty() || timers_.begin()->first.due > limit) return false;
  auto node = timers_.extract(timers_.begin());
  // The timer leaves both maps before its callback runs, so the callback may cancel its own id or
  // schedule further timers.
  dueOf_.erase(node.key().id);
  now_ = std::max(now_, node.key().due);
  node.mapped()();
  drainMainLoop();
  return true;
}

void FakeClock::advance(Duration d) {
  const auto target = now_ + d;
  drainMainLoop();
  while (fireNext(target)) {
  }
  now_ = std::max(now_, target);
}

bool FakeClock::fireNextTimerWhenIdle() {
  if (timers_.empty()) return false;
  return fireNext(timers_.begin()->first.due);
}

// wallNow adds the elapsed time to wallStart_, so it is taken off here: 90 seconds in, the base
// becomes t minus 90 seconds and wallNow gives t.
void FakeClock::setWallTime(WallTime t) { wallStart_ = t - (now_ - start_); }

std::optional<Clock::Duration> FakeClock::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return std::chrono::duration_cast<Duration>(timers_.begin()->first.due - now_);
}

FakeClock& installFakeClock() {
  auto fake = std::make_shared<FakeClock>();
  Container::global().override<Clock>(fake);
  clock();  // workers read the time through the new clock from now on
  return *fake;
}

}  // namespace qzv::core
