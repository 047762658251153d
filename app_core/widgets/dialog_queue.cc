// The queue through which app-wide dialogs are shown one after another.
#include "widgets/dialog_queue.h"

#include "core/container.h"

namespace qzv::widgets {

// Runs dialogs one at a time by chaining completers: each call waits on the tail left by the call
// before it, then for link handling to go idle. The link counter completes one shared signal when
// it drops back to zero.
void AppLinkHandling::begin() { ++count_; }

void AppLinkHandling::end() {
  // An unmatched end is ignored, so the count cannot go negative.
  if (count_ == 0) return;
  if (--count_ == 0 && done_) {
    auto done = std::move(*done_);
    // Cleared before completing, so code resumed by the completion finds no old signal.
    done_.reset();
    done.complete();
  }
}

core::Task<void> AppLinkHandling::idle() {
  if (count_ == 0) co_return;
  if (!done_) done_.emplace();
  auto future = done_->future();
  co_await std::move(future);
}

namespace {

core::Task<void> runQueued(core::Task<void> previous, core::Completer<void> mine, core::Completer<std::any> result,
                           core::AliveToken alive, DialogQueue::Show show, AppLinkHandling& links) {
  // Completes this dialog's place in the chain however the coroutine ends; otherwise every later
  // dialog would wait forever.
  struct Finish {
    core::Completer<void> c;
    ~Finish() {
      if (!c.isCompleted()) c.complete();
    }
  } finish{std::move(mine)};
  co_await std::move(previous);
  co_await links.idle();
  // Checked after both waits, since the screen may go away during them.
  if (!alive) {
    result.complete(std::any{});
    co_return;
  }
  try {
    std::any value = co_await show();
    result.complete(std::move(value));
  } catch (...) {
    result.completeError(std::current_exception());
  }
}

core::Task<void> ready() { co_return; }

}  // namespace

core::Task<std::any> DialogQueue::runExclusive(core::AliveToken screenAlive, Show show, AppLinkHandling& links) {
  core::Completer<void> mine;
  // The old tail must be read before it is replaced, or the dialog would wait for itself.
  core::Task<void> previous = tail_ ? tail_->future() : ready();
  tail_ = mine;
  core::Completer<std::any> result;
  auto future = result.future();
  core::spawn(runQueued(std::move(previous), std::move(mine), std::move(result), screenAlive, std::move(show), links),
              "dialog queue", "ui");
  return future;
}

AppLinkHandling& pendingAppLinkHandling() { return core::Container::global().get<AppLinkHandling>(); }

core::Task<std::any> runExclusive(core::AliveToken screenAlive, DialogQueue::Show show) {
  auto& c = core::Container::global();
  return c.get<DialogQueue>().runExclusive(screenAlive, std::move(show), pendingAppLinkHandling());
}

}  // namespace qzv::widgets
