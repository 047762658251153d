// Coroutines on the GLib main loop.
//
// A `Task<T>` is a lazy coroutine: it starts when it is awaited or handed to `spawn`, runs on the
// main thread until it suspends, and carries its result or exception to whoever awaits it. Tasks
// that await each other form one chain; the outermost coroutine of a chain is its root, started by
// `spawn`, `Lifetime::spawn` or `runUntilComplete`.
//
// Everything a chain waits for (timers, worker jobs, GIO calls, completers) resumes it from the
// main loop, never from another thread and never from inside the code that completed it. (A
// database job that ends within its caller's short active wait does not suspend the chain at
// all: see database/database_thread.h.)
//
// Cancellation: a chain is cancelled when the `Lifetime` it was spawned under ends, or when what it
// waits for is abandoned (a `Completer` dropped without an answer). A cancelled chain is never
// resumed again; its frames are destroyed at the next moment none of its code is running, so no
// code after an await ever runs against a destroyed owner.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qzv::core {

class Lifetime;

namespace detail {

// The shared state of one chain of awaiting coroutines. A chain is kept alive by whoever can
// resume it (a timer, a completer, a worker job, its owner's `Lifetime`); when the last of them
// lets go, nothing can ever resume it, and its frames are destroyed.
struct Chain : std::enable_shared_from_this<Chain> {
  std::coroutine_handle<> root;
  std::string name;
  std::string channel;
  Lifetime* owner = nullptr;
  bool running = false;
  bool cancelled = false;
  bool finished = false;
  // Called once with the root's failure (null on success) when the root completes, or with
  // `TaskCancelled` when the chain ends before that. Without it, failures go to the task failure
  // handler and cancellation is silent.
  std::function<void(std::exception_ptr)> onDone;

  Chain() = default;
  Chain(const Chain&) = delete;
  ~Chain();
  // Ends the chain: destroys its frames now when none of its code runs, else as soon as it
  // next suspends.
  void cancel();
  void destroyRoot();
};

// A suspended coroutine together with its chain: what every awaitable keeps in order to resume.
struct Waiter {
  std::coroutine_handle<> handle;
  std::shared_ptr<Chain> chain;
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  Chain* chain = nullptr;  // the chain owns the root frame, not the other way round
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class P>
concept ChainPromise = std::derived_from<P, PromiseBase>;

template <ChainPromise P>
Waiter waiterOf(std::coroutine_handle<P> h) {
  return Waiter{h, h.promise().chain->shared_from_this()};
}

// Resumes a waiter now, unless its chain has ended or was cancelled meanwhile. Call only from a
// point where no coroutine of that chain is running (a main-loop callback, a clock callback).
void resume(const Waiter& w);
// Queues the resumption on the main loop.
void resumeLater(Waiter w);
// Queues any function on the main loop of the main thread. Safe from any thread. The function
// carries where it was posted from; a failure escaping it is reported under that name.
void postToMainLoop(std::function<void()> fn, std::source_location from = std::source_location::current());

// Called by the root's final suspension: reports the outcome and frees the frame.
void finishRoot(std::coroutine_handle<> h, PromiseBase& p) noexcept;

struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  template <ChainPromise P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    auto& p = h.promise();
    if (p.continuation) return p.continuation;
    finishRoot(h, p);
    return std::noop_coroutine();
  }
  void await_resume() noexcept {}
};

// Hands a failure nobody awaits to the task failure handler.
void reportTaskFailure(const std::string& name, const std::string& channel, std::exception_ptr error);

// The name of a task or posted function: the name given, else "<file>:<line>" of the code that
// started it (the file relative to the source tree).
std::string originName(std::string_view name, const std::source_location& from);

// Starts `h` as the root of a new chain.
std::shared_ptr<Chain> startRoot(std::coroutine_handle<> h, PromiseBase& p, std::string name,
                                 std::string channel, Lifetime* owner,
                                 std::function<void(std::exception_ptr)> onDone);

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task;

namespace detail {

template <class T>
struct TaskPromise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  FinalAwaiter final_suspend() noexcept { return {}; }
  template <class U>
    requires std::convertible_to<U&&, T>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct TaskPromise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  FinalAwaiter final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;
  using value_type = T;

  Task() = default;
  explicit Task(Handle h) noexcept : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }
  bool done() const noexcept { return h_ && h_.done(); }

  // Awaiting: the task joins the awaiting coroutine's chain and starts at once.
  bool await_ready() const noexcept { return !h_ || h_.done(); }
  template <detail::ChainPromise P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    h_.promise().continuation = awaiting;
    h_.promise().chain = awaiting.promise().chain;
    return h_;
  }
  T await_resume() {
    if (!h_) throw std::logic_error("awaited an empty task");
    auto& p = h_.promise();
    if (p.error) std::rethrow_exception(p.error);
    if constexpr (!std::is_void_v<T>) {
      if (!p.value) throw std::logic_error("task result already taken");
      T out = std::move(*p.value);
      p.value.reset();
      return out;
    }
  }

  // Gives up ownership of the frame (used when the task becomes a chain's root).
  Handle release() noexcept { return std::exchange(h_, {}); }

 private:
  void reset() noexcept {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

template <class T>
Task<void> discardResult(Task<T> t) {
  co_await std::move(t);
}

template <class T>
std::shared_ptr<Chain> startTask(Task<T> task, std::string name, std::string channel, Lifetime* owner,
                                 std::function<void(std::exception_ptr)> onDone) {
  if constexpr (std::is_void_v<T>) {
    auto h = task.release();
    return startRoot(h, h.promise(), std::move(name), std::move(channel), owner, std::move(onDone));
  } else {
    return startTask(discardResult(std::move(task)), std::move(name), std::move(channel), owner,
                     std::move(onDone));
  }
}
}  // namespace detail

// What happens to the failure of a task that nobody awaits. The default prints it to standard
// error; the application installs its logging here.
using TaskFailureHandler =
    std::function<void(const std::string& name, const std::string& channel, std::exception_ptr error)>;
void setTaskFailureHandler(TaskFailureHandler handler);

// Starts a task without awaiting it: it runs at once until its first suspension. Its result is
// dropped; its failure goes to the task failure handler under `name` (by default, where it was
// spawned) and `channel`.
template <class T>
void spawn(Task<T> task, std::string name = {}, std::string channel = "bootstrap",
           std::source_location from = std::source_location::current()) {
  detail::startTask(std::move(task), detail::originName(name, from), std::move(channel), nullptr, nullptr);
}

// Runs the main loop until `task` completes and returns its result (or throws its error).
// Meant for tests and the rare synchronous edge; never call it from inside a coroutine that
// another main-loop callback may be waiting on.
template <class T>
T runUntilComplete(Task<T> task);

namespace detail {
// Turns the main loop until `done` is true. With a test clock, time jumps to the next timer
// whenever the loop and the worker pool are idle.
void runLoopUntil(const bool& done);
}  // namespace detail

template <class T>
T runUntilComplete(Task<T> task) {
  struct State {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  };
  auto state = std::make_shared<State>();
  auto body = [](Task<T> t, std::shared_ptr<State> s) -> Task<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(t);
      s->value.emplace(true);
    } else {
      s->value.emplace(co_await std::move(t));
    }
  };
  detail::startTask(body(std::move(task), state), "runUntilComplete", "test", nullptr,
                    [state](std::exception_ptr e) {
                      state->error = e;
                      state->done = true;
                    });
  detail::runLoopUntil(state->done);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Drains the main loop: dispatches everything ready now, without waiting.
void drainMainLoop();

}  // namespace qzv::core
