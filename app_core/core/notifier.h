// A holder of one immutable state record, replaced as a whole, with watchers.
#pragma once

#include <sigc++/sigc++.h>

#include <concepts>
#include <deque>
#include <memory>
#include <utility>

#include "core/main_thread.h"

namespace qzv::core {

// `set` replaces the record; watchers are told once per replacement, in order. A replacement made
// while watchers are being told is applied at once (`state()` shows it) and told after the
// current round, so every watcher sees every replacement, oldest first. Replacing a record with an
// equal one tells nobody. Main thread only (checked in debug and sanitizer builds).
template <class State>
class Notifier {
 public:
  using Slot = sigc::slot<void(const State&)>;

  explicit Notifier(State initial = State{}) : state_(std::make_shared<const State>(std::move(initial))) {}
  virtual ~Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  const State& state() const {
    kThread.check();
    return *state_;
  }
  // The current record, kept alive for as long as the caller holds it.
  std::shared_ptr<const State> snapshot() const {
    kThread.check();
    return state_;
  }

  void set(State next) {
    kThread.check();
    if constexpr (std::equality_comparable<State>) {
      if (next == *state_) return;
    }
    state_ = std::make_shared<const State>(std::move(next));
    pending_.push_back(state_);
    if (telling_) return;
    telling_ = true;
    struct Done {
      Notifier* n;
      ~Done() {
        n->telling_ = false;
        n->pending_.clear();
      }
    } done{this};
    while (!pending_.empty()) {
      auto s = std::move(pending_.front());
      pending_.pop_front();
      changed_.emit(*s);
    }
  }

  // Replaces the record with `f(state())`.
  template <class F>
  void update(F&& f) {
    set(std::forward<F>(f)(state()));
  }

  // Tells `slot` about every later replacement, until the connection is cut.
  sigc::connection watch(Slot slot) {
    kThread.check();
    return changed_.connect(std::move(slot));
  }

 private:
  static constexpr MainThreadChecker kThread{"core::Notifier"};
  std::shared_ptr<const State> state_;
  sigc::signal<void(const State&)> changed_;
  std::deque<std::shared_ptr<const State>> pending_;
  bool telling_ = false;
};

}  // namespace qzv::core
