// Deferred state writes: one first-in-first-out queue per process.
#include "core/deferred_state_write.h"

#include "core/report.h"

namespace qzv::core {
namespace {

// Holds writes requested inside a frame and runs them once the outermost frame has ended.
// applyOutsideBuild queues an entry and registers one end-of-frame callback, FramePhase::leave
// runs it, and flushDeferredStateWrites drains the queue. `scheduled` prevents a second
// registration, and `running` keeps a write that calls back in from starting a nested drain.
struct Entry {
  std::function<void()> write;
  std::optional<StateWriteKey> key;
};

struct Queue {
  std::deque<Entry> entries;
  bool scheduled = false;
  bool running = false;
};

Queue& queue() {
  static Queue q;
  return q;
}

constexpr MainThreadChecker kThread{"core::applyOutsideBuild"};

}  // namespace

FramePhase& FramePhase::instance() {
  static FramePhase phase;
  return phase;
}

void FramePhase::leave() {
  if (depth_ > 0) --depth_;
  if (depth_ > 0) return;
  // `depth_` is already 0 here, so callbacks start outside the frame. Each is popped before it
  // runs, so it may register another, which this loop also picks up.
  while (!endOfFrame_.empty()) {
    auto fn = std::move(endOfFrame_.front());
    endOfFrame_.pop_front();
    fn();
  }
}

bool applyOutsideBuild(std::function<void()> write, std::optional<StateWriteKey> key) {
  kThread.check();
  auto& q = queue();
  if (!FramePhase::instance().inFrame()) {
    // Writes still waiting are older, so they go first.
    if (!q.entries.empty() && !q.running) flushDeferredStateWrites();
    write();
    return true;
  }
  if (key) {
    for (const auto& e : q.entries) {
      if (e.key == key) return false;
    }
  }
  q.entries.push_back(Entry{std::move(write), std::move(key)});
  if (!q.scheduled) {
    q.scheduled = true;
    FramePhase::instance().atEndOfFrame([] { flushDeferredStateWrites(); });
  }
  return false;
}

void flushDeferredStateWrites() {
  kThread.check();
  auto& q = queue();
  q.scheduled = false;
  if (q.running) return;
  q.running = true;
  while (!q.entries.empty()) {
    auto entry = std::move(q.entries.front());
    q.entries.pop_front();
    // An escaping exception would leave `running` true, and later flushes would return without
    // draining.
    try {
      entry.write();
    } catch (...) {
      report(ReportLevel::error, "framework",
             "tamberlo_korvel: while applying a deferred state write (applyOutsideBuild)", std::current_exception());
    }
  }
  q.running = false;
}

std::size_t pendingDeferredStateWrites() { return queue().entries.size(); }

}  // namespace qzv::core
