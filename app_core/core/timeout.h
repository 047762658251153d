// Waiting with a limit.
#pragma once

#include "core/clock.h"
#include "core/completer.h"

namespace qzv::core {

// Waits for `task` at most `limit`; past it, throws `TimeoutException`. The task itself is not
// stopped: it goes on as a chain of its own, and a failure it ends with after the limit goes to
// the task failure handler.
template <class T>
Task<T> withTimeout(Task<T> task, Clock::Duration limit, Clock& c = clock(), std::string name = "withTimeout") {
  Completer<T> done;
  auto interest = std::make_shared<int>(0);
  detail::runInto(std::move(task), done, interest, std::move(name), "bootstrap");
  if (done.isCompleted()) co_return co_await done.future();
  struct CancelOnExit {
    detail::HeldClock clock;
    Clock::TimerId id;
    ~CancelOnExit() { clock.cancel(id); }
  } timer{detail::HeldClock(c), c.schedule(limit, [done, limit]() mutable {
            if (!done.isCompleted()) done.completeError(std::make_exception_ptr(TimeoutException(limit)));
          })};
  co_return co_await done.future();
}

}  // namespace qzv::core
