// Inserts, updates, upserts, deletes and selects built from the table descriptions.
//
// A write takes a row record (the whole row: every column, a null field written as NULL) or a
// value set (only its present slots; absent ones keep their default on an insert and their stored
// value on an update). Value sets pass the value check first; a failing check throws
// RowValueCheckError and runs no statement. Identifiers are quoted, values are bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/rows.h"
#include "database/sqlite.h"

namespace qzv::database {

// A row condition: SQL with `?` parameters and their values. Column names in the SQL are the
// caller's own text; build them with `quoteIdentifier` when they are not constants.
struct Where {
  std::string sql;
  std::vector<SqlValue> args;

  // Every row.
  static Where all() { return {}; }
  // "column" = ? (or "column" IS NULL for a null value).
  static Where equals(std::string_view column, SqlValue value);
  // "column" is one of the values (texts and numbers); an empty list selects nothing. The list is
  // bound as one JSON array, so the statement's text does not depend on its length.
  static Where in(std::string_view column, std::vector<SqlValue> values);
  // Both conditions.
  Where operator&&(const Where& other) const;
};

enum class InsertMode { insert, orReplace, orIgnore };

// ---- the statements on column maps (what the typed helpers below run)

// Gives the new row's rowid (SQLite's last insert row id; unchanged when an OR IGNORE skipped).
std::int64_t insertColumns(Connection& db, const TableDefinition& table, const ColumnMap& columns,
                           InsertMode mode = InsertMode::insert);
// Sets exactly the map's columns on the selected rows; gives the number of changed rows. An empty
// map runs nothing and gives 0.
std::int64_t updateColumns(Connection& db, const TableDefinition& table, const ColumnMap& columns, const Where& where);
// Inserts `insert`; on a conflict of `conflictTarget` (the primary key when empty) sets the
// columns of `update` instead, or does nothing when `update` is empty.
void upsertColumns(Connection& db, const TableDefinition& table, const ColumnMap& insert, const ColumnMap& update,
                   const std::vector<std::string_view>& conflictTarget = {});
std::int64_t deleteRows(Connection& db, const TableDefinition& table, const Where& where);
// SELECT "c1", "c2", ... FROM "table" [WHERE ...] [ORDER BY ...] [LIMIT n]: the table's columns in
// table order, ready for readRow.
std::string selectSql(const TableDefinition& table, const Where& where, std::string_view orderBy = {},
                      std::optional<std::int64_t> limit = std::nullopt);

// The table's columns for a join, each under its prefixed key: s."title" AS "s.title", ... so that
// map<Table>Row(row, "s") reads them. `alias` names the table in the query's FROM clause.
std::string aliasedColumns(const TableDefinition& table, std::string_view alias);

// ---- typed writes of row records and value sets

namespace detail {
template <class W>
ColumnMap checkedMap(const W& w, bool forInsert) {
  if constexpr (requires { presentColumns(w); }) {
    // The present slots are read once, and the value set's text is made only for the error; the
    // check refuses every null in a NOT NULL column, so the map needs no second look.
    ColumnMap present = presentColumns(w);
    if (auto failures = valueCheckFailures(W::table(), present, forInsert); !failures.empty()) {
      throw RowValueCheckError(w.toString(), std::move(failures));
    }
    return present;
  } else {
    return columnMap(w);
  }
}
}  // namespace detail

// The value check of a value set (records always pass: every NOT NULL field holds a value).
template <class W>
void validateWrite(const W& w, bool forInsert) {
  detail::checkedMap(w, forInsert);
}

template <class W>
std::int64_t insert(Connection& db, const W& w, InsertMode mode = InsertMode::insert) {
  return insertColumns(db, W::table(), detail::checkedMap(w, true), mode);
}

// The columns that `insert` writes for `w`, checked: for a write that is handed on (to the
// database thread) as its columns instead of the whole value set.
template <class W>
ColumnMap insertedColumns(const W& w) {
  return detail::checkedMap(w, true);
}

template <class W>
std::int64_t update(Connection& db, const W& w, const Where& where) {
  return updateColumns(db, W::table(), detail::checkedMap(w, false), where);
}

// Updates the row whose primary key equals the key of `w` (which must be present).
template <class W>
std::int64_t updateByKey(Connection& db, const W& w) {
  ColumnMap map = detail::checkedMap(w, false);
  const auto key = W::table().primaryKey().front();
  for (const auto& entry : map)
    if (entry.column->name == key) return updateColumns(db, W::table(), map, Where::equals(key, entry.value));
  throw core::StateError("an update by key needs the key column " + std::string(key));
}

// Inserts `w`, or on a key conflict updates the row with `w`'s own columns.
template <class W>
void upsert(Connection& db, const W& w) {
  ColumnMap map = detail::checkedMap(w, true);
  upsertColumns(db, W::table(), map, map);
}

// Inserts `w`, or on a conflict updates the row with `onConflict`'s columns (checked as an update).
template <class W, class U>
void upsert(Connection& db, const W& w, const U& onConflict, const std::vector<std::string_view>& conflictTarget = {}) {
  static_assert(std::is_same_v<decltype(W::table()), decltype(U::table())>);
  upsertColumns(db, W::table(), detail::checkedMap(w, true), detail::checkedMap(onConflict, false), conflictTarget);
}

template <class Record>
std::vector<Record> select(Connection& db, const Where& where = {}, std::string_view orderBy = {},
                           std::optional<std::int64_t> limit = std::nullopt) {
  Statement& statement = db.cached(selectSql(Record::table(), where, orderBy, limit));
  statement.bindAll(where.args);
  std::vector<Record> rows;
  while (statement.step()) rows.push_back(readRow<Record>(statement));
  statement.reset();
  return rows;
}

template <class Record>
std::int64_t deleteWhere(Connection& db, const Where& where) {
  return deleteRows(db, Record::table(), where);
}

// Creates the 29 tables of a new database in creation order (CREATE TABLE IF NOT EXISTS).
void createAllTables(Connection& db);

}  // namespace qzv::database
