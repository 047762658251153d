// A one-shot answer that coroutines can wait for, completed from callback code.
#pragma once

#include <algorithm>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::core {

// `Completer<T>` is shared by copying: every copy refers to the same answer. When the last copy
// goes away without an answer, the coroutines waiting for it are cancelled (they could never be
// resumed otherwise). Waiters are resumed from the main loop, in the order they started waiting.
template <class T = void>
class Completer {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    bool completed = false;
    std::optional<Value> value;
    std::exception_ptr error;
    std::vector<detail::Waiter> waiters;
  };

  struct Owner {
    std::shared_ptr<State> state = std::make_shared<State>();
    ~Owner() {
      if (state->completed) return;
      auto waiters = std::move(state->waiters);
      for (auto& w : waiters) w.chain->cancel();
    }
  };

  struct Awaiter {
    std::shared_ptr<State> state;
    std::coroutine_handle<> self;
    Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
    Awaiter(const Awaiter&) = delete;
    ~Awaiter() {
      if (!self || state->completed) return;
      auto& ws = state->waiters;
      ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const auto& w) { return w.handle == self; }), ws.end());
    }
    bool await_ready() const noexcept { return state->completed; }
    template <detail::ChainPromise P>
    void await_suspend(std::coroutine_handle<P> h) {
      self = h;
      state->waiters.push_back(detail::waiterOf(h));
    }
    T await_resume() const {
      if (state->error) std::rethrow_exception(state->error);
      if constexpr (!std::is_void_v<T>) return *state->value;
    }
  };

  static Task<T> wait(std::shared_ptr<State> s) {
    Awaiter awaiter(std::move(s));
    if constexpr (std::is_void_v<T>) {
      co_await awaiter;
    } else {
      co_return co_await awaiter;
    }
  }

  void finish() {
    state().completed = true;
    auto waiters = std::move(state().waiters);
    for (auto& w : waiters) detail::resumeLater(std::move(w));
  }

  State& state() const { return *owner_->state; }
  void checkOpen() const {
    if (state().completed) throw StateError("Future already completed");
  }

  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();

 public:
  bool isCompleted() const { return state().completed; }
  bool hasWaiters() const { return !state().waiters.empty(); }

  void complete()
    requires std::is_void_v<T>
  {
    checkOpen();
    state().value.emplace();
    finish();
  }
  template <class U>
    requires(!std::is_void_v<T> && std::convertible_to<U &&, Value>)
  void complete(U&& v) {
    checkOpen();
    state().value.emplace(std::forward<U>(v));
    finish();
  }
  void completeError(std::exception_ptr e) {
    checkOpen();
    state().error = std::move(e);
    finish();
  }

  // A task that waits for the answer; every call gives its own task, each gets a copy.
  Task<T> future() const { return wait(owner_->state); }
};

namespace detail {
// Runs `task` as a chain of its own whose outcome answers `done` (when nobody answered it
// first). `interest` lives as long as someone means to read the outcome; a failure that comes
// when it is gone goes to the task failure handler.
template <class T>
void runInto(Task<T> task, Completer<T> done, std::weak_ptr<const void> interest, std::string name,
             std::string channel) {
  auto body = [](Task<T> t, Completer<T> c) -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(t);
      if (!c.isCompleted()) c.complete();
    } else {
      auto v = co_await std::move(t);
      if (!c.isCompleted()) c.complete(std::move(v));
    }
  };
  startTask(body(std::move(task), done), name, channel, nullptr,
            [done, interest, name, channel](std::exception_ptr e) mutable {
              if (!e) return;
              if (!done.isCompleted()) done.completeError(e);
              if (interest.expired()) reportTaskFailure(name, channel, e);
            });
}
}  // namespace detail

// Runs `task` as a chain of its own and waits for it: when the awaiting chain is cancelled,
// the work goes on to its end (and a later failure goes to the task failure handler). Use it for
// work that must finish, a save say, whatever becomes of the screen that asked for it.
template <class T>
Task<T> shield(Task<T> task, std::string name = "shielded task", std::string channel = "bootstrap") {
  Completer<T> done;
  auto interest = std::make_shared<int>(0);
  detail::runInto(std::move(task), done, interest, std::move(name), std::move(channel));
  co_return co_await done.future();
}

}  // namespace qzv::core
