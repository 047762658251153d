// A chain of asynchronous actions: each starts after the previous one has ended, and a failure
// does not stop the chain (actions report their own failures).
#pragma once

#include <deque>
#include <functional>

#include "core/completer.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::diagnostics {

class SerialQueue {
 public:
  using Job = std::function<core::Task<void>()>;

  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `job`; the task completes once it has run (whether or not it failed).
  core::Task<void> run(Job job);
  // Queues `job` now (before the task is awaited, or when it never is); the task completes once
  // the job has run.
  core::Task<void> queue(Job job);
  // Queues `job` without waiting for it.
  void post(Job job);
  // Completes once everything queued so far has run.
  core::Task<void> whenIdle();
  bool idle() const { return !running_ && items_.empty(); }

 private:
  struct Item {
    Job job;
    core::Completer<void> done;
  };
  core::Completer<void> enqueue(Job job);
  core::Task<void> drain();

  std::deque<Item> items_;
  bool running_ = false;
  core::Lifetime lifetime_;  // last: the chain ends with the queue
};

}  // namespace qzv::diagnostics
