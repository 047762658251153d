// The REST part of the backend client.
#include "cloud/backend/rest_client.h"

#include <glib.h>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"

namespace qzv::cloud {

using Json = nlohmann::json;

namespace {

}  // namespace

// Makes the value of an "in" filter: {"a", "b,c"} becomes (a,"b,c"), and an empty list becomes ().
std::string inListOf(const std::vector<std::string>& values) {
  std::string out = "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    const auto& v = values[i];
    if (v.find_first_of(",()\"\\. ") == std::string::npos) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      // Inside the quotes a quote or a backslash gets a backslash before it; otherwise the quote
      // in a"b would end the item early.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + ")";
}

// Only the client's address is kept, so the client must outlive the builder and the requests it
// starts.
QueryBuilder::QueryBuilder(BackendClient& client, std::string table) : client_(&client), table_(std::move(table)) {}

QueryBuilder& QueryBuilder::select(std::string columns) {
  select_ = std::move(columns);
  return *this;
}

// Filters add up instead of replacing each other: gt 41 and lte 50 on one column send two
// parameters, and a row must meet both. The value is kept raw here, as queryString() escapes it.
QueryBuilder& QueryBuilder::filter(const std::string& column, const std::string& op, const std::string& value) {
  params_.emplace_back(column, op + "." + value);
  return *this;
}

QueryBuilder& QueryBuilder::eq(const std::string& c, const std::string& v) { return filter(c, "eq", v); }
QueryBuilder& QueryBuilder::neq(const std::string& c, const std::string& v) { return filter(c, "neq", v); }
QueryBuilder& QueryBuilder::gt(const std::string& c, const std::string& v) { return filter(c, "gt", v); }
QueryBuilder& QueryBuilder::gte(const std::string& c, const std::string& v) { return filter(c, "gte", v); }
QueryBuilder& QueryBuilder::lt(const std::string& c, const std::string& v) { return filter(c, "lt", v); }
QueryBuilder& QueryBuilder::lte(const std::string& c, const std::string& v) { return filter(c, "lte", v); }
QueryBuilder& QueryBuilder::in(const std::string& c, const std::vector<std::string>& v) {
  return filter(c, "in", inListOf(v));
}
QueryBuilder& QueryBuilder::is(const std::string& c, const std::string& v) { return filter(c, "is", v); }
QueryBuilder& QueryBuilder::notIs(const std::string& c, const std::string& v) { return filter(c, "not.is", v); }

// The first call gives the leading sort key, later ones break ties. The place of nulls is always
// written out, because PostgreSQL's default depends on the direction: last when ascending, first
// when descending.
QueryBuilder& QueryBuilder::order(const std::string& column, bool ascending, bool nullsLast) {
  order_.push_back(column + (ascending ? ".asc" : ".desc") + (nullsLast ? ".nullslast" : ".nullsfirst"));
  return *this;
}

QueryBuilder& QueryBuilder::limit(long long count) {
  params_.emplace_back("limit", std::to_string(count));
  return *this;
}

QueryBuilder& QueryBuilder::insert(Json rows) {
  method_ = "POST";
  body_ = std::move(rows);
  return *this;
}

QueryBuilder& QueryBuilder::upsert(Json rows, UpsertOptions options) {
  method_ = "POST";
  body_ = std::move(rows);
  // An upsert is a POST like insert; this preference is what makes a row that already exists be
  // merged or skipped instead of refused.
  prefer_.push_back(options.ignoreDuplicates ? "resolution=ignore-duplicates" : "resolution=merge-duplicates");
  if (!options.onConflict.empty()) params_.emplace_back("on_conflict", options.onConflict);
  return *this;
}

// The filters choose the rows to change, as they do for remove(); with no filter the request
// addresses the whole table.
QueryBuilder& QueryBuilder::update(Json values) {
  method_ = "PATCH";
  body_ = std::move(values);
  return *this;
}

QueryBuilder& QueryBuilder::remove() {
  method_ = "DELETE";
  return *this;
}

QueryBuilder& QueryBuilder::single() {
  single_ = true;
  return *this;
}

// Parameters come in a fixed order: select, then filters and limit as they were called, then the
// joined sort keys. Selecting id with sync_rev gt 41 and limit 10 gives
// ?select=id&sync_rev=gt.41&limit=10. Keys and values are both escaped, so an "&" in a value
// cannot start another parameter.
std::string QueryBuilder::queryString() const {
  std::string q;
  auto add = [&](const std::string& k, const std::string& v) { q += (q.empty() ? "?" : "&") + uriEscape(k) + "=" + uriEscape(v); };
  if (select_) add("select", *select_);
  for (const auto& [k, v] : params_) add(k, v);
  if (!order_.empty()) {
    std::string joined;
    for (const auto& o : order_) joined += (joined.empty() ? "" : ",") + o;
    add("order", joined);
  }
  return q;
}

HttpRequest QueryBuilder::request() const {
  HttpRequest request;
  request.method = method_;
  request.url = client_->config().url + "/rest/v1/" + uriEscape(table_) + queryString();
  request.headers = client_->headers();
  // A copy, so that building the request leaves the builder as it was and a second call does not
  // repeat the preference.
  auto preferences = prefer_;
  if (select_ && method_ != "GET") preferences.push_back("return=representation");
  std::string prefer;
  // All preferences share one header, for example
  // "resolution=merge-duplicates,return=representation" for an upsert with select.
  for (const auto& p : preferences) prefer += (prefer.empty() ? "" : ",") + p;
  if (!prefer.empty()) request.headers.emplace_back("Prefer", prefer);
  if (single_) request.headers.emplace_back("Accept", "application/vnd.pgrst.object+json");
  if (body_) request.body = body_->dump();
  return request;
}

// The task reaches the builder through `this`, so the builder must outlive it; a temporary within
// one co_await expression does.
core::Task<Json> QueryBuilder::execute() { co_return co_await client_->sendRest(request()); }

core::Task<core::Json> QueryBuilder::executeRows(std::function<void(std::string_view)> arrived,
                                                 std::function<void(const core::Json&)> readAlso) {
  co_return co_await client_->sendRestRows(request(), std::move(arrived), std::move(readAlso));
}

// Uses the table, filters and columns only: a write method, body or `single` set earlier plays no
// part. It adds its own limit to the builder, so use a fresh builder for the count.
core::Task<long long> QueryBuilder::exactCount() {
  // Without a select the table must have an "id" column.
  if (!select_) select_ = "id";
  params_.emplace_back("limit", "1");
  HttpRequest request;
  request.method = "GET";
  request.url = client_->config().url + "/rest/v1/" + uriEscape(table_) + queryString();
  request.headers = client_->headers();
  request.headers.emplace_back("Prefer", "count=exact");
  co_return co_await client_->sendRestCount(std::move(request));
}

std::optional<long long> totalOfContentRange(std::string_view range) {
  const auto slash = range.rfind('/');
  // Also turns away a value that ends at the slash, which would otherwise read as a total of 0.
  if (slash == std::string_view::npos || slash + 1 >= range.size()) return std::nullopt;
  long long total = 0;
  // For "0-0/42" the total goes 0, 4, 42; the "*" of an unknown total stops at the first
  // character.
  for (const char c : range.substr(slash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    total = total * 10 + (c - '0');
  }
  return total;
}

}  // namespace qzv::cloud
