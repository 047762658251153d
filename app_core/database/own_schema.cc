// The cut of a library file from outside down to this program's own schema.
#include "database/own_schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "database/online_backup.h"
#include "database/schema.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"
#include "database/storage_log.h"

namespace qzv::database {

namespace fs = std::filesystem;

namespace {

struct TableShape {
  std::set<std::string> columns;
  std::set<std::string> foreignKeys;
};

// What this program makes, read from a database it has just made in memory with its own schema
// step, so that the list follows tables.txt and the index statements by itself.
struct OwnSchema {
  std::map<std::string, TableShape> tables;
  std::map<std::string, std::string> indexes;  // name -> stored statement
};

std::string text(const ResultRow& row, const char* column) {
  const auto* v = row.find(column);
  return v && v->isText() ? v->text() : std::string();
}

TableShape shapeOf(Connection& c, const std::string& table) {
  TableShape shape;
  for (const auto& row : c.query("SELECT name, hidden FROM pragma_table_xinfo(?1)", {SqlValue(table)})) {
    const auto* hidden = row.find("hidden");
    // A generated or hidden column is never one of ours: marked so that it never matches.
    const bool plain = hidden && hidden->isInteger() && hidden->integer() == 0;
    shape.columns.insert(plain ? text(row, "name") : "\x01" + text(row, "name"));
  }
  for (const auto& row : c.query("SELECT \"table\" AS t, \"from\" AS f, \"to\" AS o, on_update, on_delete, \"match\" AS m "
                                 "FROM pragma_foreign_key_list(?1)",
                                 {SqlValue(table)})) {
    std::string key;
    for (const auto& [name, value] : row.entries()) key += value.toString() + "\x1f";
    shape.foreignKeys.insert(key);
  }
  return shape;
}

const OwnSchema& ownSchema() {
  static const OwnSchema schema = [] {
    OwnSchema s;
    auto ref = Connection::openInMemory();
    createSchema(ref);
    for (auto statement : indexStatements()) ref.exec(statement);
    for (const auto& row : ref.query("SELECT type, name, sql FROM sqlite_schema")) {
      const std::string type = text(row, "type");
      const std::string name = text(row, "name");
      if (type == "table" && !name.starts_with("sqlite_")) s.tables[name] = shapeOf(ref, name);
      if (type == "index" && row.find("sql") && row.find("sql")->isText()) s.indexes[name] = text(row, "sql");
    }
    return s;
  }();
  return schema;
}

bool isVirtual(const std::string& sql) {
  std::string head = sql.substr(0, 24);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return head.starts_with("CREATE VIRTUAL TABLE");
}

struct SchemaEntry {
  std::string type, name, table, sql;
  bool hasSql = false;
};

std::vector<SchemaEntry> entries(Connection& db) {
  std::vector<SchemaEntry> out;
  for (const auto& row : db.query("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid")) {
    const auto* sql = row.find("sql");
    out.push_back({text(row, "type"), text(row, "name"), text(row, "tbl_name"), text(row, "sql"), sql && sql->isText()});
  }
  return out;
}

void drop(Connection& db, const char* what, const std::string& name) {
  db.exec(std::string("DROP ") + what + " IF EXISTS " + quoteIdentifier(name));
}

}  // namespace

std::vector<RemovedSchemaObject> keepOwnSchemaOnly(const fs::path& file) {
  const OwnSchema& own = ownSchema();
  std::vector<RemovedSchemaObject> removed;
  try {
    auto db = Connection::open(file.string(), Connection::Options{.create = false});
    db.setDefensive(true);
    db.setTrustedSchema(false);
    db.exec("PRAGMA foreign_keys = OFF");
    inTransaction(db, [&] {
      // Code first: nothing the file brought runs while the rest is taken out.
      for (const auto& e : entries(db)) {
        if (e.type == "trigger") {
          drop(db, "TRIGGER", e.name);
          removed.push_back({"trigger", e.name});
        } else if (e.type == "view") {
          drop(db, "VIEW", e.name);
          removed.push_back({"view", e.name});
        }
      }
      // Virtual tables take their shadow tables with them.
      for (const auto& e : entries(db)) {
        if (e.type != "table" || !isVirtual(e.sql)) continue;
        try {
          drop(db, "TABLE", e.name);
        } catch (const SqliteException& error) {
          throw LibraryCopyRejected("it holds a virtual table (" + e.name + ") that cannot be removed: " + error.message());
        }
        removed.push_back({"virtual table", e.name});
      }
      for (const auto& e : entries(db)) {
        if (e.type != "table" || e.name == "sqlite_sequence" || own.tables.contains(e.name)) continue;
        if (e.name.starts_with("sqlite_stat")) {
          drop(db, "TABLE", e.name);  // the query planner's statistics: remade by ANALYZE
          continue;
        }
        if (e.name.starts_with("sqlite_")) throw LibraryCopyRejected("it holds an unknown internal table (" + e.name + ")");
        drop(db, "TABLE", e.name);
        removed.push_back({"table", e.name});
      }
      bool ownIndexDropped = false;
      const auto former = formerIndexNames();
      for (const auto& e : entries(db)) {
        if (e.type != "index" || !e.hasSql) continue;  // a key's own index has no statement
        const auto found = own.indexes.find(e.name);
        if (found != own.indexes.end() && found->second == e.sql) continue;
        drop(db, "INDEX", e.name);
        if (found != own.indexes.end()) {
          ownIndexDropped = true;  // one of ours in another form: made again below
        } else if (std::find(former.begin(), former.end(), e.name) == former.end()) {
          removed.push_back({"index", e.name});
        }
      }
      for (const auto& e : entries(db)) {
        if (e.type != "table") continue;
        const auto found = own.tables.find(e.name);
        if (found == own.tables.end()) continue;
        const TableShape shape = shapeOf(db, e.name);
        std::vector<std::string> unknown;
        for (const auto& column : shape.columns)
          if (!found->second.columns.contains(column)) unknown.push_back(column.starts_with("\x01") ? column.substr(1) : column);
        const bool foreignKeysOk = std::includes(found->second.foreignKeys.begin(), found->second.foreignKeys.end(),
                                                 shape.foreignKeys.begin(), shape.foreignKeys.end());
        if (unknown.empty() && foreignKeysOk) continue;
        rebuildTable(db, *tableNamed(e.name));
        for (const auto& column : unknown) removed.push_back({"column", e.name + "." + column});
        if (!foreignKeysOk) removed.push_back({"foreign key", e.name});
      }
      if (ownIndexDropped) {
        for (auto statement : indexStatements()) {
          try {
            db.exec(statement);
          } catch (const SqliteException&) {
            // An older file without the index's table or column: its upgrade makes it.
          }
        }
      }
    });
  } catch (const LibraryCopyRejected&) {
    throw;
  } catch (const SqliteException& e) {
    throw LibraryCopyRejected(e.what());
  }
  if (!removed.empty()) {
    storage_log::warning("db", "schema objects of a library from outside removed",
                         {{"objects", describeRemovedObjects(removed)}});
  }
  return removed;
}

std::string describeRemovedObjects(const std::vector<RemovedSchemaObject>& removed) {
  std::string out;
  for (const auto& r : removed) {
    if (!out.empty()) out += ", ";
    out += r.kind + " " + r.name;
  }
  return out;
}

}  // namespace qzv::database
