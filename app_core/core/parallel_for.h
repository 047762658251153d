// Work split over the worker pool's threads and the calling thread at once, for blocking work that
// is itself run off the main loop (a worker job) or in a benchmark.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qzv::core {

// Runs `fn(index, slot)` for every index in [0, count): on the calling thread and, at the same time,
// on up to `helpers` pool threads that are free (all of them when negative). `slot` tells the
// threads apart (0 for the caller, 1.. for helpers) so that each can keep state of its own. Returns
// when every index has run; the first failure is rethrown then, and indexes not yet started when
// it happened are skipped. The caller takes indexes itself and waits only for those a helper has
// started, so it may be called from a pool thread and on a busy pool.
void parallelFor(std::size_t count, const std::function<void(std::size_t index, int slot)>& fn, int helpers = -1);

// Threads of their own for one long piece of work that runs in rounds (a book's songs laid out,
// then written a few at a time): in every round slot k > 0 runs on the same thread, so that what it
// allocates stays in that thread's memory arena instead of spreading over whichever pool threads
// are free round after round (each of which keeps the memory it once held). The threads end with
// this object; used from one thread at a time.
class KeptThreads {
 public:
  explicit KeptThreads(int helpers);
  ~KeptThreads();
  KeptThreads(const KeptThreads&) = delete;
  KeptThreads& operator=(const KeptThreads&) = delete;

  int helpers() const { return static_cast<int>(threads_.size()); }
  // Runs `fn(slot)` for every slot in [0, helpers()] at once: slot 0 on the calling thread, the
  // others on the kept threads. Returns when all have run; the first failure is rethrown then.
  void run(const std::function<void(int slot)>& fn);

 private:
  void serve(int slot);
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void(int)>* fn_ = nullptr;
  unsigned round_ = 0;
  int running_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace qzv::core
