// Blocking work on a pool of threads, with the result delivered back on the main loop.
//
// The function runs on a worker thread and must not touch main-thread state (widgets, notifiers,
// services); give it copies of what it needs. If the awaiting chain is cancelled, the job still
// runs to its end and its result is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <type_traits>

#include "core/task.h"

namespace qzv::core {

namespace detail {
// Queues `job` on the pool. Thread-safe.
void postToWorker(std::function<void()> job);
// Queues `job` on the background pool. Thread-safe.
void postToBackgroundWorker(std::function<void()> job);
// Jobs whose result has not yet been delivered to the main loop.
int pendingWorkerJobs();
void workerJobStarted();
void workerJobDelivered();

template <class R>
struct WorkerState {
  Waiter waiter;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

template <class F, class R = std::invoke_result_t<F&>>
struct WorkerAwaiter {
  F fn;
  void (*post)(std::function<void()>) = &postToWorker;
  std::shared_ptr<WorkerState<R>> state = std::make_shared<WorkerState<R>>();

  bool await_ready() const noexcept { return false; }
  template <ChainPromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    state->waiter = waiterOf(h);
    workerJobStarted();
    post([s = state, f = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          s->value.emplace(true);
        } else {
          s->value.emplace(f());
        }
      } catch (...) {
        s->error = std::current_exception();
      }
      postToMainLoop([s] {
        workerJobDelivered();
        auto w = std::move(s->waiter);
        resume(w);
      });
    });
  }
  R await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state->value);
  }
};
}  // namespace detail

// Runs `fn` on a worker thread; the awaiting coroutine resumes on the main loop with its result
// (or its exception).
template <class F>
auto onWorker(F fn) -> Task<std::invoke_result_t<F&>> {
  // A named awaiter: GCC 12 mishandles the lifetime of braced temporaries in co_await.
  detail::WorkerAwaiter<F> awaiter{std::move(fn)};
  co_return co_await awaiter;
}

// The same on the background pool: threads of their own below the priority of the main loop and
// the workers, for long work beside the main loop that nobody waits for frame by frame (a book
// preview's pages). On a busy core the main loop then runs as soon as it wakes.
template <class F>
auto onBackgroundWorker(F fn) -> Task<std::invoke_result_t<F&>> {
  detail::WorkerAwaiter<F> awaiter{std::move(fn), &detail::postToBackgroundWorker};
  co_return co_await awaiter;
}

// Blocks the calling thread until every job posted to the pools so far has run (their results may
// still wait for the main loop), for at most `limit`; false when some had not run by then. What
// removes the files a job may still write (a test's temporary home) waits for it first.
bool waitForWorkerJobs(std::chrono::milliseconds limit);

// Number of threads in the pool.
int workerThreads();
// The cores this process may run on (its affinity, as a container or `taskset` limits it; the
// machine's where that is unknown), at least 1.
int usableCores();

}  // namespace qzv::core
