// Tests of the gateway's reading of REST queries: the query forms the client sends for a table
// (select, column filters, order, limit) become one parameterised SQL statement.
#include "rest_query.h"

#include <gtest/gtest.h>

namespace qzv::backend {
namespace {

const Schema kSchema = {{"songs", {"id", "title", "owner_id", "sync_rev", "deleted_at"}}};

SqlStatement built(const QueryParams& q) {
  auto r = buildSelect(kSchema, "songs", q);
  if (auto* e = std::get_if<RestError>(&r)) ADD_FAILURE() << e->json();
  return std::get_if<SqlStatement>(&r) ? std::get<SqlStatement>(r) : SqlStatement{};
}

RestError refused(std::string_view table, const QueryParams& q) {
  auto r = buildSelect(kSchema, table, q);
  EXPECT_TRUE(std::holds_alternative<RestError>(r));
  return std::holds_alternative<RestError>(r) ? std::get<RestError>(r) : RestError{};
}

TEST(RestQuery, ThePullPageForm) {
  const auto s = built(parseQueryString(
      "select=*&owner_id=eq.u1&sync_rev=gt.41&order=sync_rev.asc.nullslast&limit=1000"));
  EXPECT_EQ(s.sql,
            "select coalesce(json_agg(r), '[]'::json)::text from (select * from public.\"songs\" where "
            "\"owner_id\" = $1 and \"sync_rev\" > $2 order by \"sync_rev\" asc nulls last limit 1000) r");
  EXPECT_EQ(s.params, (std::vector<std::string>{"u1", "41"}));
}

TEST(RestQuery, FiltersAndColumns) {
  const auto s = built({{"select", "id,title"},
                        {"id", "in.(a,\"b,c\",d\\\"e)"},
                        {"deleted_at", "is.null"},
                        {"title", "not.is.null"},
                        {"sync_rev", "neq.3"},
                        {"order", "title.desc,id"}});
  EXPECT_EQ(s.sql,
            "select coalesce(json_agg(r), '[]'::json)::text from (select \"id\", \"title\" from public.\"songs\" where "
            "\"id\" = any($1) and \"deleted_at\" is null and not (\"title\" is null) and \"sync_rev\" <> $2 "
            "order by \"title\" desc, \"id\") r");
  EXPECT_EQ(s.params[0], R"({"a","b,c","d\\\"e"})");
}

TEST(RestQuery, ClientTextNeverBecomesSql) {
  // Values are bound as they are; names are checked against the schema.
  const auto s = built({{"title", "eq.x'; drop table songs; --"}});
  EXPECT_EQ(s.params, (std::vector<std::string>{"x'; drop table songs; --"}));
  EXPECT_EQ(refused("songs", {{"select", "id,\"title\"; drop table songs"}}).code, "42703");
  EXPECT_EQ(refused("songs", {{"order", "title;drop"}}).code, "42703");
  EXPECT_EQ(refused("songs", {{"nope", "eq.1"}}).code, "42703");
  EXPECT_EQ(refused("songs\"; drop", {}).code, "PGRST205");
  EXPECT_EQ(refused("songs\"; drop", {}).status, 404);
}

TEST(RestQuery, MalformedFormsAreRefused) {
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
  EXPECT_EQ(parseQueryString("a=1&b=x%20y&a=2&flag"),
            (QueryParams{{"a", "1"}, {"b", "x y"}, {"a", "2"}, {"flag", ""}}));
  EXPECT_TRUE(parseQueryString("").empty());
}

TEST(RestQuery, ErrorsInTheBackendsForm) {
  EXPECT_EQ((RestError{404, "PGRST205", "missing", "", ""}.json()),
            R"({"code":"PGRST205","details":null,"hint":null,"message":"missing"})");
}

}  // namespace
}  // namespace qzv::backend
