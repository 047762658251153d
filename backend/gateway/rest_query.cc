// The gateway's reading of REST queries: the query forms the client sends for a table (select,
// column filters, order, limit) become one parameterised SQL statement.
#include "rest_query.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <nlohmann/json.hpp>

namespace qzv::backend {

namespace {

// Turns a table name, a parsed query and, for writes, a JSON body into one SQL statement with
// numbered parameters, or into the error to answer with. quoteIdent adds the quotes and nothing
// else, so names from a request are first looked up in the schema or the function catalog. The
// builders start with readTableQuery, which fills QueryParts and pushes the filters' values; a
// body pushed afterwards gets the next number. buildCall has no table and instead chooses among
// the overloads of a function by the arguments given.
std::string quoteIdent(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Splits at separators outside double quotes and keeps the quotes in the pieces, so a,"b,c" gives
// a and "b,c". There is always at least one piece: empty text gives one empty piece, which is why
// callers may read the first element without a check.
std::vector<std::string> splitTopLevel(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside quotes a backslash escapes the next character (kept as it is for the caller).
    if (quoted && c == '\\' && i + 1 < text.size()) {
      cur += c;
      cur += text[++i];
      continue;
    }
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

// A PostgreSQL array literal of `items` (none: NULL), every element quoted.
std::string arrayLiteralOf(const std::vector<std::optional<std::string>>& items) {
  // Quoting every element keeps the text "NULL" apart from the bare word, which PostgreSQL reads
  // as a null. The items a"b and none give {"a\"b",NULL}.
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    if (!items[i]) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (char c : *items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The elements of an "in" list "(a,b,"c,d")" as a PostgreSQL array literal.
std::optional<std::string> arrayLiteral(std::string_view list) {
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') return std::nullopt;
  std::vector<std::optional<std::string>> items;
  // The outer parentheses are cut off before the split, so a comma inside quotes stays in its
  // item: (a,"c,d") gives two items, a and c,d.
  for (auto item : splitTopLevel(list.substr(1, list.size() - 2), ',')) {
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
      std::string plain;
      for (std::size_t i = 1; i + 1 < item.size(); ++i) {
        // Drops the backslash and keeps the character after it. The bound leaves out the closing
        // quote, so a backslash directly before that quote is kept as a character.
        if (item[i] == '\\' && i + 2 < item.size()) ++i;
        plain += item[i];
      }
      item = plain;
    }
    items.emplace_back(std::move(item));
  }
  return arrayLiteralOf(items);
}

}  // namespace

std::string RestError::json() const {
  // Empty details and hint are written as null, not as empty text, and all four keys are always
  // present.
  nlohmann::json j = {{"code", code},
                      {"message", message},
                      {"details", details.empty() ? nlohmann::json() : nlohmann::json(details)},
                      {"hint", hint.empty() ? nlohmann::json() : nlohmann::json(hint)}};
  return j.dump();
}

QueryParams parseQueryString(std::string_view query) {
  QueryParams out;
  if (query.empty()) return out;
  // The split comes before the decoding, so an encoded %26 inside a value does not end the pair.
  // The same holds for %3D and the search for '=' below.
  for (const auto& pair : splitTopLevel(query, '&')) {
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto decode = [](std::string_view s) {
      // GLib returns null for a malformed escape, which becomes empty text here. It leaves '+' as
      // it is, and the result is owned by the caller, hence the copy and g_free.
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

namespace {

// The parts of a statement that the forms of a query give: the filters, order, limit and the
// columns to answer with.
struct QueryParts {
  std::string select = "*";
  std::vector<std::string> selected;  // the columns of `select` (none: all)
  // Each entry is a complete condition; whereClause joins them with "and".
  std::vector<std::string> where;
  std::string order;
  std::string limit;
  std::string prefix;  // qualifies the filters' columns ("t." in an update)
};

std::optional<RestError> readFilter(std::string_view table, const std::set<std::string>& columns,
                                    const std::string& key, const std::string& value, SqlStatement& out,
                                    QueryParts& parts) {
  // A key that readQuery does not know as an option arrives here, so a misspelt option is reported
  // as an unknown column.
  if (!columns.count(key)) return unknownColumn(table, key);
  // Only the first dot separates operator and operand, so "eq.1.5" compares with "1.5".
  const auto dot = value.find('.');
  if (dot == std::string::npos) return parseError("failed to parse filter (" + value + ")");
  std::string op = value.substr(0, dot);
  std::string operand = value.substr(dot + 1);
  bool negated = false;
  // One "not" is taken off the front: "not.eq.b1" becomes the operator "eq" with the operand "b1"
  // and a negated condition. A second "not" would be looked up as an operator and refused.
  if (op == "not") {
    const auto dot2 = operand.find('.');
    if (dot2 == std::string::npos) return parseError("failed to parse filter (" + value + ")");
    negated = true;
    op = operand.substr(0, dot2);
    operand = operand.substr(dot2 + 1);
  }
  // The prefix stays outside the quotes, giving t."band_id" in an update and "band_id" elsewhere.
  const auto column = parts.prefix + quoteIdent(key);
  std::string condition;
  static const std::map<std::string, std::string, std::less<>> kCompare = {
      {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
  if (auto c = kCompare.find(op); c != kCompare.end()) {
    // The value is pushed before the text is built, so the new size is its number, as PostgreSQL
    // counts parameters from $1. With one value already there, "gte.5" on year gives "year" >= $2.
    out.params.emplace_back(operand);
    condition = column + " " + c->second + " $" + std::to_string(out.params.size());
  } else if (op == "in") {
    auto literal = arrayLiteral(operand);
    if (!literal) return parseError("failed to parse filter (" + value + ")");
    // The whole list is one parameter, compared with any(), so the statement text does not change
    // with the number of items.
    out.params.emplace_back(*literal);
    condition = column + " = any($" + std::to_string(out.params.size()) + ")";
  } else if (op == "is") {
    // The operand of "is" is a keyword in SQL and cannot be a parameter. It goes into the text as
    // it stands, so only these three words may pass.
    if (operand != "null" && operand != "true" && operand != "false")
      return parseError("failed to parse filter (" + value + ")");
    condition = column + " is " + operand;
  } else {
    return parseError("failed to parse filter (" + value + ")");
  }
  parts.where.push_back(negated ? "not (" + condition + ")" : condition);
  return std::nullopt;
}

std::optional<RestError> readQuery(std::string_view table, const std::set<std::string>& columns,
                                   const QueryParams& query, SqlStatement& out, QueryParts& parts) {
  for (const auto& [key, value] : query) {
    if (key == "select") {
      // Leaves the default "*" in place and the list of selected columns empty, which buildSelect
      // reads as all columns.
      if (value == "*" || value.empty()) continue;
      parts.select.clear();
      for (const auto& c : splitTopLevel(value, ',')) {
        // Each piece must be a plain column name; anything else, such as a piece with spaces or an
        // alias, is reported as an unknown column.
        if (!columns.count(c)) return unknownColumn(table, c);
        if (!parts.select.empty()) parts.select += ", ";
        parts.select += quoteIdent(c);
        parts.selected.push_back(c);
      }
    } else if (key == "order") {
      for (const auto& term : splitTopLevel(value, ',')) {
        // The column comes first and its modifiers follow in the order given:
        // "year.desc.nullslast" gives "year" desc nulls last.
        const auto items = splitTopLevel(term, '.');
        if (!columns.count(items[0])) return unknownColumn(table, items[0]);
        std::string sql = quoteIdent(items[0]);
        for (std::size_t i = 1; i < items.size(); ++i) {
          if (items[i] == "asc") sql += " asc";
          else if (items[i] == "desc") sql += " desc";
          else if (items[i] == "nullslast") sql += " nulls last";
          else if (items[i] == "nullsfirst") sql += " nulls first";
          else return parseError("failed to parse order (" + term + ")");
        }
        // Terms are appended, so a repeated "order" key adds its terms after the earlier ones.
        parts.order += (parts.order.empty() ? "" : ", ") + sql;
      }
    } else if (key == "limit") {
      long long n = -1;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be one number: from_chars stops at the first other character, so
      // "10x" is caught by the pointer, a value too large by the error code, and "-1" by the sign.
      if (ec != std::errc() || p != value.data() + value.size() || n < 0) return parseError("failed to parse limit");
      // The limit enters the statement as text, printed again from the parsed number rather than
      // copied from the request.
      parts.limit = std::to_string(n);
    } else if (key == "on_conflict" || key == "columns") {
      // Both keys are accepted for every table query, so that they are not taken for filters.
      // buildInsert reads "on_conflict" itself.
      continue;
    } else if (auto e = readFilter(table, columns, key, value, out, parts)) {
      return e;
    }
  }
  return std::nullopt;
}

std::string whereClause(const QueryParts& parts) {
  std::string out;
  // The first condition brings the "where", so no filters give empty text and the result can be
  // appended as it is.
  for (std::size_t i = 0; i < parts.where.size(); ++i) out += (i ? " and " : " where ") + parts.where[i];
  return out;
}

// The answer of a writing statement `cte` (which returns the written rows as "w").
std::string answerOfWrite(const std::string& cte, const QueryParts& parts) {
  // json_agg over no rows gives a null, which coalesce turns into an empty array. The inner select
  // applies the client's choice of columns to the written rows, and the count is the number of
  // them.
  return "with w as (" + cte + ") select coalesce(json_agg(r), '[]'::json)::text, count(*) from (select " +
         parts.select + " from w) r";
}

RestError unknownBodyColumn(std::string_view table, std::string_view column) {
  return {400, "PGRST204",
          "Could not find the '" + std::string(column) + "' column of '" + std::string(table) + "' in the schema cache",
          "", ""};
}

RestError missingTable(std::string_view table) {
  return {404, "PGRST205", "Could not find the table 'public." + std::string(table) + "' in the schema cache", "", ""};
}

// The columns of `table` and the parts of its query, or the refusal.
std::variant<const std::set<std::string>*, RestError> readTableQuery(const Schema& schema, std::string_view table,
                                                                     const QueryParams& query, SqlStatement& out,
                                                                     QueryParts& parts) {
  const auto found = schema.find(table);
  if (found == schema.end()) return missingTable(table);
  if (auto e = readQuery(table, found->second, query, out, parts)) return *e;
  // The pointer leads into the schema, which must outlive its use; the column set is not copied.
  return &found->second;
}

RestError invalidBody(std::string details) { return {400, "PGRST102", "Empty or invalid json", std::move(details), ""}; }

// The columns that `rows` name, in first-seen order, checked against the table.
std::variant<std::vector<std::string>, RestError> bodyColumns(std::string_view table,
                                                              const std::set<std::string>& columns,
                                                              const nlohmann::json& rows) {
  std::vector<std::string> out;
  // One list is made for all rows. JSON objects iterate with sorted keys, so
  // [{"id":1,"band_id":2},{"title":"x"}] gives band_id, id, title.
  for (const auto& row : rows) {
    if (!row.is_object()) return invalidBody("every row must be a JSON object");
    for (const auto& [key, value] : row.items()) {
      if (!columns.count(key)) return unknownBodyColumn(table, key);
      if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    }
  }
  return out;
}

}  // namespace

Prefer parsePrefer(std::string_view header) {
  Prefer out;
  // Unknown preferences are ignored, and where several resolutions are given the last one holds.
  for (auto item : splitTopLevel(header, ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item == "return=representation") out.representation = true;
    else if (item == "resolution=merge-duplicates") out.resolution = Prefer::Resolution::mergeDuplicates;
    else if (item == "resolution=ignore-duplicates") out.resolution = Prefer::Resolution::ignoreDuplicates;
  }
  return out;
}

std::variant<SqlStatement, RestError> buildSelect(const Schema& schema, std::string_view table,
                                                  const QueryParams& query, const TableColumns* ordered) {
  SqlStatement out;
  QueryParts parts;
  if (auto read = readTableQuery(schema, table, query, out, parts); std::holds_alternative<RestError>(read))
    return std::get<RestError>(read);
  // Filters and order stand inside the subquery, so they can use columns that the answer leaves
  // out.
  std::string inner = "select " + parts.select + " from public." + quoteIdent(table) + whereClause(parts);
  if (!parts.order.empty()) inner += " order by " + parts.order;
  if (!parts.limit.empty()) inner += " limit " + parts.limit;
  // Without a column order the iterator is only a placeholder; the test below checks the pointer
  // first and so never compares it.
  const auto columns = ordered ? ordered->find(table) : TableColumns::const_iterator();
  if (!ordered || columns == ordered->end()) {
    // This shape answers with one row holding the whole JSON text and the count. rowColumns stays
    // unset, which tells it from the shape with one result row for each table row.
    out.sql = "select coalesce(json_agg(r), '[]'::json)::text, count(*) from (" + inner + ") r";
    return out;
  }
  // The rows themselves, in the inner query's order (its order and filters name the table's own
  // columns, never the answer's): plain text as it is, any other value as its JSON text.
  std::vector<const OrderedColumn*> answered;
  // With no explicit choice the columns come in the order of `ordered`; otherwise the loops below
  // keep the order of the select.
  for (const auto& column : columns->second)
    if (parts.selected.empty()) answered.push_back(&column);
  for (const auto& name : parts.selected)
    for (const auto& column : columns->second)
      if (column.name == name) answered.push_back(&column);
  // A selected column that `ordered` does not list would drop out silently: three selected and two
  // found. The aggregated form answers instead.
  if (answered.empty() || (!parts.selected.empty() && answered.size() != parts.selected.size())) {
    out.sql = "select coalesce(json_agg(r), '[]'::json)::text, count(*) from (" + inner + ") r";
    return out;
  }
  std::string list;
  out.rowColumns.emplace();
  for (const auto* column : answered) {
    const auto name = quoteIdent(column->name);
    // For a plain text column id and a JSON column data the list is r."id",
    // to_json(r."data")::text as "data".
    list += (list.empty() ? "" : ", ") +
            (column->plainText ? "r." + name : "to_json(r." + name + ")::text as " + name);
    // One flag for each result column, in the same order as the list, tells the reader which
    // values are plain text and which are JSON text.
    out.rowColumns->push_back(column->plainText);
  }
  out.sql = "select " + list + " from (" + inner + ") r";
  return out;
}

std::variant<SqlStatement, RestError> buildInsert(const Schema& schema, std::string_view table,
                                                  const QueryParams& query, const Prefer& prefer,
                                                  const nlohmann::json& body) {
  SqlStatement out;
  QueryParts parts;
  auto read = readTableQuery(schema, table, query, out, parts);
  if (auto* e = std::get_if<RestError>(&read)) return *e;
  const auto& columns = *std::get<const std::set<std::string>*>(read);
  // Tests what readQuery collected, so a filter with an unknown column has already been reported
  // as such.
  if (!parts.where.empty() || !parts.order.empty() || !parts.limit.empty())
    return parseError("an insert takes no filters, order or limit");
  // One row object stands for an array of it; an array body is read where it is, not copied.
  const nlohmann::json single = body.is_array() ? nlohmann::json() : nlohmann::json::array({body});
  const nlohmann::json& rows = body.is_array() ? body : single;
  auto named = bodyColumns(table, columns, rows);
  if (auto* e = std::get_if<RestError>(&named)) return *e;
  const auto& written = std::get<std::vector<std::string>>(named);
  // Rows that name no column at all ({}, [{}], [{},{}]) say nothing to insert.
  if (!rows.empty() && written.empty()) return invalidBody("every inserted row must name at least one column");
  // Conflicts are judged on "id" unless the query names other columns. An empty "on_conflict"
  // gives one empty name, which is refused as an unknown column.
  std::vector<std::string> target = {"id"};
  for (const auto& [key, value] : query) {
    if (key != "on_conflict") continue;
    target.clear();
    for (const auto& c : splitTopLevel(value, ',')) {
      if (!columns.count(c)) return unknownColumn(table, c);
      target.push_back(c);
    }
  }
  if (rows.empty()) {
    // An empty array inserts nothing, and its answer is an empty set of rows.
    out.sql = answerOfWrite("select t.* from public." + quoteIdent(table) + " as t where false", parts);
    return out;
  }
  // All rows travel as one JSON parameter, whatever their number, and json_populate_recordset
  // converts the values to the table's column types.
  out.params.emplace_back(rows.dump());
  const auto rowsParam = "$" + std::to_string(out.params.size());
  std::string list;
  for (const auto& c : written) list += (list.empty() ? "" : ", ") + quoteIdent(c);
  // The same list names the target columns and the selected ones, so their order agrees. A row
  // that lacks a listed column gets null for it, not the column's default, because the base record
  // is null.
  std::string cte = "insert into public." + quoteIdent(table) + " as t (" + list + ") select " + list +
                    " from json_populate_recordset(null::public." + quoteIdent(table) + ", " + rowsParam + "::json)";
  if (prefer.resolution != Prefer::Resolution::none) {
    std::string targetList;
    for (const auto& c : target) targetList += (targetList.empty() ? "" : ", ") + quoteIdent(c);
    std::string assignments;
    for (const auto& c : written) {
      // The target columns are equal in both rows already, so they are not assigned. With the
      // target id and the columns id and title, the update is "title" = excluded."title".
      if (std::find(target.begin(), target.end(), c) != target.end()) continue;
      assignments += (assignments.empty() ? "" : ", ") + quoteIdent(c) + " = excluded." + quoteIdent(c);
    }
    // Rows holding nothing but target columns leave no assignment, and "do update set" without one
    // is not valid SQL, so merging also falls back to "do nothing".
    if (prefer.resolution == Prefer::Resolution::ignoreDuplicates || assignments.empty())
      cte += " on conflict (" + targetList + ") do nothing";
    else
      cte += " on conflict (" + targetList + ") do update set " + assignments;
  }
  // An insert or upsert whose rows nobody asked to see returns no column, like the hosted
  // service's "return=minimal": a plain insert then needs the right to insert only (insert-only
  // tables such as the support reports give no reads), and a batch of rows is not written out
  // again as the answer's JSON only to be dropped.
  const bool asked = prefer.representation ||
                     std::any_of(query.begin(), query.end(), [](const auto& p) { return p.first == "select"; });
  if (!asked) {
    // "returning 1" gives one row for each written row without reading a column, which is enough
    // for the count.
    out.sql = "with w as (" + cte + " returning 1) select '[]', count(*) from w";
    return out;
  }
  // A row skipped by "do nothing" is not returned by PostgreSQL, so it is missing from the answer
  // and the count.
  cte += " returning t.*";
  out.sql = answerOfWrite(cte, parts);
  return out;
}

std::variant<SqlStatement, RestError> buildUpdate(const Schema& schema, std::string_view table,
                                                  const QueryParams& query, const nlohmann::json& body) {
  SqlStatement out;
  QueryParts parts;
  parts.prefix = "t.";
  auto read = readTableQuery(schema, table, query, out, parts);
  if (auto* e = std::get_if<RestError>(&read)) return *e;
  const auto& columns = *std::get<const std::set<std::string>*>(read);
  if (!body.is_object()) return invalidBody("an update takes one JSON object");
  // The object is wrapped as a list of one row, so that the checks for inserted rows serve here as
  // well.
  auto named = bodyColumns(table, columns, nlohmann::json::array({body}));
  if (auto* e = std::get_if<RestError>(&named)) return *e;
  const auto& written = std::get<std::vector<std::string>>(named);
  if (written.empty()) return invalidBody("an update needs at least one column");
  // The filters' values were pushed first. For id=eq.5 the 5 is $1 and the body is $2, although $2
  // stands earlier in the statement.
  out.params.emplace_back(body.dump());
  const auto bodyParam = "$" + std::to_string(out.params.size());
  std::string assignments;
  // The left side has no "t.", since PostgreSQL takes no table alias before a column that is being
  // set. Only columns named in the body are assigned; the others keep their values.
  for (const auto& c : written) assignments += (assignments.empty() ? "" : ", ") + quoteIdent(c) + " = b." + quoteIdent(c);
  // The filters' columns are qualified ("t."), so that the row of new values ("b") cannot
  // shadow them.
  const std::string cte = "update public." + quoteIdent(table) + " as t set " + assignments +
                          " from json_populate_record(null::public." + quoteIdent(table) + ", " + bodyParam +
                          "::json) b" + whereClause(parts) + " returning t.*";
  out.sql = answerOfWrite(cte, parts);
  return out;
}

std::variant<SqlStatement, RestError> buildDelete(const Schema& schema, std::string_view table,
                                                  const QueryParams& query) {
  SqlStatement out;
  QueryParts parts;
  if (auto read = readTableQuery(schema, table, query, out, parts); std::holds_alternative<RestError>(read))
    return std::get<RestError>(read);
  // The deleted rows are still available through "returning", so the answer can show them.
  out.sql = answerOfWrite("delete from public." + quoteIdent(table) + " as t" + whereClause(parts) + " returning t.*",
                          parts);
  return out;
}

std::variant<SqlStatement, RestError> buildCall(const Functions& functions, std::string_view name,
                                                const nlohmann::json& body) {
  // A missing body given as null means a call without arguments.
  const nlohmann::json args = body.is_null() ? nlohmann::json::object() : body;
  if (!args.is_object()) return invalidBody("the arguments of a call are one JSON object");
  std::string given;
  // Collected for the error message only.
  for (const auto& [key, value] : args.items()) given += (given.empty() ? "" : ", ") + key;
  // A name may have several overloads; the first one in the catalog's order that fits the argument
  // names is called.
  const auto [first, last] = functions.equal_range(name);
  for (auto it = first; it != last; ++it) {
    const auto& f = it->second;
    // Every argument given must be one of the function's; every one without a default given.
    bool fits = true;
    for (const auto& [key, value] : args.items())
      fits = fits && std::any_of(f.args.begin(), f.args.end(), [&](const auto& a) { return a.first == key; });
    // Defaults belong to the last arguments. With three arguments and one default, indexes 0 and 1
    // must be given and 2 may be left out. Adding on the left avoids an unsigned subtraction that
    // could wrap.
    for (std::size_t i = 0; fits && i + f.defaults < f.args.size(); ++i) fits = args.contains(f.args[i].first);
    if (!fits) continue;
    SqlStatement out;
    std::string call = "public." + quoteIdent(name) + "(";
    bool firstArg = true;
    for (const auto& [argName, type] : f.args) {
      // An argument left out is not mentioned in the call, so PostgreSQL uses its default; an
      // explicit null is passed as null.
      if (!args.contains(argName)) continue;
      const auto& v = args[argName];
      if (v.is_null()) out.params.emplace_back(std::nullopt);
      else if (v.is_string()) out.params.emplace_back(v.get<std::string>());
      else if (type.ends_with("[]") && v.is_array()) {
        // A JSON array for an array argument: its elements as a PostgreSQL array literal.
        std::vector<std::optional<std::string>> items;
        // A null element becomes a NULL in the array, text goes in unquoted, and other values as
        // JSON text: [1,null,"a"] gives {"1",NULL,"a"}.
        for (const auto& item : v)
          items.emplace_back(item.is_null()     ? std::nullopt
                             : item.is_string() ? std::optional(item.get<std::string>())
                                                : std::optional(item.dump()));
        out.params.emplace_back(arrayLiteralOf(items));
      } else out.params.emplace_back(v.dump());
      // The type comes from the catalog, never from the request.
      call += (firstArg ? "" : ", ") + quoteIdent(argName) + " => $" + std::to_string(out.params.size()) + "::" + type;
      firstArg = false;
    }
    call += ")";
    // A set becomes a JSON array with its row count. The other two forms answer one row with the
    // count 1, and a void function gives the JSON text null in place of its result.
    if (f.returnsSet) out.sql = "select coalesce(json_agg(r), '[]'::json)::text, count(*) from " + call + " r";
    else if (f.returnsVoid) out.sql = "select 'null', (select 1 from (select " + call + ") c)";
    else out.sql = "select to_json(" + call + ")::text, 1";
    return out;
  }
  // Reached when the name is unknown or no overload fits, so the message lists the argument names
  // that were tried.
  return RestError{404, "PGRST202",
                   "Could not find the function public." + std::string(name) + "(" + given + ") in the schema cache",
                   "", ""};
}
}  // namespace qzv::backend
