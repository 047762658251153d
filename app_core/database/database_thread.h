// The library's background connection: one thread that owns the one SQLite connection and runs
// every statement of the process, one job at a time, in the order the jobs were given.
//
// Callers on the main loop `co_await run(fn)`: `fn(Connection&)` runs on the thread and the caller
// resumes on the main loop with its result or exception. The tables that a job changed and
// committed are handed to the tables-changed handler on the main loop before the caller resumes,
// so that watched queries re-run after every write (a rolled-back change reports nothing).
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

#include "core/task.h"
#include "core/worker.h"
#include "database/sqlite.h"

namespace qzv::database {

class DatabaseThread {
 public:
  using TableSet = std::set<std::string>;
  using TablesChanged = std::function<void(const TableSet&)>;

  DatabaseThread();
  // Runs the jobs still queued, closes the connection and joins the thread.
  ~DatabaseThread();
  DatabaseThread(const DatabaseThread&) = delete;
  DatabaseThread& operator=(const DatabaseThread&) = delete;

  // Called on the main loop with the tables that a job changed (committed).
  void setTablesChangedHandler(TablesChanged handler) { sink_->handler = std::move(handler); }

  // Opens the database file on the thread (creating it when missing) and runs `prepare` on the new
  // connection (the schema step). A failure closes the connection again.
  core::Task<void> open(std::string path, std::function<void(Connection&)> prepare);
  // Closes the connection on the thread; later jobs fail with a closed-connection error.
  core::Task<void> close();

  template <class F>
  auto run(F fn) -> core::Task<std::invoke_result_t<F&, Connection&>>;

  // True on the database thread.
  bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  template <class F, class R>
  struct Awaiter;

  void post(std::function<void()> job);
  void loop();
  // On the thread: the tables committed since the last call.
  TableSet takeChangedTables();
  // Where the changed tables go, on the main loop; outlives the thread object for deliveries
  // still queued when it is destroyed.
  struct Sink {
    TablesChanged handler;
  };
  void installHooks();

  static void onUpdate(void* self, int op, const char* database, const char* table, long long rowid);
  static int onCommit(void* self);
  static void onRollback(void* self);

  Connection connection_;
  TableSet uncommitted_;
  TableSet committed_;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

template <class F, class R>
struct DatabaseThread::Awaiter {
  DatabaseThread* owner;
  F fn;
  struct State {
    core::detail::Waiter waiter;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  bool await_ready() const noexcept { return false; }
  template <core::detail::ChainPromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    state->waiter = core::detail::waiterOf(h);
    // Counted as pending work, so that a test clock does not jump ahead while a job runs.
    core::detail::workerJobStarted();
    owner->post([self = owner, s = state, f = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f(self->connection_);
          s->value.emplace(true);
        } else {
          s->value.emplace(f(self->connection_));
        }
      } catch (...) {
        s->error = std::current_exception();
      }
      auto tables = self->takeChangedTables();
      core::detail::postToMainLoop([sink = self->sink_, s, tables = std::move(tables)] {
        core::detail::workerJobDelivered();
        if (!tables.empty() && sink->handler) sink->handler(tables);
        auto w = std::move(s->waiter);
        core::detail::resume(w);
      });
    });
  }
  R await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state->value);
  }
};

template <class F>
auto DatabaseThread::run(F fn) -> core::Task<std::invoke_result_t<F&, Connection&>> {
  using R = std::invoke_result_t<F&, Connection&>;
  Awaiter<F, R> awaiter{this, std::move(fn)};
  co_return co_await awaiter;
}

}  // namespace qzv::database
