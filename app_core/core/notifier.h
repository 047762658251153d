// A holder of one immutable state record, replaced as a whole, with watchers.
#pragma once

#include <sigc++/sigc++.h>

#include <concepts>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/main_thread.h"

namespace qzv::core {

namespace detail {
// Records whose equality is their identity (an id) declare `sameContent`, which compares every
// field: a holder must not drop a replacement that is equal by id but changed in content.
template <class T>
concept HasSameContent = requires(const T& a) {
  { a.sameContent(a) } -> std::convertible_to<bool>;
};
template <class T>
struct IsContentList : std::false_type {};
template <class T, class A>
struct IsContentList<std::vector<T, A>> : std::bool_constant<HasSameContent<T>> {};
}  // namespace detail

// Whether a replacement record changes nothing: content equality where a record declares it
// (also for lists of such records), else `==`.
template <class T>
bool sameState(const T& a, const T& b) {
  if constexpr (detail::HasSameContent<T>) {
    return a.sameContent(b);
  } else if constexpr (detail::IsContentList<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!a[i].sameContent(b[i])) return false;
    }
    return true;
  } else {
    return a == b;
  }
}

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
      if (sameState(next, *state_)) return;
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
