// A thin typed layer over the SQLite C API: connections, prepared statements with bound values,
// result rows, transactions, and failures that carry SQLite's extended result codes.
//
// A connection and its statements are used by one thread at a time (the database thread of the
// storage, or a short-lived check on the main loop); nothing here takes a lock of its own.
// Values are always bound, never spliced into SQL; the few identifiers that a statement is built
// from (table and column names) go through `quoteIdentifier`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "database/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qzv::database {

// A failed SQLite call. `code()` is the primary result code (11 SQLITE_CORRUPT, 26 SQLITE_NOTADB,
// 19 SQLITE_CONSTRAINT ...), `extendedCode()` the extended one (275 SQLITE_CONSTRAINT_CHECK ...).
// Prints as "SqliteException(code: 19, extendedCode: 275, message: CHECK constraint failed: loop)".
class SqliteException : public core::Exception {
 public:
  SqliteException(int extendedCode, std::string message, std::string sql = {});
  int code() const { return extendedCode_ & 0xff; }
  int extendedCode() const { return extendedCode_; }
  // SQLite's message for the failure (sqlite3_errmsg or sqlite3_errstr).
  const std::string& message() const { return message_; }
  // The statement that failed, when there was one.
  const std::string& sql() const { return sql_; }
  // A damaged or foreign file: SQLITE_CORRUPT or SQLITE_NOTADB.
  bool isCorruption() const { return code() == 11 || code() == 26; }
  bool isConstraint() const { return code() == 19; }
  bool isBusy() const { return code() == 5 || code() == 6; }

 private:
  int extendedCode_;
  std::string message_;
  std::string sql_;
};

// `"name"` with every double quote doubled: an identifier that is safe to splice into SQL.
// An identifier holding a NUL character is refused with std::invalid_argument.
std::string quoteIdentifier(std::string_view name);
// `'text'` with every single quote doubled, for the rare literal that cannot be bound (DDL defaults).
std::string quoteText(std::string_view text);

// One row of a result as a map from column key (the result column's name, such as "title" or
// "s.title") to its value, in result order. The row mappings of the tables read these.
class ResultRow {
 public:
  ResultRow() = default;
  explicit ResultRow(std::vector<std::pair<std::string, SqlValue>> entries) : entries_(std::move(entries)) {}
  // The value under `key`, or nullptr when the row has no such column.
  const SqlValue* find(std::string_view key) const;
  // `find` for the key `prefix + name`, without building the key.
  const SqlValue* find(std::string_view prefix, std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, SqlValue>>& entries() const { return entries_; }
  void add(std::string key, SqlValue value) { entries_.emplace_back(std::move(key), std::move(value)); }

 private:
  std::vector<std::pair<std::string, SqlValue>> entries_;
};

// A prepared statement. Move-only; finalized when destroyed.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQLite. Binding an index out of range throws SqliteException.
  Statement& bind(int index, const SqlValue& value);
  Statement& bindNull(int index);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bindBlob(int index, std::span<const std::uint8_t> bytes);
  // Binds values to parameters 1..n.
  Statement& bindAll(std::span<const SqlValue> values);
  // The index of a named parameter (":name", "@name", "$name"), or 0 when there is none.
  int parameterIndex(const char* name) const;
  int parameterCount() const;

  // Runs to the next row: true when a row is ready, false when the statement is done.
  bool step();
  // Runs to the end, ignoring rows.
  void run();
  // Makes the statement runnable again with the same bindings; `clearBindings` sets all to NULL.
  void reset();
  void clearBindings();

  int columnCount() const;
  std::string columnName(int column) const;
  SqlValue::Type columnType(int column) const;
  bool columnIsNull(int column) const;
  std::int64_t columnInt(int column) const;
  double columnDouble(int column) const;
  std::string columnText(int column) const;
  std::string_view columnTextView(int column) const;  // valid until the next step or reset
  Blob columnBlob(int column) const;
  SqlValue column(int column) const;
  // The current row as a map from column name to value.
  ResultRow row() const;

  const char* sql() const;
  bool valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  [[noreturn]] void fail(int rc) const;
  void check(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// One open SQLite database connection. Move-only; closed when destroyed.
class Connection {
 public:
  struct Options {
    bool readOnly = false;
    bool create = true;         // create the file when it is missing (ignored when read-only)
    bool uri = false;           // treat the path as a "file:" URI
    int busyTimeoutMs = 5000;   // how long a statement waits for a lock held by another connection
  };

  // Opens (and by default creates) the database at `path`; ":memory:" gives a private in-memory
  // database. Extended result codes are switched on. Throws SqliteException.
  static Connection open(const std::string& path, const Options& options);
  static Connection open(const std::string& path) { return open(path, Options{}); }
  static Connection openInMemory() { return open(":memory:"); }

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Closes now. Cached statements are finalized; a statement still held elsewhere keeps the
  // connection alive until it is destroyed (sqlite3_close_v2). Closing twice does nothing.
  void close();
  bool isOpen() const { return db_ != nullptr; }

  // Runs one or more statements that take no values (DDL, pragmas, BEGIN ...).
  void exec(std::string_view sql);
  // Prepares one statement; text after the first statement is refused.
  Statement prepare(std::string_view sql);
  // A statement prepared once per SQL text and kept for the life of the connection. It comes
  // back reset with its bindings cleared. Valid until the connection is closed. Since every
  // distinct text stays prepared, texts come from a bounded set: values are bound, never spliced.
  Statement& cached(std::string_view sql);

  // Prepares, binds `args` to 1..n and runs to the end; gives the number of changed rows.
  std::int64_t execute(std::string_view sql, std::span<const SqlValue> args = {});
  std::int64_t execute(std::string_view sql, std::initializer_list<SqlValue> args) {
    return execute(sql, std::span<const SqlValue>(args.begin(), args.size()));
  }
  // All rows of a query, each as a map from column name to value.
  std::vector<ResultRow> query(std::string_view sql, std::span<const SqlValue> args = {});
  std::vector<ResultRow> query(std::string_view sql, std::initializer_list<SqlValue> args) {
    return query(sql, std::span<const SqlValue>(args.begin(), args.size()));
  }
  // The first column of the first row, or none when the query gives no row.
  std::optional<SqlValue> queryValue(std::string_view sql, std::span<const SqlValue> args = {});
  std::optional<SqlValue> queryValue(std::string_view sql, std::initializer_list<SqlValue> args) {
    return queryValue(sql, std::span<const SqlValue>(args.begin(), args.size()));
  }

  std::int64_t lastInsertRowId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True while a transaction is open (the connection is not in autocommit mode).
  bool inTransaction() const;

  int userVersion();
  void setUserVersion(int version);
  void setBusyTimeout(int ms);
  // SQLITE_DBCONFIG_DEFENSIVE and SQLITE_DBCONFIG_TRUSTED_SCHEMA: files from outside are opened
  // defensive and with an untrusted schema, so their views and triggers cannot call functions
  // with side effects or write shadow tables.
  void setDefensive(bool on);
  void setTrustedSchema(bool on);
  // Stops a running statement at its next opportunity; safe from any thread.
  void interrupt();

  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

 private:
  [[noreturn]] void fail(int rc, std::string_view sql = {}) const;
  void dbConfig(int op, bool on);

  sqlite3* db_ = nullptr;
  std::string path_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// A transaction, or a savepoint when one is already open on the connection, so that units of
// work nest. Rolled back when destroyed without `commit()` (for example by an exception).
class Transaction {
 public:
  enum class Mode { deferred, immediate, exclusive };
  explicit Transaction(Connection& connection, Mode mode = Mode::immediate);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  void commit();
  void rollback();
  bool isSavepoint() const { return !savepoint_.empty(); }

 private:
  Connection& connection_;
  std::string savepoint_;
  bool open_ = true;
};

// Runs `fn` inside a Transaction and commits when it returns; its exception rolls back and
// propagates. Gives what `fn` gives.
template <class Fn>
auto inTransaction(Connection& connection, Fn&& fn, Transaction::Mode mode = Transaction::Mode::immediate) {
  Transaction transaction(connection, mode);
  if constexpr (std::is_void_v<decltype(fn())>) {
    fn();
    transaction.commit();
  } else {
    auto result = fn();
    transaction.commit();
    return result;
  }
}

}  // namespace qzv::database
