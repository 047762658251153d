// Awaiting GIO's asynchronous calls (the ones that take a GCancellable and a GAsyncReadyCallback).
//
//   auto bytes = co_await gioCall(
//       [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
//         g_file_load_bytes_async(file, c, cb, data);
//       },
//       [](GObject* source, GAsyncResult* result) {
//         GError* error = nullptr;
//         GBytes* b = g_file_load_bytes_finish(G_FILE(source), result, nullptr, &error);
//         throwIfError(error);
//         return b;
//       });
//
// When the awaiting chain is cancelled, the call is cancelled through its GCancellable and its
// outcome is dropped.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "core/errors.h"
#include "core/task.h"

namespace qzv::core {

// Throws GioError for a set error (and frees it); does nothing for null.
void throwIfError(GError* error);
GioError toGioError(const GError* error);

namespace detail {
template <class R>
struct GioState {
  Waiter waiter;
  GCancellable* cancellable = g_cancellable_new();
  bool delivered = false;
  bool abandoned = false;
  std::function<R(GObject*, GAsyncResult*)> finish;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
  ~GioState() { g_object_unref(cancellable); }
};

template <class R, class Start>
struct GioAwaiter {
  Start start;
  std::shared_ptr<GioState<R>> state;

  GioAwaiter(Start s, std::function<R(GObject*, GAsyncResult*)> finish)
      : start(std::move(s)), state(std::make_shared<GioState<R>>()) {
    state->finish = std::move(finish);
  }
  GioAwaiter(const GioAwaiter&) = delete;
  ~GioAwaiter() {
    if (!state->delivered && !state->abandoned) {
      state->abandoned = true;
      g_cancellable_cancel(state->cancellable);
    }
  }
  bool await_ready() const noexcept { return false; }
  template <ChainPromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    state->waiter = waiterOf(h);
    start(state->cancellable, &ready, new std::shared_ptr<GioState<R>>(state));
  }
  R await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state->value);
  }

  static void ready(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<GioState<R>>> holder(static_cast<std::shared_ptr<GioState<R>>*>(data));
    auto s = *holder;
    if (s->abandoned) return;
    try {
      if constexpr (std::is_void_v<R>) {
        s->finish(source, result);
        s->value.emplace(true);
      } else {
        s->value.emplace(s->finish(source, result));
      }
    } catch (...) {
      s->error = std::current_exception();
    }
    s->delivered = true;
    auto w = std::move(s->waiter);
    resume(w);
  }
};
}  // namespace detail

template <class Start, class Finish>
auto gioCall(Start start, Finish finish) -> Task<std::invoke_result_t<Finish&, GObject*, GAsyncResult*>> {
  using R = std::invoke_result_t<Finish&, GObject*, GAsyncResult*>;
  detail::GioAwaiter<R, Start> awaiter(std::move(start), std::move(finish));
  co_return co_await awaiter;
}

}  // namespace qzv::core
