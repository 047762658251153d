// Blocking work on a pool of threads, with the result delivered back on the main loop.
#include "core/worker.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/parallel_for.h"
#include "core/scheduler_slice.h"

namespace qzv::core {

namespace {

class Pool {
 public:
  // `threads` of them; with `lowerPriorityBy`, batch threads that many nice values below the
  // process's other threads (0: normal threads at the same priority).
  explicit Pool(unsigned threads, int lowerPriorityBy = 0) {
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, threads);
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this, lowerPriorityBy] {
        if (lowerPriorityBy > 0) {
          markThisThreadAsBatch();
          lowerThisThreadPriority(lowerPriorityBy);
        }
        run();
      });
    }
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  int size() const { return static_cast<int>(threads_.size()); }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

Pool& pool() {
  static Pool p(8);
  return p;
}

// Far enough below that a waking main loop preempts the background threads at once, and the
// workers' jobs go before theirs; as batch threads their wake-ups never preempt the main loop (on
// a loaded machine the main loop then waited less for a core while a book preview rendered).
// Threads a background job starts take its priority and policy. Few threads: each keeps a memory
// arena grown to the largest job it ran.
constexpr int kBackgroundPriorityDrop = 10;

Pool& backgroundPool() {
  static Pool p(4, kBackgroundPriorityDrop);
  return p;
}

std::atomic<int> pending{0};

// Jobs posted that have not yet run to their end.
std::mutex unfinishedMutex;
std::condition_variable unfinishedDone;
int unfinished = 0;

std::function<void()> counted(std::function<void()> job) {
  {
    std::lock_guard lock(unfinishedMutex);
    ++unfinished;
  }
  return [job = std::move(job)] {
    struct Done {
      ~Done() {
        std::lock_guard lock(unfinishedMutex);
        if (--unfinished == 0) unfinishedDone.notify_all();
      }
    } done;
    job();
  };
}

}  // namespace

namespace detail {
void postToWorker(std::function<void()> job) { pool().post(counted(std::move(job))); }
void postToBackgroundWorker(std::function<void()> job) { backgroundPool().post(counted(std::move(job))); }
int pendingWorkerJobs() { return pending.load(); }
void workerJobStarted() { ++pending; }
void workerJobDelivered() { --pending; }
}  // namespace detail

bool waitForWorkerJobs(std::chrono::milliseconds limit) {
  std::unique_lock lock(unfinishedMutex);
  return unfinishedDone.wait_for(lock, limit, [] { return unfinished == 0; });
}

int workerThreads() { return pool().size(); }

int usableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

struct ParallelRun {
  const std::function<void(std::size_t, int)>* fn = nullptr;  // valid while an index is unfinished
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;
  std::exception_ptr error;

  void work(int slot) {
    for (;;) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      std::exception_ptr thrown;
      if (!failed.load()) {
        try {
          (*fn)(index, slot);
        } catch (...) {
          thrown = std::current_exception();
          failed = true;
        }
      }
      std::lock_guard lock(mutex);
      if (thrown && !error) error = thrown;
      if (++done == count) finished.notify_all();
    }
  }
};

}  // namespace

void parallelFor(std::size_t count, const std::function<void(std::size_t, int)>& fn, int helpers) {
  if (count == 0) return;
  auto run = std::make_shared<ParallelRun>();
  run->fn = &fn;
  run->count = count;
  const int poolSize = pool().size();
  int wanted = helpers < 0 ? poolSize : std::min(helpers, poolSize);
  wanted = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(wanted), count - 1));
  // A helper that starts after every index was taken finds nothing to do and ends; the run it
  // holds outlives the caller's wait.
  for (int slot = 1; slot <= wanted; ++slot) pool().post([run, slot] { run->work(slot); });
  run->work(0);
  std::unique_lock lock(run->mutex);
  run->finished.wait(lock, [&] { return run->done == run->count; });
  if (run->error) std::rethrow_exception(run->error);
}

KeptThreads::KeptThreads(int helpers) {
  for (int slot = 1; slot <= helpers; ++slot) threads_.emplace_back([this, slot] { serve(slot); });
}

KeptThreads::~KeptThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void KeptThreads::serve(int slot) {
  unsigned seen = 0;
  for (;;) {
    const std::function<void(int)>* fn = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
      fn = fn_;
    }
    std::exception_ptr thrown;
    try {
      (*fn)(slot);
    } catch (...) {
      thrown = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (thrown && !error_) error_ = thrown;
    if (--running_ == 0) finished_.notify_all();
  }
}

void KeptThreads::run(const std::function<void(int)>& fn) {
  {
    std::lock_guard lock(mutex_);
    fn_ = &fn;
    error_ = nullptr;
    running_ = helpers();
    ++round_;
  }
  wake_.notify_all();
  std::exception_ptr thrown;
  try {
    fn(0);
  } catch (...) {
    thrown = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
  if (!thrown) thrown = error_;
  fn_ = nullptr;
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace qzv::core
