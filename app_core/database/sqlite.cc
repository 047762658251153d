// A thin typed layer over the SQLite C API: connections, prepared statements with bound values,
// result rows, transactions, and failures that carry SQLite's extended result codes.
#include "database/sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qzv::database {

namespace {

// The low byte of an extended code is the primary code: 787 is 3 * 256 + 19, so it prints as code
// 19.
std::string exceptionText(int extendedCode, const std::string& message) {
  return core::TextForm("SqliteException")
      .field("code", extendedCode & 0xff)
      .field("extendedCode", extendedCode)
      .field("message", message)
      .str();
}

}  // namespace

// The base class is initialized first, so the text is built from message before the member
// initializer moves it away.
SqliteException::SqliteException(int extendedCode, std::string message, std::string sql)
    : core::Exception(exceptionText(extendedCode, message)),
      extendedCode_(extendedCode),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

// Doubling keeps an embedded quote from ending the identifier: a"b becomes "a""b". A NUL is
// refused because SQL text handed over as a C string would end there.
std::string quoteIdentifier(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) throw std::invalid_argument("identifier holds a NUL character");
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string quoteText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("SQL text literal holds a NUL character");
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// ---------------------------------------------------------------------------------------------
// SqlValue

std::string SqlValue::toString() const {
  switch (type()) {
    case Type::null:
      return "NULL";
    case Type::integer:
      return std::to_string(integer());
    case Type::real:
      return core::doubleToText(real());
    case Type::text:
      return quoteText(text());
    case Type::blob: {
      static const char* digits = "0123456789abcdef";
      std::string out = "x'";
      for (auto b : blob()) {
        // The high half of the byte comes first, so 0xaf gives "af" and 0x05 keeps its leading
        // zero as "05".
        out += digits[b >> 4];
        out += digits[b & 15];
      }
      return out + "'";
    }
  }
  return {};
}

// The types must agree before any accessor runs, since an accessor of the wrong type throws.
// Integer 1 and real 1.0 are therefore different, while two NULLs are equal, unlike in SQL.
bool operator==(const SqlValue& a, const SqlValue& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case SqlValue::Type::null:
      return true;
    case SqlValue::Type::integer:
      return a.integer() == b.integer();
    case SqlValue::Type::real:
      return a.real() == b.real();
    case SqlValue::Type::text:
      return a.text() == b.text();
    case SqlValue::Type::blob:
      return a.blob() == b.blob();
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// ResultRow

const SqlValue* ResultRow::find(std::string_view key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

const SqlValue* ResultRow::find(std::string_view prefix, std::string_view name) const {
  const std::size_t size = prefix.size() + name.size();
  for (const auto& [k, v] : entries_) {
    // The length test has to come first: it ensures the key is at least as long as the prefix,
    // without which the second substr could throw. For "s." and "title" only keys of 7 characters
    // are compared further.
    if (k.size() == size && std::string_view(k).substr(0, prefix.size()) == prefix &&
        std::string_view(k).substr(prefix.size()) == name)
      return &v;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Assigning a statement to itself must not finalize the handle it is about to keep.
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::fail(int rc) const {
  const int extended = db_ ? sqlite3_extended_errcode(db_) : rc;
  // The connection's last error belongs to this failure only when its primary code agrees.
  const int code = (extended & 0xff) == (rc & 0xff) ? extended : rc;
  // sqlite3_errmsg describes the connection's last error, so it is used only when that error
  // matches rc; otherwise the generic text for rc is taken.
  std::string message = db_ && code == extended ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  throw SqliteException(code, std::move(message), stmt_ ? sqlite3_sql(stmt_) : "");
}

// Suits calls that report success as SQLITE_OK. SQLITE_ROW and SQLITE_DONE would count as failures
// here, so step() sorts its result itself.
void Statement::check(int rc) const {
  if (rc != SQLITE_OK) fail(rc);
}

Statement& Statement::bind(int index, const SqlValue& value) {
  switch (value.type()) {
    case SqlValue::Type::null:
      return bindNull(index);
    case SqlValue::Type::integer:
      return bind(index, value.integer());
    case SqlValue::Type::real:
      return bind(index, value.real());
    case SqlValue::Type::text:
      return bind(index, std::string_view(value.text()));
    case SqlValue::Type::blob:
      return bindBlob(index, value.blob());
  }
  return *this;
}

Statement& Statement::bindNull(int index) {
  check(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go away
// before the statement runs.
Statement& Statement::bind(int index, std::string_view text) {
  // An empty view may have a null data pointer, which SQLite would bind as NULL.
  check(sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8));
  return *this;
}

Statement& Statement::bindBlob(int index, std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, which would bind as NULL; a zero-length zeroblob keeps
  // the value an empty blob.
  if (bytes.empty())
    check(sqlite3_bind_zeroblob(stmt_, index, 0));
  else
    check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

// The first value goes to parameter 1. With fewer values than parameters the rest keep their
// earlier bindings, which are NULL on a statement fresh from cached(); one value too many throws.
Statement& Statement::bindAll(std::span<const SqlValue> values) {
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

int Statement::parameterIndex(const char* name) const { return sqlite3_bind_parameter_index(stmt_, name); }

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // sqlite3_step with the v2 interface reports the specific error itself; reset keeps the
  // statement reusable and must not replace the error we report.
  const int extended = sqlite3_extended_errcode(db_);
  // Copied before the reset, because SQLite owns the message buffer and later calls may overwrite
  // it.
  std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  throw SqliteException((extended & 0xff) == (rc & 0xff) ? extended : rc, std::move(message), sqlite3_sql(stmt_));
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The error of a failed step was reported by step(); reset repeats it, so it is not checked.
  sqlite3_reset(stmt_);
}

void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

// Ask for the type before reading the value: the text and blob accessors may convert the column in
// place, after which SQLite leaves its reported type undefined.
SqlValue::Type Statement::columnType(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return SqlValue::Type::integer;
    case SQLITE_FLOAT:
      return SqlValue::Type::real;
    case SQLITE_TEXT:
      return SqlValue::Type::text;
    case SQLITE_BLOB:
      return SqlValue::Type::blob;
    default:
      return SqlValue::Type::null;
  }
}

bool Statement::columnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::columnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

// The text is fetched before its size because fetching may convert the value to UTF-8 and change
// its length. NULL and empty text both give an empty view; columnIsNull tells them apart.
std::string_view Statement::columnTextView(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

std::string Statement::columnText(int column) const { return std::string(columnTextView(column)); }

Blob Statement::columnBlob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, and both give an
  // empty Blob.
  return data ? Blob(data, data + size) : Blob();
}

// Reads the type first and then uses the accessor of that same type, so nothing is converted and
// an empty text or blob stays distinct from NULL.
SqlValue Statement::column(int column) const {
  switch (columnType(column)) {
    case SqlValue::Type::null:
      return {};
    case SqlValue::Type::integer:
      return SqlValue(columnInt(column));
    case SqlValue::Type::real:
      return SqlValue(columnDouble(column));
    case SqlValue::Type::text:
      return SqlValue(columnText(column));
    case SqlValue::Type::blob:
      return SqlValue(columnBlob(column));
  }
  return {};
}

ResultRow Statement::row() const {
  std::vector<std::pair<std::string, SqlValue>> entries;
  const int n = columnCount();
  entries.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) entries.emplace_back(columnName(i), column(i));
  return ResultRow(std::move(entries));
}

const char* Statement::sql() const { return stmt_ ? sqlite3_sql(stmt_) : ""; }

// ---------------------------------------------------------------------------------------------
// Connection

Connection Connection::open(const std::string& path, const Options& options) {
  int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // Read-only wins over create, as SQLite accepts the create flag only together with read-write.
  if (options.create && !options.readOnly) flags |= SQLITE_OPEN_CREATE;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  // One thread at a time uses a connection; SQLite's own mutex per connection is not needed.
  flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the error details and has to be
    // closed. It is null when SQLite could not allocate one, and then only rc is left to report.
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw SqliteException(extended, std::move(message));
  }
  sqlite3_extended_result_codes(db, 1);
  Connection connection;
  connection.db_ = db;
  connection.path_ = path;
  if (options.busyTimeoutMs > 0) connection.setBusyTimeout(options.busyTimeoutMs);
  return connection;
}

// Cached statements refer to the sqlite3 handle, not to this object, so they stay usable after the
// move. The source is left closed.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// The cache goes first: sqlite3_close_v2 would otherwise leave the connection lingering until its
// last statement is finalized.
void Connection::close() {
  cache_.clear();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Connection::fail(int rc, std::string_view sql) const {
  const int extended = sqlite3_extended_errcode(db_);
  const bool same = (extended & 0xff) == (rc & 0xff);
  throw SqliteException(same ? extended : rc, same ? sqlite3_errmsg(db_) : sqlite3_errstr(rc), std::string(sql));
}

// Statements run one after another up to the first failure, and those already run stay in effect
// unless a transaction around them is rolled back. The copy supplies the terminating NUL that
// sqlite3_exec needs.
void Connection::exec(std::string_view sql) {
  if (!db_) throw core::StateError("the database connection is closed");
  const std::string text(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const int extended = sqlite3_extended_errcode(db_);
    std::string message = error ? error : sqlite3_errstr(rc);
    // The message was allocated by SQLite and must be released with its own function, after the
    // copy above; freeing null does nothing.
    sqlite3_free(error);
    throw SqliteException((extended & 0xff) == (rc & 0xff) ? extended : rc, std::move(message), text);
  }
}

Statement Connection::prepare(std::string_view sql) {
  if (!db_) throw core::StateError("the database connection is closed");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &stmt, &tail);
  if (rc != SQLITE_OK) fail(rc, sql);
  // Takes ownership of the handle at once, so that the throws below still finalize it.
  Statement statement(db_, stmt);
  if (tail) {
    std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    // Blanks and semicolons may follow the statement. "SELECT 1; " passes, while "SELECT 1; SELECT
    // 2" is refused, as is a comment after the semicolon.
    const auto first = rest.find_first_not_of(" \t\r\n;");
    if (first != std::string_view::npos)
      throw SqliteException(SQLITE_MISUSE, "more than one statement given to prepare", std::string(sql));
  }
  // Empty text or a lone comment compiles without error but gives no statement.
  if (!stmt) throw SqliteException(SQLITE_MISUSE, "no statement given to prepare", std::string(sql));
  return statement;
}

// The map holds pointers, so a returned reference stays good while further texts are added. Asking
// again for the same text gives the same statement and resets it, so two runs of one text cannot
// overlap.
Statement& Connection::cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    if (!db_) throw core::StateError("the database connection is closed");
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql);
    if (!stmt) throw SqliteException(SQLITE_MISUSE, "no statement given to prepare", std::string(sql));
    it = cache_.emplace(std::string(sql), std::unique_ptr<Statement>(new Statement(db_, stmt))).first;
  } else {
    // An earlier use may have ended midway through an exception. The reset must come before new
    // values are bound, because SQLite refuses to bind to a statement that is still running.
    it->second->reset();
    it->second->clearBindings();
  }
  return *it->second;
}

std::int64_t Connection::execute(std::string_view sql, std::span<const SqlValue> args) {
  Statement& statement = cached(sql);
  statement.bindAll(args);
  statement.run();
  statement.reset();
  // The count is meaningful after INSERT, UPDATE or DELETE; other statements leave SQLite's
  // counter at its previous value.
  return changes();
}

std::vector<ResultRow> Connection::query(std::string_view sql, std::span<const SqlValue> args) {
  Statement& statement = cached(sql);
  statement.bindAll(args);
  std::vector<ResultRow> rows;
  while (statement.step()) rows.push_back(statement.row());
  statement.reset();
  return rows;
}

// A row whose first column is NULL gives a present NULL value, while no row gives nothing, so
// has_value() works as an existence test.
std::optional<SqlValue> Connection::queryValue(std::string_view sql, std::span<const SqlValue> args) {
  Statement& statement = cached(sql);
  statement.bindAll(args);
  std::optional<SqlValue> value;
  if (statement.step() && statement.columnCount() > 0) value = statement.column(0);
  // Only one row was stepped, so the statement may still be active; without the reset it could
  // hold its read lock.
  statement.reset();
  return value;
}

std::int64_t Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// SQLite turns autocommit off for BEGIN and for an outermost SAVEPOINT alike. A closed connection
// reports false.
bool Connection::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

int Connection::userVersion() {
  auto value = queryValue("PRAGMA user_version");
  return value && value->isInteger() ? static_cast<int>(value->integer()) : 0;
}

void Connection::setUserVersion(int version) { exec("PRAGMA user_version = " + std::to_string(version)); }

void Connection::setBusyTimeout(int ms) {
  const int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) fail(rc);
}

void Connection::dbConfig(int op, bool on) {
  int result = 0;
  const int rc = sqlite3_db_config(db_, op, on ? 1 : 0, &result);
  if (rc != SQLITE_OK) fail(rc);
}

void Connection::setDefensive(bool on) { dbConfig(SQLITE_DBCONFIG_DEFENSIVE, on); }

void Connection::setTrustedSchema(bool on) { dbConfig(SQLITE_DBCONFIG_TRUSTED_SCHEMA, on); }

// The interrupted statement fails with SQLITE_INTERRUPT, which step() throws as an
// SqliteException.
void Connection::interrupt() {
  if (db_) sqlite3_interrupt(db_);
}

// ---------------------------------------------------------------------------------------------
// Transaction

namespace {
// Shared by all connections, which may live on different threads, hence atomic. Distinct names
// make RELEASE and ROLLBACK TO reach the savepoint meant, even when several are nested.
std::atomic<std::uint64_t> nextSavepoint{1};
}

// The mode matters only for an outermost transaction; a nested one becomes a savepoint and
// inherits the locking of the one around it.
Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
  if (connection_.inTransaction()) {
    savepoint_ = "qzv_savepoint_" + std::to_string(nextSavepoint++);
    // Uses exec, not the statement cache, because the name is new each time and the cache would
    // keep growing.
    connection_.exec("SAVEPOINT " + savepoint_);
    return;
  }
  // Prepared once per connection: most writes are a transaction of a row or two, where parsing
  // BEGIN and COMMIT anew would be a good part of the work.
  switch (mode) {
    case Mode::deferred:
      connection_.execute("BEGIN DEFERRED");
      break;
    case Mode::immediate:
      connection_.execute("BEGIN IMMEDIATE");
      break;
    case Mode::exclusive:
      connection_.execute("BEGIN EXCLUSIVE");
      break;
  }
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    rollback();
  } catch (...) {
    // SQLite may already have rolled the transaction back itself (after SQLITE_FULL, SQLITE_IOERR
    // and the like); there is nothing left to undo then.
  }
}

void Transaction::commit() {
  if (!open_) throw core::StateError("the transaction is already finished");
  if (savepoint_.empty())
    connection_.execute("COMMIT");
  else
    connection_.exec("RELEASE " + savepoint_);
  // Cleared only once the commit succeeded. If COMMIT throws, for instance on a busy database, the
  // transaction still counts as open and the destructor rolls it back.
  open_ = false;
}

void Transaction::rollback() {
  if (!open_) throw core::StateError("the transaction is already finished");
  // Cleared before the SQL runs, so that a failing rollback is not tried again by the destructor.
  open_ = false;
  if (savepoint_.empty()) {
    if (connection_.inTransaction()) connection_.exec("ROLLBACK");
  } else if (connection_.inTransaction()) {
    // ROLLBACK TO undoes the work but leaves the savepoint on the stack; RELEASE then removes it,
    // and the outer transaction goes on.
    connection_.exec("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
  }
}

}  // namespace qzv::database
