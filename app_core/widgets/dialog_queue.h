// The queue through which app-wide dialogs are shown one after another: each waits for the one
// queued before it and for incoming application links to be handled; a dialog whose screen is gone
// by its turn is skipped; one failing dialog does not block the rest.
#pragma once

#include <any>
#include <functional>
#include <utility>

#include "core/completer.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {

// Pending while at least one incoming application link is being handled; completes when the last
// overlapping handling ends. The handler of incoming links holds a `Scope` for each link while it
// handles it.
class AppLinkHandling {
 public:
  static std::shared_ptr<AppLinkHandling> create(core::Container&) { return std::make_shared<AppLinkHandling>(); }
  // One link's handling, from construction to destruction (also when the handling fails).
  class Scope {
   public:
    explicit Scope(AppLinkHandling& links) : links_(&links) { links_->begin(); }
    ~Scope() {
      if (links_) links_->end();
    }
    Scope(Scope&& other) noexcept : links_(std::exchange(other.links_, nullptr)) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;

   private:
    AppLinkHandling* links_;
  };
  void begin();
  void end();
  bool pending() const { return count_ > 0; }
  // Completes at once when nothing is pending.
  core::Task<void> idle();

 private:
  int count_ = 0;
  std::optional<core::Completer<void>> done_;
};

class DialogQueue {
 public:
  static std::shared_ptr<DialogQueue> create(core::Container&) { return std::make_shared<DialogQueue>(); }
  using Show = std::function<core::Task<std::any>()>;
  // Queues a dialog for the screen that `screenAlive` follows; the result is the dialog's, empty
  // when it was skipped.
  core::Task<std::any> runExclusive(core::AliveToken screenAlive, Show show, AppLinkHandling& links);

 private:
  std::optional<core::Completer<void>> tail_;
};

// The process's link-handling signal.
AppLinkHandling& pendingAppLinkHandling();

// The process's queue and link-handling signal.
core::Task<std::any> runExclusive(core::AliveToken screenAlive, DialogQueue::Show show);

}  // namespace qzv::widgets
