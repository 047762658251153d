// The REST part of the backend client: queries of tables (select, filters, order, limit) and
// their writes (insert, upsert, update, delete) in the backend's query forms, and calls of remote
// procedures. Refusals come back as `PostgrestException` with the backend's code.
//
//   auto rows = co_await client.from("songs").select("id,title").gt("sync_rev", "41")
//                   .order("sync_rev", true, true).limit(1000).execute();
//   co_await client.from("songs").upsert(rows, {.onConflict = "id"}).execute();
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/backend/timeout_http_client.h"
#include "core/json/tolerant_json.h"
#include "core/task.h"

namespace qzv::cloud {

class BackendClient;

struct UpsertOptions {
  std::string onConflict;  // columns, comma-separated; the primary key when empty
  bool ignoreDuplicates = false;
};

class QueryBuilder {
 public:
  QueryBuilder(BackendClient& client, std::string table);

  // The columns to answer with ("*" when not called). After a write it asks for the written rows.
  QueryBuilder& select(std::string columns = "*");
  QueryBuilder& eq(const std::string& column, const std::string& value);
  QueryBuilder& neq(const std::string& column, const std::string& value);
  QueryBuilder& gt(const std::string& column, const std::string& value);
  QueryBuilder& gte(const std::string& column, const std::string& value);
  QueryBuilder& lt(const std::string& column, const std::string& value);
  QueryBuilder& lte(const std::string& column, const std::string& value);
  QueryBuilder& in(const std::string& column, const std::vector<std::string>& values);
  // "null", "true" or "false".
  QueryBuilder& is(const std::string& column, const std::string& value);
  QueryBuilder& notIs(const std::string& column, const std::string& value);
  QueryBuilder& order(const std::string& column, bool ascending = true, bool nullsLast = false);
  QueryBuilder& limit(long long count);

  QueryBuilder& insert(nlohmann::json rows);
  QueryBuilder& upsert(nlohmann::json rows, UpsertOptions options = {});
  QueryBuilder& update(nlohmann::json values);
  QueryBuilder& remove();
  // Exactly one row is expected: the answer is that row's object (a PostgrestException
  // "PGRST116" otherwise).
  QueryBuilder& single();

  // The rows (a JSON array), the one row of `single`, or null for a write without `select`.
  core::Task<nlohmann::json> execute();
  // The same answer read into the form the sync engine keeps rows in, each object's keys in the
  // answer's order (no second copy of every row). `arrived`, when given, sees the answer's text
  // before it is read; `readAlso`, when given, sees the value read, where it was read (on a worker
  // for a large answer), before the answer is given to the caller.
  core::Task<core::Json> executeRows(std::function<void(std::string_view)> arrived = {},
                                     std::function<void(const core::Json&)> readAlso = {});
  // The exact number of rows the filters match, without fetching them (one row asked for, the
  // total from the answer's Content-Range); a backend that gives no total fails.
  core::Task<long long> exactCount();

  // The query string of the request (exposed for tests).
  std::string queryString() const;

 private:
  HttpRequest request() const;
  QueryBuilder& filter(const std::string& column, const std::string& op, const std::string& value);

  BackendClient* client_;
  std::string table_;
  std::string method_ = "GET";
  std::optional<std::string> select_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::string> order_;
  std::optional<nlohmann::json> body_;
  std::vector<std::string> prefer_;
  bool single_ = false;
};

// The value of a filter: text as it stands; an "in" list quotes items that hold a reserved
// character (",", "(", ")", '"', "\\", "." or a blank).
std::string inListOf(const std::vector<std::string>& values);

// The total of a Content-Range value ("0-0/42", "*/0"); none for "*" or anything else.
std::optional<long long> totalOfContentRange(std::string_view range);

}  // namespace qzv::cloud
