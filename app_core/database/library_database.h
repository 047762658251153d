// The one object through which the application reaches the library database.
//
// Nothing is opened when it is made: the first statement runs the opener once (the checks at
// open, then the background connection with its schema step); statements that arrive meanwhile
// wait for the same open. A failed open stays failed for this object: every later statement fails
// with the same error and the opener never runs again. `close` closes exactly once, however often
// and from wherever it is asked for; only `reopenOnNextUse` (a desktop log-out that was cancelled
// after the library had been closed for it) lets a closed library open again.
//
// Watched queries re-run on the main loop after every committed write to one of their tables.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/database_thread.h"

namespace qzv::core {
class Container;
}

namespace qzv::database {

class LibraryDatabase;

// The schema step that runs on the background connection right after it opens the file.
using SchemaStep = std::function<void(Connection&)>;

// The production opener: obtains the library folder, swaps in a staged restore, checks the
// database file (recovering a damaged one), then opens the background connection on it and runs
// `schema`. Fails when the folder cannot be obtained or the file cannot be read.
core::Task<std::unique_ptr<DatabaseThread>> openLibraryDatabase(SchemaStep schema);
// The same on a given file, without the folder and restore steps (tools, tests).
core::Task<std::unique_ptr<DatabaseThread>> openDatabaseFile(std::filesystem::path file, SchemaStep schema);

class WatchedQueryBase {
 public:
  virtual ~WatchedQueryBase() = default;
  const std::set<std::string>& tables() const { return tables_; }

 protected:
  friend class LibraryDatabase;
  explicit WatchedQueryBase(std::set<std::string> tables) : tables_(std::move(tables)) {}
  virtual void schedule() = 0;
  virtual void stop() = 0;
  virtual void restart() = 0;
  std::set<std::string> tables_;
};

// A query that re-runs after writes to its tables. Its notifier holds the latest result (null
// before the first run); watchers are told once per re-run. Hold the shared pointer for as long
// as you watch; dropping it ends the re-runs.
template <class T>
class WatchedQuery : public WatchedQueryBase, public std::enable_shared_from_this<WatchedQuery<T>> {
 public:
  using Snapshot = std::shared_ptr<const T>;
  using Query = std::function<T(Connection&)>;

  WatchedQuery(LibraryDatabase& database, std::set<std::string> tables, Query query)
      : WatchedQueryBase(std::move(tables)), database_(database), query_(std::move(query)) {}

  core::Notifier<Snapshot>& notifier() { return notifier_; }
  // The latest result; null before the first run has finished.
  Snapshot current() const { return notifier_.state(); }
  // The first result (at once when there is one).
  core::Task<Snapshot> first();
  // Number of completed runs.
  int runs() const { return runs_; }
  // Why the latest run failed (null after a run that succeeded): the result stays the last good one.
  core::Notifier<std::exception_ptr>& failure() { return failure_; }

 private:
  friend class LibraryDatabase;
  void schedule() override;
  void stop() override { stopped_ = true; }
  void restart() override {
    stopped_ = false;
    schedule();
  }
  static core::Task<void> runLoop(std::shared_ptr<WatchedQuery> self);

  LibraryDatabase& database_;
  Query query_;
  core::Notifier<Snapshot> notifier_{nullptr};
  core::Notifier<std::exception_ptr> failure_{nullptr};
  bool running_ = false;
  bool dirty_ = false;
  bool stopped_ = false;
  int runs_ = 0;
};

class LibraryDatabase {
 public:
  using Opener = std::function<core::Task<std::unique_ptr<DatabaseThread>>()>;
  enum class State { created, opening, open, failed, closing, closed };

  // The process's database (the provider of the state container): the library in the library
  // folder, opened at the first statement with the checks at open and the full schema step.
  static std::shared_ptr<LibraryDatabase> create(core::Container&);

  explicit LibraryDatabase(Opener opener);
  ~LibraryDatabase();
  LibraryDatabase(const LibraryDatabase&) = delete;
  LibraryDatabase& operator=(const LibraryDatabase&) = delete;

  State state() const { return state_; }

  // Runs `fn(Connection&)` on the background connection (opening it first when needed).
  template <class F>
  auto run(F fn) -> core::Task<std::invoke_result_t<F&, Connection&>> {
    using R = std::invoke_result_t<F&, Connection&>;
    return runJob<R>(ConnectionJob<R>(std::move(fn)));
  }
  // The same inside one transaction (a savepoint when `fn` is called inside another).
  template <class F>
  auto transaction(F fn) -> core::Task<std::invoke_result_t<F&, Connection&>> {
    using R = std::invoke_result_t<F&, Connection&>;
    return runJob<R>(ConnectionJob<R>(
        [fn = std::move(fn)](Connection& c) mutable -> R { return inTransaction(c, [&]() -> R { return fn(c); }); }));
  }
  // The same for a write that need not wait for the watched queries' re-runs queued last (they
  // run after it and read it too); it keeps its place behind every other job.
  // `placement` may also be `shortWrite`: a write of one row in a few statements, which runs on
  // the calling thread when handing it to the database thread would only cost thread switches.
  template <class F>
  auto transactionAheadOfReruns(F&& fn, DatabaseThread::Placement placement = DatabaseThread::Placement::aheadOfReruns)
      -> core::Task<std::invoke_result_t<std::remove_cvref_t<F>&, Connection&>> {
    using R = std::invoke_result_t<std::remove_cvref_t<F>&, Connection&>;
    return runJob<R>(ConnectionJob<R>([fn = std::forward<F>(fn)](Connection& c) mutable -> R {
                       return inTransaction(c, [&]() -> R { return fn(c); });
                     }),
                     placement);
  }

  // A query over `tables` that re-runs after every committed write to one of them. The first run
  // starts at once.
  template <class T>
  std::shared_ptr<WatchedQuery<T>> watch(std::set<std::string> tables, std::function<T(Connection&)> query);

  // Completes when the connection is closed; safe to call any number of times, concurrently or
  // after completion.
  core::Task<void> close();

  // After a close: the next statement opens the library again, and the watched queries that were
  // live at the close run again. For a desktop log-out that was cancelled after the session-end
  // save had closed the library; does nothing unless the library is closed.
  void reopenOnNextUse();

  // Re-runs the watched queries over these tables, for writes the commit hook does not see (a
  // whole-table delete, a table without row ids). Main loop only.
  void announceTablesChanged(const std::set<std::string>& tables) { tablesChanged(tables); }

 private:
  template <class T>
  friend class WatchedQuery;

  core::Task<DatabaseThread*> connection();
  // The thread of an open library, else null (then `connection` opens it or fails).
  DatabaseThread* openThread() const;
  // One coroutine per result type runs every job (see ConnectionJob).
  template <class R>
  core::Task<R> runJob(ConnectionJob<R> job, DatabaseThread::Placement placement = DatabaseThread::Placement::inOrder);
  static core::Task<void> runOpen(LibraryDatabase* self);
  static core::Task<void> runClose(LibraryDatabase* self);
  void tablesChanged(const DatabaseThread::TableSet& tables);

  Opener opener_;
  State state_ = State::created;
  std::unique_ptr<DatabaseThread> thread_;
  std::exception_ptr openError_;
  std::optional<core::Completer<void>> opening_;
  std::optional<core::Completer<void>> pendingClose_;
  std::vector<std::weak_ptr<WatchedQueryBase>> watched_;
  std::vector<std::weak_ptr<WatchedQueryBase>> stoppedAtClose_;
  core::Lifetime lifetime_;
};

// The library's key-value table app_meta. Like every data-access object, a light object over the
// database that its user makes where it needs one; each lives in the subsystem of its tables.
class AppMetaDao {
 public:
  explicit AppMetaDao(LibraryDatabase& database) : database_(database) {}
  // The value stored under `key`, or none.
  core::Task<std::optional<std::string>> getValue(std::string key);

 private:
  LibraryDatabase& database_;
};

// ---- templates

template <class R>
core::Task<R> LibraryDatabase::runJob(ConnectionJob<R> job, DatabaseThread::Placement placement) {
  // An open library hands the job to its thread without a frame for the look-up or the hand-over.
  DatabaseThread* thread = openThread();
  if (!thread) thread = co_await connection();
  auto awaiter = thread->awaitJob<R>(std::move(job), placement);
  co_return co_await awaiter;
}

template <class T>
std::shared_ptr<WatchedQuery<T>> LibraryDatabase::watch(std::set<std::string> tables,
                                                        std::function<T(Connection&)> query) {
  auto watched = std::make_shared<WatchedQuery<T>>(*this, std::move(tables), std::move(query));
  if (state_ == State::closing || state_ == State::closed) {
    watched->stop();
    return watched;
  }
  watched_.push_back(watched);
  watched->schedule();
  return watched;
}

template <class T>
void WatchedQuery<T>::schedule() {
  if (stopped_) return;
  if (running_) {
    dirty_ = true;
    return;
  }
  running_ = true;
  database_.lifetime_.spawn(runLoop(this->shared_from_this()), "watched query", "db");
}

namespace detail {
// Resumes the awaiting coroutine on a later turn of the main loop.
struct NextMainLoopTurn {
  bool await_ready() const noexcept { return false; }
  template <core::detail::ChainPromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    core::detail::resumeLater(core::detail::waiterOf(h));
  }
  void await_resume() const noexcept {}
};
}  // namespace detail

template <class T>
core::Task<void> WatchedQuery<T>::runLoop(std::shared_ptr<WatchedQuery> self) {
  struct Done {
    WatchedQuery* q;
    ~Done() { q->running_ = false; }
  } done{self.get()};
  // The first run starts on a later turn of the main loop: a quick query finishes inline, and its
  // result must not be told before the code that called `watch` has connected its watchers.
  if (self->runs_ == 0) {
    co_await detail::NextMainLoopTurn{};
    if (self->stopped_) co_return;
  }
  do {
    self->dirty_ = false;
    std::optional<T> result;
    try {
      result.emplace(co_await self->database_.template runJob<T>(
          ConnectionJob<T>(self->query_),
          self->runs_ == 0 ? DatabaseThread::Placement::inOrder : DatabaseThread::Placement::rerun));
    } catch (...) {
      if (!self->stopped_) self->failure_.set(std::current_exception());
      throw;  // reported where the run was started
    }
    if (self->stopped_) co_return;
    ++self->runs_;
    if (self->failure_.state()) self->failure_.set(nullptr);
    self->notifier_.set(std::make_shared<const T>(std::move(*result)));
  } while (self->dirty_ && !self->stopped_);
}

template <class T>
core::Task<std::shared_ptr<const T>> WatchedQuery<T>::first() {
  if (auto s = current()) co_return s;
  core::Completer<Snapshot> got;
  auto connection = notifier_.watch([got](const Snapshot& s) mutable {
    if (s && !got.isCompleted()) got.complete(s);
  });
  Snapshot s = co_await got.future();
  connection.disconnect();
  co_return s;
}

}  // namespace qzv::database
