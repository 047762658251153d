// A chain of asynchronous actions: each starts after the previous one has ended, and a failure does
// not stop the chain (actions report their own failures).
#include "diagnostics/serial_queue.h"

namespace qzv::diagnostics {

core::Completer<void> SerialQueue::enqueue(Job job) {
  core::Completer<void> done;
  items_.push_back(Item{std::move(job), done});
  if (!running_) {
    running_ = true;
    lifetime_.spawn(drain(), "serial queue", "lifecycle");
  }
  return done;
}

core::Task<void> SerialQueue::drain() {
  while (!items_.empty()) {
    Item item = std::move(items_.front());
    items_.pop_front();
    try {
      if (item.job) co_await item.job();
    } catch (...) {
    }
    item.done.complete();
  }
  running_ = false;
}

core::Task<void> SerialQueue::run(Job job) {
  auto done = enqueue(std::move(job));
  co_await done.future();
}

core::Task<void> SerialQueue::queue(Job job) { return enqueue(std::move(job)).future(); }

void SerialQueue::post(Job job) { enqueue(std::move(job)); }

core::Task<void> SerialQueue::whenIdle() { return run(nullptr); }

}  // namespace qzv::diagnostics
