// Tests of the gateway's reading of REST queries: the query forms the client sends for a table
// (select, column filters, order, limit) become one parameterised SQL statement.
#include "rest_query.h"

#include <gtest/gtest.h>

namespace qzv::backend {
namespace {

using Params = std::vector<std::optional<std::string>>;

// The one table known to these tests. A query column missing here is refused with 42703, so a new
// test's columns must be added first; as a set it carries no order of its own.
const Schema kSchema = {{"songs", {"id", "title", "owner_id", "sync_rev", "deleted_at"}}};

// Builds without ordered columns, so the statement yields one JSON text and a count. A refusal is
// recorded as a failure with its JSON, and an empty statement is returned so that the test runs
// on.
SqlStatement built(const QueryParams& q) {
  auto r = buildSelect(kSchema, "songs", q);
  if (auto* e = std::get_if<RestError>(&r)) ADD_FAILURE() << e->json();
  return std::get_if<SqlStatement>(&r) ? std::get<SqlStatement>(r) : SqlStatement{};
}

// An accepted query comes back as a default RestError, whose status is already 400 and whose code
// is empty. The code is therefore what tells a real refusal apart, not a status of 400.
RestError refused(std::string_view table, const QueryParams& q) {
  auto r = buildSelect(kSchema, table, q);
  EXPECT_TRUE(std::holds_alternative<RestError>(r));
  return std::holds_alternative<RestError>(r) ? std::get<RestError>(r) : RestError{};
}

TEST(RestQuery, ThePullPageForm) {
  const auto s = built(parseQueryString(
      "select=*&owner_id=eq.u1&sync_rev=gt.41&order=sync_rev.asc.nullslast&limit=1000"));
  // json_agg over no rows gives null, hence the coalesce to an empty array. The limit stands in
  // the text as a number, while the two filters become $1 and $2 in the order of the query.
  EXPECT_EQ(s.sql,
            "select coalesce(json_agg(r), '[]'::json)::text, count(*) from (select * from public.\"songs\" where "
            "\"owner_id\" = $1 and \"sync_rev\" > $2 order by \"sync_rev\" asc nulls last limit 1000) r");
  // Values stay text, even for the number 41. The outer parentheses keep the commas inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(s.params, (Params{"u1", "41"}));
}

// With the columns' order and kinds, the page yields its rows (the gateway writes their JSON):
// plain text as it is, every other value as the database's JSON of it; filters and order stay on
// the table's own columns inside.
TEST(RestQuery, ThePullPageYieldsItsRows) {
  // This vector decides the column order of "select=*": the schema's set would sort deleted_at
  // first.
  const TableColumns ordered = {{"songs",
                                 {{"id", true}, {"title", true}, {"owner_id", false}, {"sync_rev", false},
                                  {"deleted_at", false}}}};
  auto all = buildSelect(kSchema, "songs", parseQueryString("select=*&sync_rev=gt.41&order=sync_rev.asc&limit=500"),
                         &ordered);
  const auto& page = std::get<SqlStatement>(all);
  EXPECT_EQ(page.sql,
            "select r.\"id\", r.\"title\", to_json(r.\"owner_id\")::text as \"owner_id\", to_json(r.\"sync_rev\")::text as "
            "\"sync_rev\", to_json(r.\"deleted_at\")::text as \"deleted_at\" from (select * from public.\"songs\" where "
            "\"sync_rev\" > $1 order by \"sync_rev\" asc limit 500) r");
  // One flag for each output column, by position: id and title are selected bare (true), the other
  // three pass through to_json (false).
  EXPECT_EQ(page.rowColumns, (std::vector<bool>{true, true, false, false, false}));
  // A named select follows the request's order, not the table's: sync_rev comes first, so the
  // flags are false, then true.
  auto named = buildSelect(kSchema, "songs", parseQueryString("select=sync_rev,id"), &ordered);
  EXPECT_EQ(std::get<SqlStatement>(named).rowColumns, (std::vector<bool>{false, true}));
  EXPECT_TRUE(std::get<SqlStatement>(named).sql.starts_with("select to_json(r.\"sync_rev\")::text as \"sync_rev\", r.\"id\" from"));
}

// Escaped as the database's JSON functions escape text: the quote, the backslash, the five short
// forms and every other control character as \u00xx; all else (a slash, any UTF-8) as it is.
TEST(RestQuery, TextIsQuotedAsTheDatabaseQuotesIt) {
  std::string out;
  // The zero byte is appended as a string of its own, because building a std::string from a
  // literal stops at the first zero. 0x7f is expected back unescaped.
  appendJsonString(out, std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f é 🎸") + std::string(1, '\0') + "z");
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é 🎸\\u0000z\"");
  out.clear();
  appendJsonString(out, "");
  EXPECT_EQ(out, "\"\"");
}

TEST(RestQuery, FiltersAndColumns) {
  // The list holds three elements: a, then b,c kept whole by its quotes, then an unquoted one made
  // of d, a backslash, a quote and e.
  const auto s = built({{"select", "id,title"},
                        {"id", "in.(a,\"b,c\",d\\\"e)"},
                        {"deleted_at", "is.null"},
                        {"title", "not.is.null"},
                        {"sync_rev", "neq.3"},
                        {"order", "title.desc,id"}});
  // The whole list is bound as the single $1, and the two null tests bind nothing, so sync_rev
  // takes $2. An order without a direction adds none to the SQL.
  EXPECT_EQ(s.sql,
            "select coalesce(json_agg(r), '[]'::json)::text, count(*) from (select \"id\", \"title\" from public.\"songs\" where "
            "\"id\" = any($1) and \"deleted_at\" is null and not (\"title\" is null) and \"sync_rev\" <> $2 "
            "order by \"title\" desc, \"id\") r");
  // The list travels as a PostgreSQL array literal. In the last element the backslash and the
  // quote are each escaped, so the database reads back d\"e.
  EXPECT_EQ(s.params[0], R"({"a","b,c","d\\\"e"})");
}

TEST(RestQuery, ClientTextNeverBecomesSql) {
  // Values are bound as they are; names are checked against the schema.
  const auto s = built({{"title", "eq.x'; drop table songs; --"}});
  EXPECT_EQ(s.params, (Params{"x'; drop table songs; --"}));
  EXPECT_EQ(refused("songs", {{"select", "id,\"title\"; drop table songs"}}).code, "42703");
  EXPECT_EQ(refused("songs", {{"order", "title;drop"}}).code, "42703");
  EXPECT_EQ(refused("songs", {{"nope", "eq.1"}}).code, "42703");
  EXPECT_EQ(refused("songs\"; drop", {}).code, "PGRST205");
  EXPECT_EQ(refused("songs\"; drop", {}).status, 404);
}

TEST(RestQuery, MalformedFormsAreRefused) {
  // Each case uses a real column or a reserved key, so the refusal comes from the form (PGRST100)
  // and not from an unknown name (42703). The limit must be a plain number because it is written
  // into the statement's text.
  for (const auto& q : std::vector<QueryParams>{{{"title", "eq"}},
                                                {{"title", "like.x"}},
                                                {{"title", "is.maybe"}},
                                                {{"title", "in.a,b"}},
                                                {{"title", "not.eq"}},
                                                {{"limit", "-1"}},
                                                {{"limit", "1; select"}},
                                                {{"order", "title.sideways"}}}) {
    const auto e = refused("songs", q);
    EXPECT_EQ(e.code, "PGRST100") << q[0].first << "=" << q[0].second;
    EXPECT_EQ(e.status, 400);
  }
}

TEST(RestQuery, QueryStringsAreDecodedInOrder) {
  // A repeated key keeps both its values in place, and a key without "=" gets an empty value.
  EXPECT_EQ(parseQueryString("a=1&b=x%20y&a=2&flag"),
            (QueryParams{{"a", "1"}, {"b", "x y"}, {"a", "2"}, {"flag", ""}}));
  EXPECT_TRUE(parseQueryString("").empty());
}

TEST(RestQuery, ErrorsInTheBackendsForm) {
  // Empty details and hint are written as null, and the status is not part of the JSON.
  EXPECT_EQ((RestError{404, "PGRST205", "missing", "", ""}.json()),
            R"({"code":"PGRST205","details":null,"hint":null,"message":"missing"})");
}

TEST(RestQuery, WritesBindTheirRowsAndCheckEveryName) {
  auto insert = buildInsert(kSchema, "songs", {{"on_conflict", "id"}, {"select", "id"}},
                            parsePrefer("return=representation, resolution=merge-duplicates"),
                            nlohmann::json::parse(R"([{"id":"a","title":"x'); drop table songs; --"}])"));
  ASSERT_TRUE(std::holds_alternative<SqlStatement>(insert)) << std::get<RestError>(insert).json();
  const auto& s = std::get<SqlStatement>(insert);
  // The rows are bound together as one JSON parameter, whatever their number. The conflict column
  // id is left out of the update's set list, which leaves title alone.
  EXPECT_EQ(s.sql,
            "with w as (insert into public.\"songs\" as t (\"id\", \"title\") select \"id\", \"title\" from "
            "json_populate_recordset(null::public.\"songs\", $1::json) on conflict (\"id\") do update set "
            "\"title\" = excluded.\"title\" returning t.*) select coalesce(json_agg(r), '[]'::json)::text, count(*) "
            "from (select \"id\" from w) r");
  EXPECT_EQ(s.params.size(), 1u);

  // Without "on_conflict" the target falls back to id, and a single object is taken like an array
  // of one.
  auto ignore = buildInsert(kSchema, "songs", {}, parsePrefer("resolution=ignore-duplicates"),
                            nlohmann::json::parse(R"({"id":"a"})"));
  EXPECT_NE(std::get<SqlStatement>(ignore).sql.find("on conflict (\"id\") do nothing"), std::string::npos);
  // Upserts whose rows nobody asked to see answer with none (no JSON of the written rows).
  for (const char* resolution : {"resolution=ignore-duplicates", "resolution=merge-duplicates"}) {
    // No representation is asked for here, so the answer is a fixed empty array, while the count
    // still tells how many rows were written.
    auto minimal = buildInsert(kSchema, "songs", {}, parsePrefer(resolution),
                               nlohmann::json::parse(R"([{"id":"a","title":"x"}])"));
    EXPECT_TRUE(std::get<SqlStatement>(minimal).sql.ends_with(" returning 1) select '[]', count(*) from w"))
        << std::get<SqlStatement>(minimal).sql;
  }

  // The filter is numbered first, so the body becomes $2. The filter's column is qualified with t
  // because b, made from the same row type, has an id too.
  auto update = buildUpdate(kSchema, "songs", {{"id", "eq.a"}}, nlohmann::json::parse(R"({"title":"t"})"));
  EXPECT_EQ(std::get<SqlStatement>(update).sql,
            "with w as (update public.\"songs\" as t set \"title\" = b.\"title\" from json_populate_record("
            "null::public.\"songs\", $2::json) b where t.\"id\" = $1 returning t.*) select coalesce(json_agg(r), "
            "'[]'::json)::text, count(*) from (select * from w) r");

  struct Case {
    std::variant<SqlStatement, RestError> result;
    std::string code;
  };
  // An unknown column gives PGRST204 when it is a key of the body, but 42703 when the query names
  // it. Rows without any column are refused, alone or in an array. Inside this test the array
  // hides the helper function of the same name.
  const Case refused[] = {
      {buildInsert(kSchema, "songs", {}, {}, nlohmann::json::parse(R"({"id\"; drop":1})")), "PGRST204"},
      {buildInsert(kSchema, "songs", {}, {}, nlohmann::json::parse(R"([1])")), "PGRST102"},
      {buildInsert(kSchema, "songs", {}, {}, nlohmann::json::parse(R"({})")), "PGRST102"},
      {buildInsert(kSchema, "songs", {}, parsePrefer("return=representation"), nlohmann::json::parse(R"([{},{}])")),
       "PGRST102"},
      {buildInsert(kSchema, "songs", {{"on_conflict", "id);drop"}}, parsePrefer("resolution=merge-duplicates"),
                   nlohmann::json::parse(R"({"id":"a"})")),
       "42703"},
      {buildInsert(kSchema, "songs", {{"id", "eq.a"}}, {}, nlohmann::json::parse(R"({"id":"a"})")), "PGRST100"},
      {buildUpdate(kSchema, "songs", {}, nlohmann::json::parse(R"({})")), "PGRST102"},
      {buildUpdate(kSchema, "songs", {}, nlohmann::json::parse(R"({"nope":1})")), "PGRST204"},
      {buildDelete(kSchema, "nope", {}), "PGRST205"},
  };
  for (const auto& c : refused) {
    // The streamed std::get is evaluated only when the assertion fails, that is, when the variant
    // does hold a statement; otherwise it would throw.
    ASSERT_TRUE(std::holds_alternative<RestError>(c.result)) << std::get<SqlStatement>(c.result).sql;
    EXPECT_EQ(std::get<RestError>(c.result).code, c.code);
  }
}

TEST(RestQuery, CallsBindArgumentsWithTheCatalogsTypes) {
  // After the arguments come the number of defaults, returnsSet and returnsVoid. The three entries
  // cover a void function, one returning a set, and one returning a single value whose only
  // argument has a default.
  const Functions functions = {
      {"reorder", {{{"p_id", "text"}, {"p_ids", "text[]"}}, 0, false, true}},
      {"status", {{}, 0, true, false}},
      {"scheduled", {{{"transfers", "jsonb"}}, 1, false, false}},
  };
  auto call = buildCall(functions, "reorder", nlohmann::json::parse(R"({"p_id":"l1","p_ids":["a","b,\"c"]})"));
  ASSERT_TRUE(std::holds_alternative<SqlStatement>(call));
  const auto& s = std::get<SqlStatement>(call);
  // A void function has no value to show, so the first column is the fixed text null and the call
  // itself sits in the second. Each argument is passed by name and cast to its catalog type.
  EXPECT_EQ(s.sql, "select 'null', (select 1 from (select public.\"reorder\"(\"p_id\" => $1::text, \"p_ids\" => "
                   "$2::text[])) c)");
  EXPECT_EQ(s.params, (Params{"l1", R"({"a","b,\"c"})"}));
  // A null body counts as no arguments, whereas the array at the end of this test is refused with
  // PGRST102.
  EXPECT_EQ(std::get<SqlStatement>(buildCall(functions, "status", nullptr)).sql,
            "select coalesce(json_agg(r), '[]'::json)::text, count(*) from public.\"status\"() r");
  // An argument with a default may be left out; an unknown or a missing one finds no function.
  EXPECT_EQ(std::get<SqlStatement>(buildCall(functions, "scheduled", nlohmann::json::object())).sql,
            "select to_json(public.\"scheduled\"())::text, 1");
  // In turn: p_ids is missing and has no default, an argument is unknown, and the function itself
  // is unknown. All three give the same code.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"reorder", R"({"p_id":"l1"})"}, {"reorder", R"({"p_id":"l1","p_ids":[],"x\"); drop":1})"},
           {"nope", "{}"}}) {
    auto r = buildCall(functions, name, nlohmann::json::parse(args));
    ASSERT_TRUE(std::holds_alternative<RestError>(r)) << args;
    EXPECT_EQ(std::get<RestError>(r).code, "PGRST202");
  }
  EXPECT_EQ(std::get<RestError>(buildCall(functions, "status", nlohmann::json::array())).code, "PGRST102");
}

}  // namespace
}  // namespace qzv::backend
