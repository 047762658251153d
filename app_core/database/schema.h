// The library database's tables as data: column definitions, table definitions, the list of all
// tables in creation order, the column maps that every write is built from, and the failures of
// the value check and of the row mapping.
//
// The tables themselves are described once, in tables.txt; rows.h (generated from it) holds
// their row records and value sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "database/sql_value.h"

namespace qzv::database {

// The schema version of a database that this build writes (SQLite's user_version).
inline constexpr int kSchemaVersion = 38;

// How a column is declared and what its row-record field holds.
enum class ColumnKind {
  text,     // TEXT; std::string
  integer,  // INTEGER; std::int64_t
  boolean,  // INTEGER 0/1 under a CHECK; bool
  time,     // INTEGER whole Unix seconds; DateTime
  real,     // REAL; double
  blob,     // BLOB; Blob
};

std::string_view sqlTypeOf(ColumnKind kind);

struct ColumnDefinition {
  std::string_view name;        // SQL name, snake_case
  std::string_view field;       // the row record's field and the JSON key, lowerCamelCase
  ColumnKind kind;
  bool nullable;
  std::string_view defaultSql;  // the DEFAULT expression as written in the DDL, or empty
  std::string_view constraint;  // extra SQL after the column ("REFERENCES chords (id)"), or empty
  bool autoIncrement;           // "PRIMARY KEY AUTOINCREMENT"

  bool hasDefault() const { return !defaultSql.empty(); }
  // NOT NULL without a default and not assigned by SQLite.
  bool requiredOnInsert() const { return !nullable && !hasDefault() && !autoIncrement; }
  // The column's text in CREATE TABLE and ALTER TABLE ... ADD COLUMN:
  // "title" TEXT NOT NULL DEFAULT '' CHECK ("x" IN (0, 1)).
  std::string sql() const;
};

// What is fixed about one table: written once per table (generated from tables.txt).
struct TableDescription {
  std::string_view sqlName;   // songs
  std::string_view kindName;  // SongsTable
  std::span<const ColumnDefinition> columns;
  std::span<const std::string_view> primaryKey;
  std::span<const std::span<const std::string_view>> uniqueKeys;
};

// A table object: one of the 29 tables, possibly under an alias (the name it has in statements,
// such as the rebuild's "tmp_for_copy_songs"). Cheap to copy.
class TableDefinition {
 public:
  explicit TableDefinition(const TableDescription& description, std::string alias = {})
      : description_(&description), alias_(std::move(alias)) {}

  std::string_view sqlName() const { return description_->sqlName; }
  std::string_view kindName() const { return description_->kindName; }
  const std::string& alias() const { return alias_; }
  bool hasAlias() const { return !alias_.empty(); }
  // The alias when there is one, else the SQL name.
  std::string_view tableName() const { return alias_.empty() ? sqlName() : std::string_view(alias_); }
  std::span<const ColumnDefinition> columns() const { return description_->columns; }
  std::span<const std::string_view> primaryKey() const { return description_->primaryKey; }
  std::span<const std::span<const std::string_view>> uniqueKeys() const { return description_->uniqueKeys; }
  const TableDescription& description() const { return *description_; }

  // The column of that SQL name, or nullptr.
  const ColumnDefinition* column(std::string_view name) const;
  // CREATE TABLE IF NOT EXISTS "name" (columns, PRIMARY KEY (...), UNIQUE (...)) under tableName().
  std::string createStatement() const;
  // The same table under another name in statements.
  TableDefinition createAlias(std::string alias) const { return TableDefinition(*description_, std::move(alias)); }

  // Same table kind and same tableName.
  bool operator==(const TableDefinition& other) const {
    return description_ == other.description_ && tableName() == other.tableName();
  }
  std::size_t hash() const;

 private:
  const TableDescription* description_;
  std::string alias_;
};

// The 29 tables of the library database in creation order.
std::span<const TableDefinition> allTables();
// The table whose SQL name is `sqlName`, or nullptr. Code that builds a statement from a table
// name it was given asks this first and does nothing for a name that no table bears.
const TableDefinition* tableNamed(std::string_view sqlName);

// One column of a write with the value to bind, in its stored form.
struct ColumnEntry {
  const ColumnDefinition* column;
  SqlValue value;
  bool operator==(const ColumnEntry& other) const { return column == other.column && value == other.value; }
};
// The columns of one write, in table order.
using ColumnMap = std::vector<ColumnEntry>;

// A value set failed the value check before an insert or update; nothing was written.
// Prints as "RowValueCheckError: Sorry, SongsCompanion(...) cannot be used for that because: ...".
class RowValueCheckError : public core::Exception {
 public:
  struct Failure {
    std::string field;
    std::string message;
    bool operator==(const Failure&) const = default;
  };
  RowValueCheckError(const std::string& valueSetText, std::vector<Failure> failures);
  const std::string& message() const { return message_; }
  const std::vector<Failure>& failures() const { return failures_; }

 private:
  RowValueCheckError(std::string message, std::vector<Failure> failures, int);
  std::string message_;
  std::vector<Failure> failures_;
};

// A present null in a value-set slot whose column is NOT NULL, met while building the column map.
class ColumnTypeError : public core::Exception {
 public:
  using core::Exception::Exception;
};

// A result row that cannot become a row record: NULL in a NOT NULL column, a value of the wrong
// kind, or a time out of range. The query fails as a whole.
class RowMappingError : public core::Exception {
 public:
  using core::Exception::Exception;
};

inline constexpr const char* kNotNullableFailure =
    "This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.";
inline constexpr const char* kRequiredFailure = "This value was required, but isn't present";

// The value check: `present` is the map of the value set's present slots (a present null kept).
// The failing columns in table order (none when the values may be written).
std::vector<RowValueCheckError::Failure> valueCheckFailures(const TableDefinition& table, const ColumnMap& present,
                                                            bool forInsert);
// The same check; throws RowValueCheckError naming every failing column.
void validateValues(const TableDefinition& table, const ColumnMap& present, const std::string& valueSetText,
                    bool forInsert);

}  // namespace qzv::database
