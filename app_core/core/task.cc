// Coroutines on the GLib main loop.
#include "core/task.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "core/clock.h"
#include "core/errors.h"
#include "core/lifetime.h"
#include "core/main_thread.h"
#include "core/report.h"
#include "core/worker.h"

namespace qzv::core {

namespace {

// Runs chains of coroutines on the default GLib main context and ends them. startRoot runs a new
// root up to its first suspension; later wake-ups go through resume, called directly or queued by
// resumeLater. A chain ends in finishRoot when its root completes, or in destroyRoot when it is
// cancelled or dropped; both mark it finished and leave the owner's list before destroying the
// frame, then call onDone if it is set. The posting queue has a lock, while chains have none and
// stay on the main thread.
TaskFailureHandler& failureHandler() {
  static TaskFailureHandler handler;
  return handler;
}

// One FIFO of functions for the main loop, drained by a single idle source: cheaper than a
// source per item, and strictly in order.
struct Posted {
  std::function<void()> fn;
  std::source_location from;
};
struct MainQueue {
  std::mutex mutex;
  std::deque<Posted> items;
  bool scheduled = false;
};

MainQueue& mainQueue() {
  static auto* q = new MainQueue;  // outlives every static destructor that might post
  return *q;
}

gboolean drainMainQueue(gpointer) {
  auto& q = mainQueue();
  std::deque<Posted> batch;
  {
    std::lock_guard lock(q.mutex);
    // The batch runs outside the lock, so a function may post again without deadlock. scheduled is
    // already false by then, so what it posts gets a new idle source and runs in a later turn.
    batch.swap(q.items);
    q.scheduled = false;
  }
  for (auto& item : batch) {
    try {
      item.fn();
    } catch (...) {
      // Nothing above the main loop could catch it: report it under where it was posted from.
      report(ReportLevel::error, "bootstrap", "main-loop task failed: " + detail::originName({}, item.from),
             std::current_exception());
    }
  }
  return G_SOURCE_REMOVE;
}

void runGuarded(const std::function<void(std::exception_ptr)>& fn, std::exception_ptr e) noexcept {
  try {
    fn(std::move(e));
  } catch (...) {
    std::fprintf(stderr, "task completion handler failed: %s\n", errorText(std::current_exception()).c_str());
  }
}

}  // namespace

void setTaskFailureHandler(TaskFailureHandler handler) { failureHandler() = std::move(handler); }

namespace detail {

void reportTaskFailure(const std::string& name, const std::string& channel, std::exception_ptr error) {
  if (auto& h = failureHandler()) {
    try {
      h(name, channel, error);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "[%s] background task failed: %s: %s\n", channel.c_str(), name.c_str(),
               errorText(error).c_str());
}

Chain::~Chain() {
  if (!finished) destroyRoot();
}

void Chain::cancel() {
  if (finished) return;
  cancelled = true;
  if (!running) destroyRoot();
}

void Chain::destroyRoot() {
  if (finished) return;
  // Set first: destroying the frame runs the destructors of its locals, and one that cancels this
  // chain again must find it finished.
  finished = true;
  if (owner) {
    owner->forget(this);
    owner = nullptr;
  }
  if (auto r = std::exchange(root, {})) r.destroy();
  if (onDone) runGuarded(std::exchange(onDone, nullptr), std::make_exception_ptr(TaskCancelled()));
}

void resume(const Waiter& w) {
  auto chain = w.chain;  // keeps the chain alive while it runs
  if (!chain || chain->finished) return;
  if (chain->cancelled) {
    chain->destroyRoot();
    return;
  }
  chain->running = true;
  w.handle.resume();
  chain->running = false;
  // Code that ended its own owner while running only set cancelled; it has suspended by now, so
  // its frame can go.
  if (chain->cancelled && !chain->finished) chain->destroyRoot();
}

void resumeLater(Waiter w) {
  postToMainLoop([w = std::move(w)] { resume(w); });
}

std::string originName(std::string_view name, const std::source_location& from) {
  if (!name.empty()) return std::string(name);
  std::string_view file = from.file_name();
  // Relative to the source tree: from the subsystem folder on.
  for (std::string_view root : {"/app_core/", "/engine/", "/tests/", "/bench/"}) {
    if (auto at = file.rfind(root); at != std::string_view::npos) {
      // Keeps the path from the folder on: /src/app_core/core/task.cc becomes
      // app_core/core/task.cc. A path with none of these folders stays whole.
      file.remove_prefix(at + 1);
      break;
    }
  }
  return std::string(file) + ":" + std::to_string(from.line());
}

void postToMainLoop(std::function<void()> fn, std::source_location from) {
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  q.items.push_back({std::move(fn), from});
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drainMainQueue, nullptr, nullptr);
  }
}

void finishRoot(std::coroutine_handle<> h, PromiseBase& p) noexcept {
  // The promise lives in the frame destroyed below, so the chain and the error are copied out
  // first; this reference also outlasts the owner's, which forget drops.
  auto chain = p.chain->shared_from_this();
  auto error = p.error;
  chain->finished = true;
  chain->root = {};
  if (chain->owner) {
    chain->owner->forget(chain.get());
    chain->owner = nullptr;
  }
  h.destroy();
  if (auto done = std::exchange(chain->onDone, nullptr)) {
    runGuarded(done, error);
  } else if (error) {
    reportTaskFailure(chain->name, chain->channel, error);
  }
}

std::shared_ptr<Chain> startRoot(std::coroutine_handle<> h, PromiseBase& p, std::string name, std::string channel,
                                 Lifetime* owner, std::function<void(std::exception_ptr)> onDone) {
  // Chains run on the main loop: they resume from it and touch main-thread state.
  QZV_ASSERT_MAIN_THREAD();
  auto chain = std::make_shared<Chain>();
  chain->root = h;
  chain->name = std::move(name);
  chain->channel = std::move(channel);
  chain->onDone = std::move(onDone);
  p.chain = chain.get();
  if (owner) {
    chain->owner = owner;
    // Listed before the first step, so a coroutine that ends its owner in that step is found by
    // cancelAll.
    owner->chains_.push_back(chain);
  }
  chain->running = true;
  h.resume();
  chain->running = false;
  if (chain->cancelled && !chain->finished) chain->destroyRoot();
  return chain;
}

void runLoopUntil(const bool& done) {
  auto* ctx = g_main_context_default();
  while (!done) {
    // Ready sources come first; the next timer is considered only when no worker job is pending,
    // and the loop blocks only when neither gave progress.
    if (g_main_context_iteration(ctx, FALSE)) continue;
    if (pendingWorkerJobs() == 0 && clock().fireNextTimerWhenIdle()) continue;
    if (!done) g_main_context_iteration(ctx, TRUE);
  }
}

}  // namespace detail

void drainMainLoop() {
  auto* ctx = g_main_context_default();
  while (g_main_context_iteration(ctx, FALSE)) {
  }
}

// --- Lifetime ---

Lifetime::Lifetime() : alive_(std::make_shared<int>(0)) {}

Lifetime::~Lifetime() {
  alive_.reset();
  cancelAll();
}

void Lifetime::cancelAll() {
  // Moved out with the owners cleared, because destroyRoot would otherwise call forget and change
  // the list during the walk. The local vector keeps each chain alive through its cancel.
  auto chains = std::move(chains_);
  chains_.clear();
  for (auto& c : chains) c->owner = nullptr;
  for (auto& c : chains) c->cancel();
}

void Lifetime::forget(detail::Chain* chain) {
  std::erase_if(chains_, [chain](const auto& c) { return c.get() == chain; });
}

}  // namespace qzv::core
