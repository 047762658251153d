// The library database's tables as data.
#include "database/schema.h"

#include <functional>

#include "database/sqlite.h"

namespace qzv::database {

std::string_view sqlTypeOf(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::text:
      return "TEXT";
    case ColumnKind::integer:
    case ColumnKind::boolean:
    case ColumnKind::time:
      return "INTEGER";
    case ColumnKind::real:
      return "REAL";
    case ColumnKind::blob:
      return "BLOB";
  }
  // Reached only by a value outside the enum.
  return "TEXT";
}

// The DDL clauses are joined in a fixed order. addColumnStatement searches this text for " NOT
// NULL" with exactly this spacing, so a change to the wording here must be matched there.
std::string ColumnDefinition::sql() const {
  std::string out = quoteIdentifier(name);
  out += ' ';
  out += sqlTypeOf(kind);
  out += nullable ? " NULL" : " NOT NULL";
  if (hasDefault()) {
    out += " DEFAULT ";
    out += defaultSql;
  }
  // SQLite accepts AUTOINCREMENT only on the column itself; createStatement then leaves out the
  // table-level key.
  if (autoIncrement) out += " PRIMARY KEY AUTOINCREMENT";
  if (kind == ColumnKind::boolean) out += " CHECK (" + quoteIdentifier(name) + " IN (0, 1))";
  if (!constraint.empty()) {
    out += ' ';
    out += constraint;
  }
  return out;
}

// Compares names exactly, case included. The pointer leads into the table description's own column
// array, so it outlives this TableDefinition object.
const ColumnDefinition* TableDefinition::column(std::string_view name) const {
  for (const auto& c : columns())
    if (c.name == name) return &c;
  return nullptr;
}

namespace {
std::string quotedList(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoteIdentifier(names[i]);
  }
  return out;
}
}  // namespace

// Uses tableName(), so an alias yields the same table under the other name, which the rebuild
// relies on.
std::string TableDefinition::createStatement() const {
  std::string out = "CREATE TABLE IF NOT EXISTS " + quoteIdentifier(tableName()) + " (";
  bool autoIncrementKey = false;
  for (std::size_t i = 0; i < columns().size(); ++i) {
    if (i) out += ", ";
    out += columns()[i].sql();
    autoIncrementKey = autoIncrementKey || columns()[i].autoIncrement;
  }
  // A table may have just one primary key, so a key already declared on a column must not be
  // repeated here.
  if (!autoIncrementKey) out += ", PRIMARY KEY (" + quotedList(primaryKey()) + ")";
  for (const auto& unique : uniqueKeys()) out += ", UNIQUE (" + quotedList(unique) + ")";
  out += ")";
  return out;
}

// Agrees with operator==: equal tables share a description, hence the SQL name, and have the same
// tableName.
std::size_t TableDefinition::hash() const {
  const std::size_t a = std::hash<std::string_view>()(tableName());
  const std::size_t b = std::hash<std::string_view>()(sqlName());
  return a * 31 + b;
}

// Looks at the SQL name and ignores aliases.
const TableDefinition* tableNamed(std::string_view sqlName) {
  for (const auto& table : allTables())
    if (table.sqlName() == sqlName) return &table;
  return nullptr;
}

namespace {
std::string checkMessage(const std::string& valueSetText, const std::vector<RowValueCheckError::Failure>& failures) {
  std::string out = "Sorry, " + valueSetText + " cannot be used for that because: \n";
  for (const auto& f : failures) out += "\u2022 " + f.field + ": " + f.message + "\n";
  return out;
}
}  // namespace

// The failures are passed on as a copy because checkMessage reads them in the same call. The
// trailing 0 merely selects the private constructor.
RowValueCheckError::RowValueCheckError(const std::string& valueSetText, std::vector<Failure> failures)
    : RowValueCheckError(checkMessage(valueSetText, failures), failures, 0) {}

// The base class is initialised before the members, so the message is read for the prefix before
// it is moved.
RowValueCheckError::RowValueCheckError(std::string message, std::vector<Failure> failures, int)
    : core::Exception("RowValueCheckError: " + message), message_(std::move(message)), failures_(std::move(failures)) {}

// Walks the table's columns, not the map, which gives the failures table order and finds absent
// columns too.
std::vector<RowValueCheckError::Failure> valueCheckFailures(const TableDefinition& table, const ColumnMap& present,
                                                            bool forInsert) {
  std::vector<RowValueCheckError::Failure> failures;
  for (const auto& column : table.columns()) {
    const ColumnEntry* entry = nullptr;
    // Matches by name, so an entry whose definition is a different object still counts.
    for (const auto& e : present)
      if (e.column->name == column.name) {
        entry = &e;
        break;
      }
    if (entry) {
      if (entry->value.isNull() && !column.nullable)
        failures.push_back({std::string(column.field), kNotNullableFailure});
    } else if (forInsert && column.requiredOnInsert()) {
      // An absent column matters for an insert alone; an update leaves it as it is. A column with
      // a default or an assigned key may be absent in both cases.
      failures.push_back({std::string(column.field), kRequiredFailure});
    }
  }
  return failures;
}

void validateValues(const TableDefinition& table, const ColumnMap& present, const std::string& valueSetText,
                    bool forInsert) {
  auto failures = valueCheckFailures(table, present, forInsert);
  if (!failures.empty()) throw RowValueCheckError(valueSetText, std::move(failures));
}

}  // namespace qzv::database
