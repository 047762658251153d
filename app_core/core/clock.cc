// Time for timers, debounces and delays, behind one injectable clock.
#include "core/clock.h"

#include <glib.h>

#include <atomic>

#include "core/container.h"
#include "core/main_thread.h"

namespace qzv::core {

// Timers live in a map by id, and each entry is backed by a one-shot GLib timeout that takes the
// entry out of the map and then runs its function. Timer adds restarting and repeating on top of
// this, Debouncer keeps the latest function behind one Timer, and sleepFor suspends a coroutine
// until a scheduled callback resumes it. The main thread takes its clock from the container and
// leaves a pointer to it for the workers.
std::shared_ptr<Clock> Clock::create(Container&) { return std::make_shared<RealClock>(); }

namespace {
// The clock the main thread resolved last: workers (database jobs stamping rows) read the time
// through it, since the service container is the main thread's.
std::atomic<Clock*> sharedClock{nullptr};
}  // namespace

void forgetWorkerClock() noexcept { sharedClock.store(nullptr, std::memory_order_release); }

Clock& clock() {
  if (!isMainThread()) {
    if (Clock* c = sharedClock.load(std::memory_order_acquire)) return *c;
    static RealClock unshared;  // no clock resolved yet: the system's time
    return unshared;
  }
  Clock& c = Container::global().get<Clock>();
  sharedClock.store(&c, std::memory_order_release);
  return c;
}

// --- RealClock ---

namespace {
struct FireData {
  RealClock* clock;
  Clock::TimerId id;
};
}  // namespace

RealClock::~RealClock() {
  // The entries move to a local map first, so a function whose destruction calls back into
  // `cancel` finds nothing left to remove.
  auto timers = std::move(timers_);
  timers_.clear();
  for (auto& [id, e] : timers) g_source_remove(e.source);
}

Clock::TimerId RealClock::schedule(Duration delay, std::function<void()> fn) {
  const TimerId id = next_++;
  auto* data = new FireData{this, id};
  // A negative delay becomes 0 here; cast straight to unsigned, -5 ms would turn into a wait of
  // weeks.
  const auto ms = static_cast<guint>(std::max<Duration::rep>(0, delay.count()));
  const guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms, [](gpointer d) -> gboolean { return fire(d); }, data,
      [](gpointer d) { delete static_cast<FireData*>(d); });
  timers_.emplace(id, Entry{source, std::move(fn)});
  return id;
}

int RealClock::fire(void* d) {
  auto* data = static_cast<FireData*>(d);
  // Taking the entry out before the call keeps the function alive while it runs and makes a cancel
  // of its own id do nothing. GLib frees `data` once the source is removed.
  auto node = data->clock->timers_.extract(data->id);
  if (!node.empty()) node.mapped().fn();
  return G_SOURCE_REMOVE;
}

void RealClock::cancel(TimerId id) {
  auto node = timers_.extract(id);
  if (!node.empty()) g_source_remove(node.mapped().source);
}

// --- Timer ---

void Timer::start(Clock::Duration delay, std::function<void()> fn, Clock& c) {
  cancel();
  clock_.emplace(c);
  interval_ = delay;
  periodic_ = false;
  fn_ = std::make_shared<std::function<void()>>(std::move(fn));
  arm();
}

void Timer::startPeriodic(Clock::Duration interval, std::function<void()> fn, Clock& c) {
  cancel();
  clock_.emplace(c);
  interval_ = interval;
  periodic_ = true;
  fn_ = std::make_shared<std::function<void()>>(std::move(fn));
  arm();
}

void Timer::arm() {
  // The lambda shares ownership of the function, so it survives a callback that restarts or
  // destroys this timer. The state is settled before the call and no member is touched after it: a
  // periodic timer has its next tick armed already, which a cancel from the callback removes, and
  // a one-shot timer already counts as inactive.
  id_ = clock_->get().schedule(interval_, [this, fn = fn_] {
    id_ = 0;
    if (periodic_) {
      arm();
    } else {
      clock_.reset();
    }
    (*fn)();  // may cancel or restart this timer, or destroy it
  });
}

void Timer::cancel() {
  if (clock_ && id_) clock_->cancel(id_);
  clock_.reset();
  id_ = 0;
}

// --- Debouncer ---

void Debouncer::call(std::function<void()> fn, Clock& c) {
  fn_ = std::move(fn);
  timer_.start(delay_, [this] {
    // The function is moved out before it runs, so it can hand this debouncer a new one without
    // that being cleared afterwards.
    auto f = std::move(fn_);
    fn_ = nullptr;
    if (f) f();
  }, c);
}

void Debouncer::cancel() {
  timer_.cancel();
  fn_ = nullptr;
}

void Debouncer::flush() {
  if (!timer_.active()) return;
  timer_.cancel();
  auto f = std::move(fn_);
  fn_ = nullptr;
  if (f) f();
}

// --- sleeping ---

Task<void> sleepFor(Clock::Duration delay, Clock& c) {
  detail::SleepAwaiter awaiter(c, delay);
  co_await awaiter;
}

Task<void> sleepFor(Clock::Duration delay) { return sleepFor(delay, clock()); }

}  // namespace qzv::core
