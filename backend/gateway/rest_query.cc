// The gateway's reading of REST queries: the query forms the client sends for a table (select,
// column filters, order, limit) become one parameterised SQL statement.
#include "rest_query.h"

#include <glib.h>

#include <charconv>
#include <optional>
#include <nlohmann/json.hpp>

namespace qzv::backend {

namespace {

std::string quoteIdent(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::vector<std::string> splitTopLevel(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (c == sep && !quoted) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

RestError unknownColumn(std::string_view table, std::string_view column) {
  return {400, "42703", "column " + std::string(table) + "." + std::string(column) + " does not exist", "", ""};
}

RestError parseError(std::string message, std::string details = {}) {
  return {400, "PGRST100", std::move(message), std::move(details), ""};
}

// The elements of an "in" list "(a,b,"c,d")" as a PostgreSQL array literal.
std::optional<std::string> arrayLiteral(std::string_view list) {
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') return std::nullopt;
  std::string out = "{";
  bool first = true;
  for (auto item : splitTopLevel(list.substr(1, list.size() - 2), ',')) {
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    if (!first) out += ',';
    first = false;
    out += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace

std::string RestError::json() const {
  nlohmann::json j = {{"code", code},
                      {"message", message},
                      {"details", details.empty() ? nlohmann::json() : nlohmann::json(details)},
                      {"hint", hint.empty() ? nlohmann::json() : nlohmann::json(hint)}};
  return j.dump();
}

QueryParams parseQueryString(std::string_view query) {
  QueryParams out;
  if (query.empty()) return out;
  for (const auto& pair : splitTopLevel(query, '&')) {
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto decode = [](std::string_view s) {
      gchar* d = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
      std::string r = d ? d : "";
      g_free(d);
      return r;
    };
    if (eq == std::string::npos) out.emplace_back(decode(pair), "");
    else out.emplace_back(decode(std::string_view(pair).substr(0, eq)), decode(std::string_view(pair).substr(eq + 1)));
  }
  return out;
}

std::variant<SqlStatement, RestError> buildSelect(const Schema& schema, std::string_view table,
                                                  const QueryParams& query) {
  const auto found = schema.find(table);
  if (found == schema.end())
    return RestError{404, "PGRST205", "Could not find the table 'public." + std::string(table) + "' in the schema cache",
                     "", ""};
  const auto& columns = found->second;
  SqlStatement out;
  std::string select = "*";
  std::vector<std::string> where;
  std::string order;
  std::string limit;
  for (const auto& [key, value] : query) {
    if (key == "select") {
      if (value == "*" || value.empty()) continue;
      select.clear();
      for (const auto& c : splitTopLevel(value, ',')) {
        if (!columns.count(c)) return unknownColumn(table, c);
        if (!select.empty()) select += ", ";
        select += quoteIdent(c);
      }
    } else if (key == "order") {
      for (const auto& term : splitTopLevel(value, ',')) {
        const auto parts = splitTopLevel(term, '.');
        if (!columns.count(parts[0])) return unknownColumn(table, parts[0]);
        std::string sql = quoteIdent(parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i) {
          if (parts[i] == "asc") sql += " asc";
          else if (parts[i] == "desc") sql += " desc";
          else if (parts[i] == "nullslast") sql += " nulls last";
          else if (parts[i] == "nullsfirst") sql += " nulls first";
          else return parseError("failed to parse order (" + term + ")");
        }
        order += (order.empty() ? "" : ", ") + sql;
      }
    } else if (key == "limit") {
      long long n = -1;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || p != value.data() + value.size() || n < 0) return parseError("failed to parse limit");
      limit = std::to_string(n);
    } else {
      if (!columns.count(key)) return unknownColumn(table, key);
      const auto dot = value.find('.');
      if (dot == std::string::npos) return parseError("failed to parse filter (" + value + ")");
      std::string op = value.substr(0, dot);
      std::string operand = value.substr(dot + 1);
      bool negated = false;
      if (op == "not") {
        const auto dot2 = operand.find('.');
        if (dot2 == std::string::npos) return parseError("failed to parse filter (" + value + ")");
        negated = true;
        op = operand.substr(0, dot2);
        operand = operand.substr(dot2 + 1);
      }
      const auto column = quoteIdent(key);
      std::string condition;
      static const std::map<std::string, std::string, std::less<>> kCompare = {
          {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
      if (auto c = kCompare.find(op); c != kCompare.end()) {
        out.params.push_back(operand);
        condition = column + " " + c->second + " $" + std::to_string(out.params.size());
      } else if (op == "in") {
        auto literal = arrayLiteral(operand);
        if (!literal) return parseError("failed to parse filter (" + value + ")");
        out.params.push_back(*literal);
        condition = column + " = any($" + std::to_string(out.params.size()) + ")";
      } else if (op == "is") {
        if (operand != "null" && operand != "true" && operand != "false")
          return parseError("failed to parse filter (" + value + ")");
        condition = column + " is " + operand;
      } else {
        return parseError("failed to parse filter (" + value + ")");
      }
      where.push_back(negated ? "not (" + condition + ")" : condition);
    }
  }
  std::string inner = "select " + select + " from public." + quoteIdent(table);
  for (std::size_t i = 0; i < where.size(); ++i) inner += (i ? " and " : " where ") + where[i];
  if (!order.empty()) inner += " order by " + order;
  if (!limit.empty()) inner += " limit " + limit;
  out.sql = "select coalesce(json_agg(r), '[]'::json)::text from (" + inner + ") r";
  return out;
}

}  // namespace qzv::backend
