#include "database/database_thread.h"

#include <sqlite3.h>

#include "database/storage_log.h"

namespace qzv::database {

DatabaseThread::DatabaseThread() : thread_([this] { loop(); }) {}

DatabaseThread::~DatabaseThread() {
  sink_->handler = nullptr;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  connection_.close();
}

void DatabaseThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void DatabaseThread::loop() {
  storage_log::deferToMainLoopOnThisThread();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

core::Task<void> DatabaseThread::open(std::string path, std::function<void(Connection&)> prepare) {
  co_await run([this, path, prepare = std::move(prepare)](Connection& connection) {
    connection = Connection::open(path);
    try {
      // The file may have come from outside (a restored backup): its schema is not trusted, so its
      // triggers and views cannot call functions with side effects.
      connection.setDefensive(true);
      connection.setTrustedSchema(false);
      installHooks();
      // The schema step first: it refuses a file that a newer build wrote before anything in the
      // file changes.
      if (prepare) prepare(connection);
      // Write-ahead log: a crash of the program loses no committed write, and the file and its
      // "-wal" file move together everywhere. NORMAL syncs at checkpoints; a power cut may lose the
      // last commits but never leaves a damaged file.
      connection.exec("PRAGMA journal_mode = WAL");
      connection.exec("PRAGMA synchronous = NORMAL");
    } catch (...) {
      connection.close();
      uncommitted_.clear();
      committed_.clear();
      throw;
    }
    // The schema step's own changes are not news to any watcher: there is none yet.
    uncommitted_.clear();
    committed_.clear();
  });
}

core::Task<void> DatabaseThread::close() {
  co_await run([](Connection& connection) { connection.close(); });
}

void DatabaseThread::installHooks() {
  sqlite3* db = connection_.handle();
  sqlite3_update_hook(db, &DatabaseThread::onUpdate, this);
  sqlite3_commit_hook(db, &DatabaseThread::onCommit, this);
  sqlite3_rollback_hook(db, &DatabaseThread::onRollback, this);
}

void DatabaseThread::onUpdate(void* self, int, const char*, const char* table, long long) {
  static_cast<DatabaseThread*>(self)->uncommitted_.insert(table);
}

int DatabaseThread::onCommit(void* self) {
  auto* t = static_cast<DatabaseThread*>(self);
  t->committed_.merge(t->uncommitted_);
  t->uncommitted_.clear();
  return 0;
}

void DatabaseThread::onRollback(void* self) { static_cast<DatabaseThread*>(self)->uncommitted_.clear(); }

DatabaseThread::TableSet DatabaseThread::takeChangedTables() {
  // Changes made outside any transaction commit at once (the commit hook has run for them).
  return std::exchange(committed_, {});
}

}  // namespace qzv::database
