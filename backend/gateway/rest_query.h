// The gateway's reading of REST requests: the query forms the client sends for a table (select,
// column filters, order, limit), its writes (insert, upsert, update, delete) and its calls of
// remote procedures become one parameterised SQL statement. Table, column, function and argument
// names are checked against the schema; values are always bound, never written into SQL.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json_string.h"

namespace qzv::backend {

// The tables of the schema "public" and their columns.
using Schema = std::map<std::string, std::set<std::string>, std::less<>>;

// A table's columns in their order, each with whether it holds plain text (text, varchar): an
// answer's JSON quotes such a value itself; any other type is written as PostgreSQL's JSON of it.
struct OrderedColumn {
  std::string name;
  bool plainText = false;
};
using TableColumns = std::map<std::string, std::vector<OrderedColumn>, std::less<>>;

// A refusal in the backend's error form, with its HTTP status.
struct RestError {
  int status = 400;
  std::string code;
  std::string message;
  std::string details;
  std::string hint;
  std::string json() const;
};

// A remote procedure of the schema "public": its arguments in order, with their types as the
// catalog writes them, and how many of the last ones have defaults.
struct FunctionSignature {
  std::vector<std::pair<std::string, std::string>> args;  // name, type
  int defaults = 0;
  bool returnsSet = false;
  bool returnsVoid = false;
};
using Functions = std::multimap<std::string, FunctionSignature, std::less<>>;

struct SqlStatement {
  // Yields one row: the JSON text of the answer (an array of rows, or a procedure's value) and
  // the number of rows it holds; or, with `rowColumns`, the answer's rows themselves.
  std::string sql;
  std::vector<std::optional<std::string>> params;  // none: SQL null
  SqlStatement() = default;
  SqlStatement(std::string text, std::vector<std::optional<std::string>> values = {})
      : sql(std::move(text)), params(std::move(values)) {}
  // The statement yields the rows of the answer, one column each of the answer's keys, in order:
  // a plain text value (true) to be quoted, or the JSON text of a value (false) to be written as
  // it is. The gateway writes the rows' JSON itself (PostgreSQL's json_agg quotes a text one byte
  // at a time, most of a page's time).
  std::optional<std::vector<bool>> rowColumns;
};

// `text` as a JSON string, escaped as PostgreSQL's JSON functions escape it.
using core::appendJsonString;

// The header "Prefer" as far as the gateway follows it.
struct Prefer {
  enum class Resolution { none, mergeDuplicates, ignoreDuplicates };
  bool representation = false;  // return=representation
  Resolution resolution = Resolution::none;
};
Prefer parsePrefer(std::string_view header);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The decoded key-value pairs of a URL query, in order (repeated keys kept).
QueryParams parseQueryString(std::string_view query);

// GET /rest/v1/<table>?<query>. With the tables' ordered columns, a statement that yields the
// rows (`rowColumns`); without, one that yields their JSON.
std::variant<SqlStatement, RestError> buildSelect(const Schema& schema, std::string_view table,
                                                  const QueryParams& query, const TableColumns* ordered = nullptr);

// POST /rest/v1/<table>: `body` is one row object or an array of them. With a resolution, an
// upsert on the columns of "on_conflict" (the primary key "id" when absent).
std::variant<SqlStatement, RestError> buildInsert(const Schema& schema, std::string_view table,
                                                  const QueryParams& query, const Prefer& prefer,
                                                  const nlohmann::json& body);

// PATCH /rest/v1/<table>?<filters>: `body` is an object of the columns to set.
std::variant<SqlStatement, RestError> buildUpdate(const Schema& schema, std::string_view table,
                                                  const QueryParams& query, const nlohmann::json& body);

// DELETE /rest/v1/<table>?<filters>.
std::variant<SqlStatement, RestError> buildDelete(const Schema& schema, std::string_view table,
                                                  const QueryParams& query);

// POST /rest/v1/rpc/<name>: `body` is an object of named arguments.
std::variant<SqlStatement, RestError> buildCall(const Functions& functions, std::string_view name,
                                                const nlohmann::json& body);

}  // namespace qzv::backend
