// Inserts, updates, upserts, deletes and selects built from the table descriptions.
#include "database/writes.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qzv::database {

// SQL's `= NULL` is true for no row, so a null value takes the IS NULL form. That form has no `?`,
// and args stays empty to match.
Where Where::equals(std::string_view column, SqlValue value) {
  if (value.isNull()) return {quoteIdentifier(column) + " IS NULL", {}};
  return {quoteIdentifier(column) + " = ?", {std::move(value)}};
}

Where Where::in(std::string_view column, std::vector<SqlValue> values) {
  // "0" is a condition that is false for every row. An empty text would not do: the other
  // functions here read an empty `sql` as "every row". In a conjunction it survives as `(0) AND
  // (...)`, so the whole still selects nothing.
  if (values.empty()) return {"0", {}};
  // The list travels as one bound JSON array, so that lists of every length share one statement.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& v : values) {
    switch (v.type()) {
      case SqlValue::Type::null:
        break;  // NULL is in no list
      case SqlValue::Type::integer:
        list.push_back(v.integer());
        break;
      case SqlValue::Type::real:
        list.push_back(v.real());
        break;
      case SqlValue::Type::text:
        list.push_back(v.text());
        break;
      case SqlValue::Type::blob:
        // JSON has no type for raw bytes, so a blob cannot travel in the list; the call fails
        // before any SQL is made.
        throw std::invalid_argument("a blob cannot be matched with IN");
    }
  }
  // The values 3 and "a" become the single text argument [3,"a"], which json_each turns back into
  // one row per element. A list of nothing but nulls becomes [] and selects no row.
  return {quoteIdentifier(column) + " IN (SELECT value FROM json_each(?))", {SqlValue(list.dump())}};
}

// An empty side means every row, so the other side alone is the answer. The parentheses keep an OR
// inside one side from regrouping with the AND. The parameters are positional, so this side's args
// must come before the other's, as their texts do.
Where Where::operator&&(const Where& other) const {
  if (sql.empty()) return other;
  if (other.sql.empty()) return *this;
  Where out{"(" + sql + ") AND (" + other.sql + ")", args};
  out.args.insert(out.args.end(), other.args.begin(), other.args.end());
  return out;
}

namespace {

// SQLite would store a NaN as NULL; refusing it keeps the stored row what the caller wrote.
void refuseNaN(const ColumnMap& columns) {
  // Runs before a statement is fetched or bound, so a refused write leaves the database untouched.
  // Infinities pass; only NaN is refused.
  for (const auto& entry : columns) {
    if (entry.value.isReal() && std::isnan(entry.value.real()))
      throw ColumnTypeError(std::string(entry.column->field) + ": NaN cannot be stored");
  }
}

// Binds the values in map order from position `first` (SQLite counts parameters from 1) and
// returns the next free position. Two columns from 1 take 1 and 2 and give 3, where the caller
// continues with its next group of values.
int bindColumns(Statement& statement, const ColumnMap& columns, int first) {
  for (const auto& entry : columns) statement.bind(first++, entry.value);
  return first;
}

std::string insertSql(const TableDefinition& table, const ColumnMap& columns, InsertMode mode) {
  std::string sql = mode == InsertMode::orReplace  ? "INSERT OR REPLACE INTO "
                    : mode == InsertMode::orIgnore ? "INSERT OR IGNORE INTO "
                                                   : "INSERT INTO ";
  sql += quoteIdentifier(table.tableName());
  // SQLite accepts no empty column list, so a row without given columns needs this form. It has no
  // parameters, and `bindColumns` on the empty map binds none.
  if (columns.empty()) return sql + " DEFAULT VALUES";
  std::string names, params;
  for (const auto& entry : columns) {
    if (!names.empty()) {
      names += ", ";
      params += ", ";
    }
    names += quoteIdentifier(entry.column->name);
    params += '?';
  }
  return sql + " (" + names + ") VALUES (" + params + ")";
}

// Names the columns in map order, the order in which `bindColumns` later supplies their values.
// The two must keep walking the map the same way, or values land in the wrong columns.
std::string setClause(const ColumnMap& columns) {
  std::string out;
  for (const auto& entry : columns) {
    if (!out.empty()) out += ", ";
    out += quoteIdentifier(entry.column->name) + " = ?";
  }
  return out;
}

// `insertSql`, made once per table, kind of insert and set of columns on each thread (a write
// repeats the same few shapes: every song row, every outbox row).
const std::string& insertSqlOf(const TableDefinition& table, const ColumnMap& columns, InsertMode mode) {
  struct Shape {
    std::string table;
    InsertMode mode;
    // Columns are recognised by the address of their description, not by name, so the descriptions
    // must stay where they are for as long as the thread uses this cache.
    std::vector<const ColumnDefinition*> columns;
    std::string sql;
  };
  // One table per thread, so lookups need no lock. A multimap, because two different shapes may
  // share a hash. Nothing is erased, and unordered containers keep their elements in place when
  // they rehash, so the returned reference stays valid for the life of the thread.
  thread_local std::unordered_multimap<std::size_t, Shape> shapes;
  const std::string_view name = table.tableName();
  std::size_t hash = std::hash<std::string_view>{}(name) ^ static_cast<std::size_t>(mode);
  // The mixing depends on order: columns (a, b) and (b, a) hash differently, as they must give
  // different statements. The hash only narrows the search; `same` decides.
  for (const auto& entry : columns) hash = hash * 1099511628211ull ^ std::hash<const void*>{}(entry.column);
  const auto same = [&](const Shape& shape) {
    if (shape.mode != mode || shape.table != name || shape.columns.size() != columns.size()) return false;
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (shape.columns[i] != columns[i].column) return false;
    return true;
  };
  for (auto [it, end] = shapes.equal_range(hash); it != end; ++it)
    if (same(it->second)) return it->second.sql;
  Shape shape{std::string(name), mode, {}, insertSql(table, columns, mode)};
  shape.columns.reserve(columns.size());
  for (const auto& entry : columns) shape.columns.push_back(entry.column);
  return shapes.emplace(hash, std::move(shape))->second.sql;
}

}  // namespace

std::int64_t insertColumns(Connection& db, const TableDefinition& table, const ColumnMap& columns, InsertMode mode) {
  refuseNaN(columns);
  // Each distinct text is its own entry in the connection's statement cache, which is why values
  // are bound and never written into the SQL.
  Statement& statement = db.cached(insertSqlOf(table, columns, mode));
  bindColumns(statement, columns, 1);
  statement.run();
  // The statement stays in the cache and will be used again, so it is put back to its start once
  // it has run.
  statement.reset();
  return db.lastInsertRowId();
}

std::int64_t updateColumns(Connection& db, const TableDefinition& table, const ColumnMap& columns, const Where& where) {
  // `SET` with no assignment is not valid SQL, so an empty map must return before the text is
  // built.
  if (columns.empty()) return 0;
  refuseNaN(columns);
  std::string sql = "UPDATE " + quoteIdentifier(table.tableName()) + " SET " + setClause(columns);
  if (!where.sql.empty()) sql += " WHERE " + where.sql;
  Statement& statement = db.cached(sql);
  const int next = bindColumns(statement, columns, 1);
  // The condition's parameters follow those of the SET clause: with two columns set, the first
  // argument of `where` goes to position 3.
  for (std::size_t i = 0; i < where.args.size(); ++i) statement.bind(next + static_cast<int>(i), where.args[i]);
  statement.run();
  statement.reset();
  return db.changes();
}

// Columns in both maps are bound twice, since the DO UPDATE clause has its own `?` parameters
// instead of referring to the row being inserted. With three inserted and two updated columns, the
// inserted values take positions 1 to 3 and the updated ones 4 and 5.
void upsertColumns(Connection& db, const TableDefinition& table, const ColumnMap& insert, const ColumnMap& update,
                   const std::vector<std::string_view>& conflictTarget) {
  refuseNaN(insert);
  refuseNaN(update);
  std::string sql = insertSql(table, insert, InsertMode::insert);
  sql += " ON CONFLICT (";
  // Whatever target is used, SQLite requires a primary key or unique index on exactly these
  // columns, and refuses the statement otherwise.
  const auto target = conflictTarget.empty()
                          ? std::vector<std::string_view>(table.primaryKey().begin(), table.primaryKey().end())
                          : conflictTarget;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (i) sql += ", ";
    sql += quoteIdentifier(target[i]);
  }
  sql += ")";
  // DO NOTHING adds no parameters, which fits the empty `update` map that is bound below.
  sql += update.empty() ? " DO NOTHING" : " DO UPDATE SET " + setClause(update);
  Statement& statement = db.cached(sql);
  const int next = bindColumns(statement, insert, 1);
  bindColumns(statement, update, next);
  statement.run();
  statement.reset();
}

// An empty condition leaves out the WHERE clause, so `Where::all()`, or a default-made Where,
// deletes every row of the table.
std::int64_t deleteRows(Connection& db, const TableDefinition& table, const Where& where) {
  std::string sql = "DELETE FROM " + quoteIdentifier(table.tableName());
  if (!where.sql.empty()) sql += " WHERE " + where.sql;
  return db.execute(sql, where.args);
}

std::string selectSql(const TableDefinition& table, const Where& where, std::string_view orderBy,
                      std::optional<std::int64_t> limit) {
  std::string sql = "SELECT ";
  bool first = true;
  for (const auto& column : table.columns()) {
    if (!first) sql += ", ";
    first = false;
    sql += quoteIdentifier(column.name);
  }
  sql += " FROM " + quoteIdentifier(table.tableName());
  if (!where.sql.empty()) sql += " WHERE " + where.sql;
  if (!orderBy.empty()) {
    sql += " ORDER BY ";
    // The ordering goes in as it stands, so that it can hold several terms or DESC. Names that
    // need quoting must be quoted by the caller, and outside text must not be passed here.
    sql += orderBy;
  }
  // No limit and a limit of 0 differ: the first leaves out the clause, the second gives `LIMIT 0`
  // and no rows.
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  return sql;
}

std::string aliasedColumns(const TableDefinition& table, std::string_view alias) {
  const std::string quotedAlias = quoteIdentifier(alias);
  std::string out;
  for (const auto& column : table.columns()) {
    if (!out.empty()) out += ", ";
    // Before AS the alias and the column are two identifiers joined by a dot; after it, the dot is
    // part of one quoted name. Tables in a join can so share column names without their result
    // keys clashing.
    out += quotedAlias + "." + quoteIdentifier(column.name) + " AS " +
           quoteIdentifier(std::string(alias) + "." + std::string(column.name));
  }
  return out;
}

void createAllTables(Connection& db) {
  for (const auto& table : allTables()) db.exec(table.createStatement());
}

}  // namespace qzv::database
