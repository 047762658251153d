// Reads back what still reads of a damaged library into a new one.
#include "database/library_salvage.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "database/library_open.h"

namespace qzv::database {

namespace fs = std::filesystem;

namespace {

// Failed reads allowed per table before the rest of it is given up: each damaged stretch takes
// at most about 62 (the jumps double until one lands past it).
constexpr int kFailedReadsPerTable = 4096;

std::vector<std::string> tableNames(Connection& c) {
  std::vector<std::string> names;
  for (const auto& row :
       c.query("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
    names.push_back(row.entries().front().second.text());
  return names;
}

std::vector<std::string> columnNames(Connection& c, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : c.query("SELECT name FROM pragma_table_info(?1)", {SqlValue(table)}))
    names.push_back(row.entries().front().second.text());
  return names;
}

struct TableCopy {
  std::int64_t rows = 0;
  bool complete = true;
};

TableCopy copyTable(Connection& from, Connection& to, const std::string& table, const std::vector<std::string>& columns) {
  std::string list;
  std::string params;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) list += ", ", params += ", ";
    list += quoteIdentifier(columns[i]);
    params += "?" + std::to_string(i + 2);
  }
  Statement insert =
      to.prepare("INSERT OR IGNORE INTO " + quoteIdentifier(table) + " (rowid, " + list + ") VALUES (?1, " + params + ")");
  Statement select =
      from.prepare("SELECT rowid, " + list + " FROM " + quoteIdentifier(table) + " WHERE rowid >= ?1 ORDER BY rowid");
  TableCopy copy;
  constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  std::int64_t next = kFirst;
  std::int64_t jump = 1;
  int failures = 0;
  for (;;) {
    try {
      select.reset();
      select.bind(1, next);
      while (select.step()) {
        const std::int64_t rowid = select.columnInt(0);
        // A damaged page may lead back to rows already read: the walk only goes forward.
        if (rowid < next) throw SqliteException(SQLITE_CORRUPT, "rows out of order in a damaged table");
        insert.reset();
        insert.bind(1, rowid);
        for (std::size_t i = 0; i < columns.size(); ++i) insert.bind(static_cast<int>(i + 2), select.column(static_cast<int>(i + 1)));
        insert.run();
        copy.rows += to.changes();
        next = rowid == kLast ? kLast : rowid + 1;
        jump = 1;
        if (rowid == kLast) return copy;
      }
      return copy;
    } catch (const SqliteException&) {
      copy.complete = false;
      if (++failures > kFailedReadsPerTable) return copy;
      // Start again past the failure, each time twice as far (the first rows are numbered from 1).
      if (next == kFirst) {
        next = 1;
      } else if (next > kLast - jump) {
        return copy;
      } else {
        next += jump;
        jump = jump > kLast / 2 ? kLast : jump * 2;
      }
    }
  }
}

}  // namespace

SalvageReport salvageLibrary(const fs::path& damaged, const fs::path& target, const std::function<void(Connection&)>& schema) {
  SalvageReport report;
  Connection to = Connection::open(target.string());
  if (schema) schema(to);
  to.exec("PRAGMA foreign_keys = OFF");
  std::set<std::string> wanted;
  for (auto& name : tableNames(to)) wanted.insert(std::move(name));

  std::optional<CheckedFile> source;
  std::vector<std::string> found;
  try {
    source.emplace(damaged);
    found = tableNames(source->connection());
  } catch (const SqliteException&) {
    // The damaged file's list of tables does not read: nothing can be found in it.
    report.complete = false;
    return report;
  }
  Transaction transaction(to);
  for (const auto& table : found) {
    if (!wanted.contains(table)) continue;
    std::vector<std::string> columns;
    try {
      const auto have = columnNames(source->connection(), table);
      for (const auto& column : columnNames(to, table))
        if (std::find(have.begin(), have.end(), column) != have.end()) columns.push_back(column);
    } catch (const SqliteException&) {
      report.complete = false;
      continue;
    }
    if (columns.empty()) continue;
    const TableCopy copy = copyTable(source->connection(), to, table, columns);
    report.rows += copy.rows;
    if (table == "songs") report.songs = copy.rows;
    report.complete = report.complete && copy.complete;
  }
  transaction.commit();
  return report;
}

}  // namespace qzv::database
