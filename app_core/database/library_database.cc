// The one object through which the application reaches the library database.
#include "database/library_database.h"

#include <algorithm>

#include "core/errors.h"
#include "core/main_thread.h"
#include "database/library_folder.h"
#include "database/library_open.h"
#include "database/schema_upgrade.h"

namespace qzv::database {

namespace {
// Its statements run on the database thread; the object itself is the main loop's.
constexpr core::MainThreadChecker kMainLoopSide("database::LibraryDatabase");
}  // namespace

namespace fs = std::filesystem;

core::Task<std::unique_ptr<DatabaseThread>> openDatabaseFile(fs::path file, SchemaStep schema) {
  auto thread = std::make_unique<DatabaseThread>();
  co_await thread->open(file.string(), std::move(schema));
  co_return thread;
}

core::Task<std::unique_ptr<DatabaseThread>> openLibraryDatabase(SchemaStep schema) {
  const fs::path folder = libraryDirectory();
  const fs::path database = folder / kDatabaseFileName;
  // A staged restore replaces the library and its log on purpose: the earlier session's marker
  // goes with them, so that the missing log is not taken for a lost one.
  if (existsQuietly(folder / kRestorePendingFileName)) {
    std::error_code ignored;
    fs::remove(sessionMarkerPath(database), ignored);
  }
  co_await applyPendingSidecarRestore(folder);
  co_await checkLibraryAtOpen(database, schema);
  auto thread = co_await openDatabaseFile(database, std::move(schema));
  writeSessionMarker(database);
  thread->setSessionMarker(sessionMarkerPath(database),
                           [recorder = std::make_shared<SessionLogRecorder>(database)](sqlite3* db, int pages) {
                             recorder->record(db, pages);
                           });
  co_return thread;
}

std::shared_ptr<LibraryDatabase> LibraryDatabase::create(core::Container&) {
  auto database = std::make_shared<LibraryDatabase>([] { return openLibraryDatabase(&runSchemaStep); });
  return database;
}

LibraryDatabase::LibraryDatabase(Opener opener) : opener_(std::move(opener)) {}

LibraryDatabase::~LibraryDatabase() {
  for (auto& w : watched_)
    if (auto q = w.lock()) q->stop();
}

DatabaseThread* LibraryDatabase::openThread() const {
  kMainLoopSide.check();
  return state_ == State::open ? thread_.get() : nullptr;
}

core::Task<DatabaseThread*> LibraryDatabase::connection() {
  kMainLoopSide.check();
  switch (state_) {
    case State::open:
      co_return thread_.get();
    case State::failed:
      std::rethrow_exception(openError_);
    case State::closing:
    case State::closed:
      throw core::StateError("The library database is closed");
    case State::created:
      state_ = State::opening;
      opening_.emplace();
      lifetime_.spawn(runOpen(this), "library database open", "db");
      break;
    case State::opening:
      break;
  }
  co_await opening_->future();
  if (state_ != State::open) throw core::StateError("The library database is closed");
  co_return thread_.get();
}

core::Task<void> LibraryDatabase::runOpen(LibraryDatabase* self) {
  std::exception_ptr error;
  try {
    auto thread = co_await self->opener_();
    self->thread_ = std::move(thread);
    self->thread_->setTablesChangedHandler([self](const DatabaseThread::TableSet& tables) { self->tablesChanged(tables); });
  } catch (...) {
    error = std::current_exception();
  }
  auto opening = *self->opening_;
  if (error) {
    self->openError_ = error;
    if (self->state_ == State::opening) self->state_ = State::failed;
    opening.completeError(error);
  } else {
    if (self->state_ == State::opening) self->state_ = State::open;
    opening.complete();
  }
}

void LibraryDatabase::tablesChanged(const DatabaseThread::TableSet& tables) {
  kMainLoopSide.check();
  std::erase_if(watched_, [](const auto& w) { return w.expired(); });
  // A copy: a watcher's re-run may add or drop watchers.
  auto watched = watched_;
  for (auto& w : watched) {
    auto q = w.lock();
    if (!q) continue;
    const bool touched = std::any_of(q->tables().begin(), q->tables().end(),
                                     [&](const std::string& t) { return tables.count(t) != 0; });
    if (touched) q->schedule();
  }
}

core::Task<void> LibraryDatabase::close() {
  kMainLoopSide.check();
  if (state_ == State::closed) co_return;
  // Taken before the close starts: a close with nothing to wait for ends within the spawn.
  const bool start = !pendingClose_;
  if (start) pendingClose_.emplace();
  auto closed = pendingClose_->future();
  if (start) lifetime_.spawn(runClose(this), "library database close", "db");
  co_await std::move(closed);
}

core::Task<void> LibraryDatabase::runClose(LibraryDatabase* self) {
  const State before = self->state_;
  self->state_ = State::closing;
  for (auto& w : self->watched_)
    if (auto q = w.lock()) q->stop();
  self->stoppedAtClose_ = std::move(self->watched_);
  self->watched_.clear();
  std::exception_ptr error;
  try {
    if (before == State::opening && self->opening_) {
      // Let the open finish; its outcome does not matter to the close.
      auto opening = *self->opening_;
      try {
        co_await opening.future();
      } catch (...) {
      }
    }
    if (self->thread_) co_await self->thread_->close();
  } catch (...) {
    error = std::current_exception();
  }
  auto pending = *self->pendingClose_;
  self->pendingClose_.reset();
  if (error) {
    self->state_ = before == State::opening ? State::open : before;
    pending.completeError(error);
    co_return;
  }
  self->thread_.reset();
  self->state_ = State::closed;
  pending.complete();
}

void LibraryDatabase::reopenOnNextUse() {
  kMainLoopSide.check();
  if (state_ != State::closed) return;
  state_ = State::created;
  openError_ = nullptr;
  auto watched = std::move(stoppedAtClose_);
  stoppedAtClose_.clear();
  for (auto& w : watched) {
    if (auto q = w.lock()) {
      watched_.push_back(q);
      q->restart();
    }
  }
}

core::Task<std::optional<std::string>> AppMetaDao::getValue(std::string key) {
  co_return co_await database_.run([key](Connection& c) -> std::optional<std::string> {
    auto value = c.queryValue("SELECT value FROM app_meta WHERE key = ?", {SqlValue(key)});
    if (!value || value->isNull()) return std::nullopt;
    return value->isText() ? value->text() : value->toString();
  });
}

}  // namespace qzv::database
