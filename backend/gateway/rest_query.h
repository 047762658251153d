// The gateway's reading of REST queries: the query forms the client sends for a table
// (select, column filters, order, limit) become one parameterised SQL statement. Table and
// column names are checked against the schema; values are always bound, never written into SQL.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qzv::backend {

// The tables of the schema "public" and their columns.
using Schema = std::map<std::string, std::set<std::string>, std::less<>>;

// A refusal in the backend's error form, with its HTTP status.
struct RestError {
  int status = 400;
  std::string code;
  std::string message;
  std::string details;
  std::string hint;
  std::string json() const;
};

struct SqlStatement {
  std::string sql;  // yields one row with one column: the JSON array of the selected rows
  std::vector<std::string> params;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The decoded key-value pairs of a URL query, in order (repeated keys kept).
QueryParams parseQueryString(std::string_view query);

// GET /rest/v1/<table>?<query>.
std::variant<SqlStatement, RestError> buildSelect(const Schema& schema, std::string_view table,
                                                  const QueryParams& query);

}  // namespace qzv::backend
