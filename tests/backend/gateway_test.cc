// The gateway's REST reads against the stand-in's database: each request runs under its token's
// account, so row-level security decides what it sees; bad tokens and bad queries are refused in
// the backend's error form and change nothing.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>

#include "cluster.h"
#include "http.h"
#include "jwt.h"

namespace qzv::backend::testing {
namespace {

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, public.setlists, public.setlist_songs, public.bands, public.band_members, "
               "public.band_account_memberships, public.sync_purges, public.user_devices, auth.users cascade");
    admin.must("insert into auth.users (id, email) values ($1, 'alice@example.com'), ($2, 'bob@example.com')",
               {kAlice, kBob});
  }

  Response get(const std::string& pathAndQuery, const std::string& token) { return http.send("GET", pathAndQuery, token); }

  Db admin{"postgres"};
  Db db{"authenticator"};
  Http http;
};

TEST_F(Gateway, ReadsOnlyTheTokensOwnRows) {
  ASSERT_TRUE(db.as(kAlice, "insert into songs (id, title) values ('a1', 'First'), ('a2', 'Second')").ok);
  ASSERT_TRUE(db.as(kBob, "insert into songs (id, title) values ('b1', 'Bobs')").ok);

  const auto alice = get("/rest/v1/songs?select=id,title&order=id.desc&limit=10", tokenFor(kAlice));
  ASSERT_EQ(alice.status, 200);
  EXPECT_EQ(alice.body, nlohmann::json::parse(R"([{"id":"a2","title":"Second"},{"id":"a1","title":"First"}])"));

  // Even when asking for another account's rows by name.
  const auto bob = get("/rest/v1/songs?select=id&owner_id=eq." + kAlice, tokenFor(kBob));
  ASSERT_EQ(bob.status, 200);
  EXPECT_EQ(bob.body, nlohmann::json::array());

  const auto page = get("/rest/v1/songs?select=id&sync_rev=gt.0&id=in.(a1,b1)&order=sync_rev.asc.nullslast",
                        tokenFor(kAlice));
  EXPECT_EQ(page.body, nlohmann::json::parse(R"([{"id":"a1"}])"));
}

// The gateway writes a page's JSON itself: the same keys in the same order and the same values as
// the database's own json_agg of the rows, for text that needs escaping and for every other type.
TEST_F(Gateway, APagesJsonIsTheDatabasesOwnJsonOfItsRows) {
  const std::string tricky = "quote \" back \\ slash / tab \t line \n return \r \x01\x1f bell \b feed \f é 🎸 \u2028 </script>";
  admin.must("insert into songs (id, title, artist, album, chordpro_text, tempo, owner_id) values "
             "('t1', $1, '', null, repeat('x', 70000), 120, $2), ('t2', 'plain', 'a \"b\"', 'c', '', null, $2)",
             {tricky, kAlice});
  admin.must("insert into song_sticky_notes (id, song_id, owner_id, pos_dx, font_size, locked) values "
             "('n1', 't1', $1, 0.1, 1e-7, true), ('n2', 't2', $1, -3.25, 12.5, false)",
             {kAlice});
  const auto token = tokenFor(kAlice);
  for (const std::string& table : {std::string("songs"), std::string("song_sticky_notes")}) {
    const auto page = get("/rest/v1/" + table + "?select=*&order=id.asc&limit=10", token);
    ASSERT_EQ(page.status, 200) << page.text;
    const auto own = admin.must("select json_agg(r) from (select * from public." + table + " order by id) r");
    EXPECT_EQ(nlohmann::ordered_json::parse(page.text), nlohmann::ordered_json::parse(own.rows.at(0).at(0))) << table;
  }
  // Columns asked for by name come in the order asked.
  const auto named = get("/rest/v1/songs?select=title,id,updated_at&id=eq.t1", token);
  const auto own = admin.must("select json_agg(r) from (select title, id, updated_at from public.songs where id = 't1') r");
  EXPECT_EQ(nlohmann::ordered_json::parse(named.text), nlohmann::ordered_json::parse(own.rows.at(0).at(0)));
}

// "Prefer: count=exact" gives the rows the filters select in all, beside the page's place.
TEST_F(Gateway, AnExactCountGivesTheRowsOfAllPages) {
  ASSERT_TRUE(db.as(kAlice, "insert into songs (id, title) values ('c1', 'A'), ('c2', 'B'), ('c3', 'C')").ok);
  ASSERT_TRUE(db.as(kBob, "insert into songs (id, title) values ('c4', 'Bobs')").ok);
  const auto page = http.send("GET", "/rest/v1/songs?select=id&order=id.asc&limit=2", tokenFor(kAlice), {},
                              {{"Prefer", "count=exact"}});
  ASSERT_EQ(page.status, 200) << page.body.dump();
  EXPECT_EQ(page.body, nlohmann::json::parse(R"([{"id":"c1"},{"id":"c2"}])"));
  EXPECT_EQ(page.headers.at("Content-Range"), "0-1/3");
  EXPECT_EQ(get("/rest/v1/songs?select=id&limit=1", tokenFor(kAlice)).headers.at("Content-Range"), "0-0/*");
}

// Each shape of request is prepared once on the gateway's connection and run again with the next
// request's values and claims: a plan made under one account never shows another account's rows, a
// refused request leaves its shape usable, and shapes pushed out of the bounded set run again.
TEST_F(Gateway, PreparedShapesRunUnderEachRequestsOwnAccount) {
  ASSERT_TRUE(db.as(kAlice, "insert into songs (id, title) values ('a1', 'First')").ok);
  ASSERT_TRUE(db.as(kBob, "insert into songs (id, title) values ('b1', 'Bobs')").ok);
  const auto alice = tokenFor(kAlice);
  const auto bob = tokenFor(kBob);
  const auto onlyA1 = nlohmann::json::parse(R"([{"id":"a1"}])");
  const auto onlyB1 = nlohmann::json::parse(R"([{"id":"b1"}])");
  for (int round = 0; round < 8; ++round) {  // past the database's switch to a generic plan
    EXPECT_EQ(get("/rest/v1/songs?select=id&limit=1", round % 2 ? bob : alice).body, round % 2 ? onlyB1 : onlyA1);
    // The publishable key's role may not read the table at all.
    EXPECT_EQ(get("/rest/v1/songs?select=id&limit=1", "").body["code"], "42501");
  }
  // A refusal, then the same shape with a row of its own.
  const std::string theirs = R"({"id":"x1","title":"Theirs","owner_id":")" + kBob + R"("})";
  auto r = http.send("POST", "/rest/v1/songs", alice, theirs);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body["code"], "42501");
  r = http.send("POST", "/rest/v1/songs", alice, R"({"id":"a2","title":"Mine","owner_id":")" + kAlice + R"("})");
  EXPECT_EQ(r.status, 201) << r.text;
  // More shapes than are kept (each limit is a statement of its own), then the first ones again.
  for (int limit = 1; limit <= 300; ++limit)
    ASSERT_EQ(get("/rest/v1/songs?select=id&id=eq.a1&limit=" + std::to_string(limit), alice).body, onlyA1) << limit;
  EXPECT_EQ(get("/rest/v1/songs?select=id&id=eq.a1&limit=1", alice).body, onlyA1);
  EXPECT_EQ(get("/rest/v1/songs?select=id&limit=1", bob).body, onlyB1);
}

TEST_F(Gateway, RefusesInTheBackendsErrorForm) {
  ASSERT_TRUE(db.as(kAlice, "insert into songs (id, title) values ('a1', 'First')").ok);
  struct Case {
    std::string path, token;
    int status;
    std::string code;
  };
  const std::string forged =
      signJwt({{"sub", kAlice}, {"role", "authenticated"}}, "not-the-secret-not-the-secret-not-the-secret");
  const std::string expired = signJwt({{"sub", kAlice}, {"role", "authenticated"}, {"exp", 1}}, Cluster::jwtSecret);
  const std::string superuser = signJwt({{"sub", kAlice}, {"role", "postgres"}}, Cluster::jwtSecret);
  const Case cases[] = {
      {"/rest/v1/songs", "not-a-token", 401, "PGRST301"},
      {"/rest/v1/songs", forged, 401, "PGRST301"},
      {"/rest/v1/songs", expired, 401, "PGRST301"},
      {"/rest/v1/songs", superuser, 401, "PGRST301"},
      {"/rest/v1/no_such_table", tokenFor(kAlice), 404, "PGRST205"},
      {"/rest/v1/songs?select=id,nope", tokenFor(kAlice), 400, "42703"},
      {"/rest/v1/songs?title=like.x", tokenFor(kAlice), 400, "PGRST100"},
      {"/rest/v1/songs?sync_rev=gt.notanumber", tokenFor(kAlice), 400, "22P02"},
      {"/rest/v1/songs?title=eq.x%27%3B%20delete%20from%20songs%3B--", tokenFor(kAlice), 200, ""},
  };
  for (const auto& c : cases) {
    const auto r = get(c.path, c.token);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (!c.code.empty()) {
      EXPECT_EQ(r.body.value("code", ""), c.code) << c.path;
      EXPECT_TRUE(r.body.contains("message") && r.body.contains("details") && r.body.contains("hint")) << c.path;
    }
  }
  EXPECT_EQ(admin.must("select count(*) from songs").rows[0][0], "1");
}

// A body nested past what any row holds is refused as invalid JSON before anything copies or writes
// it, with no more than the publishable key, and the gateway goes on serving.
TEST_F(Gateway, RefusesDeeplyNestedBodies) {
  std::string row = R"({"id":"d1","title":)";
  for (int i = 0; i < 100000; ++i) row += "[";
  row += std::string(100000, ']') + "}";
  for (const std::string& body : {row, "[" + row + "]"}) {
    for (const std::string& token : {std::string(), tokenFor(kAlice)}) {
      const auto r = http.send("POST", "/rest/v1/songs", token, body);
      EXPECT_EQ(r.status, 400) << r.text.substr(0, 200);
      EXPECT_EQ(r.body.value("code", ""), "PGRST102");
    }
  }
  EXPECT_EQ(get("/rest/v1/songs?select=id", tokenFor(kAlice)).status, 200);
  EXPECT_EQ(admin.must("select count(*) from songs").rows[0][0], "0");
}

// An empty array inserts nothing and is answered as the hosted service answers it.
TEST_F(Gateway, AnEmptyBulkInsertWritesNothing) {
  const auto alice = tokenFor(kAlice);
  auto r = http.send("POST", "/rest/v1/songs?select=id", alice, "[]", {{"Prefer", "return=representation"}});
  EXPECT_EQ(r.status, 201) << r.text;
  EXPECT_EQ(r.body, nlohmann::json::array());
  r = http.send("POST", "/rest/v1/songs", alice, "[]", {{"Prefer", "resolution=merge-duplicates"}});
  EXPECT_EQ(r.status, 201) << r.text;
  EXPECT_EQ(admin.must("select count(*) from songs").rows[0][0], "0");
}

// Rows that name no column are refused with the reason, on every table and under any key, and
// nothing is written.
TEST_F(Gateway, RowsWithoutColumnsAreRefusedWithTheReason) {
  const auto tables = admin.must("select table_name from information_schema.tables where table_schema = 'public' "
                                 "and table_type = 'BASE TABLE' order by 1");
  ASSERT_FALSE(tables.rows.empty());
  for (const auto& table : tables.rows) {
    for (const std::string body : {"{}", "[{}]", "[{},{}]"}) {
      for (const auto& token : {std::string(), tokenFor(kAlice)}) {
        const auto r = http.send("POST", "/rest/v1/" + table[0], token, body, {{"Prefer", "return=representation"}});
        EXPECT_EQ(r.status, 400) << table[0] << " " << body << " " << r.text;
        EXPECT_EQ(r.body.value("code", ""), "PGRST102") << table[0] << " " << body;
        EXPECT_NE(r.body.value("details", "").find("at least one column"), std::string::npos) << r.text;
      }
    }
  }
  EXPECT_EQ(admin.must("select count(*) from songs").rows[0][0], "0");
  EXPECT_EQ(get("/rest/v1/songs?select=id", tokenFor(kAlice)).status, 200);
}

TEST_F(Gateway, WritesUpsertsAndTheirRefusals) {
  const auto alice = tokenFor(kAlice);
  const std::map<std::string, std::string> merge = {{"Prefer", "return=representation,resolution=merge-duplicates"}};
  auto r = http.send("POST", "/rest/v1/songs?select=id,title,owner_id", alice,
                     R"([{"id":"s1","title":"One"},{"id":"s2","title":"Two"}])", merge);
  ASSERT_EQ(r.status, 201) << r.text;
  EXPECT_EQ(r.body, nlohmann::json::parse(R"([{"id":"s1","title":"One","owner_id":")" + kAlice +
                                          R"("},{"id":"s2","title":"Two","owner_id":")" + kAlice + R"("}])"));
  // merge-duplicates updates the row in place; ignore-duplicates leaves it.
  r = http.send("POST", "/rest/v1/songs?select=title", alice, R"({"id":"s1","title":"Uno"})", merge);
  EXPECT_EQ(r.body, nlohmann::json::parse(R"([{"title":"Uno"}])"));
  r = http.send("POST", "/rest/v1/songs", alice, R"({"id":"s1","title":"Ignored"})",
                {{"Prefer", "resolution=ignore-duplicates"}});
  EXPECT_EQ(r.status, 201);
  EXPECT_TRUE(r.text.empty());
  // A plain insert of an existing id is a conflict with the key's name.
  r = http.send("POST", "/rest/v1/songs", alice, R"({"id":"s1","title":"Again"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["code"], "23505");
  EXPECT_NE(r.body["message"].get<std::string>().find("songs_pkey"), std::string::npos);

  r = http.send("PATCH", "/rest/v1/songs?id=eq.s2", alice, R"({"title":"Dos"})",
                {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["title"], "Dos");
  EXPECT_TRUE(r.body.is_object());
  EXPECT_EQ(get("/rest/v1/songs?id=eq.nope", alice).body, nlohmann::json::array());
  r = http.send("GET", "/rest/v1/songs?id=eq.nope", alice, "", {{"Accept", "application/vnd.pgrst.object+json"}});
  EXPECT_EQ(r.status, 406);
  EXPECT_EQ(r.body["code"], "PGRST116");

  // Refusals change nothing.
  struct Case {
    std::string method, path, token, body;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"POST", "/rest/v1/songs", alice, R"({"id":"x1","title":"Theirs","owner_id":")" + kBob + R"("})", 403, "42501"},
      {"POST", "/rest/v1/songs", alice, R"({"id":"x2","title":"t","no_such_column":1})", 400, "PGRST204"},
      {"POST", "/rest/v1/songs", alice, R"({"id":"x3",)", 400, "PGRST102"},
      {"POST", "/rest/v1/songs", alice, R"(42)", 400, "PGRST102"},
      {"POST", "/rest/v1/songs", alice, R"({"id":"x4"})", 400, "23502"},
      {"POST", "/rest/v1/songs?on_conflict=nope", alice, R"({"id":"x5","title":"t"})", 400, "42703"},
      {"POST", "/rest/v1/songs", "", R"({"id":"x6","title":"t"})", 401, "42501"},
      {"PATCH", "/rest/v1/songs?id=eq.s1", alice, R"({"owner_id":")" + kBob + R"("})", 403, "42501"},
      {"PATCH", "/rest/v1/songs?id=eq.s1", alice, R"([1])", 400, "PGRST102"},
      {"PATCH", "/rest/v1/songs?id=like.s1", alice, R"({"title":"t"})", 400, "PGRST100"},
      {"PUT", "/rest/v1/songs", alice, R"({"title":"t"})", 405, "PGRST117"},
  };
  for (const auto& c : cases) {
    r = http.send(c.method, c.path, c.token, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << " " << r.text;
    EXPECT_EQ(r.body.value("code", ""), c.code) << c.body;
  }
  // Bob cannot change or delete Alice's rows: nothing matches for him.
  r = http.send("PATCH", "/rest/v1/songs?id=eq.s1", tokenFor(kBob), R"({"title":"Bobs"})",
                {{"Prefer", "return=representation"}});
  EXPECT_EQ(r.body, nlohmann::json::array());
  EXPECT_EQ(http.send("DELETE", "/rest/v1/songs?id=eq.s1", tokenFor(kBob)).status, 204);
  EXPECT_EQ(admin.must("select string_agg(id || '=' || title, ',' order by id) from songs").rows[0][0], "s1=Uno,s2=Dos");

  // A delete for good leaves a purge marker that the owner reads.
  EXPECT_EQ(http.send("DELETE", "/rest/v1/songs?id=eq.s1", alice).status, 204);
  r = get("/rest/v1/sync_purges?select=table_name,record_id", alice);
  EXPECT_EQ(r.body, nlohmann::json::parse(R"([{"table_name":"songs","record_id":"s1"}])"));
}

TEST_F(Gateway, RemoteProcedures) {
  const auto alice = tokenFor(kAlice);
  ASSERT_TRUE(db.as(kAlice, "insert into songs (id, title, artist) values ('s1', 'One', 'A')").ok);
  auto lww = [&](const std::string& fields, const std::string& at) {
    return http.send("POST", "/rest/v1/rpc/apply_field_lww", alice,
                     R"({"p_table":"songs","p_row_id":"s1","p_fields":)" + fields + R"(,"p_updated_at":")" + at +
                         R"(","p_owner_id":")" + kAlice + R"("})");
  };
  // Field by field, the later change wins whatever order the calls come in.
  EXPECT_EQ(lww(R"({"title":"Late"})", "2030-01-02T00:00:00Z").status, 200);
  EXPECT_EQ(lww(R"({"title":"Early","artist":"B"})", "2030-01-01T00:00:00Z").status, 200);
  EXPECT_EQ(admin.must("select title, artist from songs").rows[0], (std::vector<std::string>{"Late", "B"}));
  // A row the account cannot see is created, so a missing required column fails as the client expects.
  auto r = http.send("POST", "/rest/v1/rpc/apply_field_lww", alice,
                     R"({"p_table":"songs","p_row_id":"s9","p_fields":{"artist":"X"},"p_updated_at":"2030-01-01T00:00:00Z"})");
  EXPECT_EQ(r.body.value("code", ""), "23502");
  EXPECT_EQ(lww(R"({"nope":1})", "2030-01-01T00:00:00Z").body.value("code", ""), "42703");
  EXPECT_EQ(http.send("POST", "/rest/v1/rpc/no_such_function", alice, "{}").body.value("code", ""), "PGRST202");
  EXPECT_EQ(http.send("POST", "/rest/v1/rpc/apply_field_lww", alice, R"({"p_bogus":1})").status, 404);
  EXPECT_EQ(http.send("POST", "/rest/v1/rpc/apply_field_lww", "", R"({"p_table":"songs","p_row_id":"s1",
      "p_fields":{},"p_updated_at":"2030-01-01T00:00:00Z"})").status, 401);

  // Reorder: positions 0..n-1 in the order given, never colliding on the way.
  ASSERT_TRUE(db.as(kAlice, "insert into setlists (id, title) values ('l1', 'Gig')").ok);
  ASSERT_TRUE(db.as(kAlice, "insert into setlist_songs (id, setlist_id, song_id, position) values "
                            "('e1', 'l1', 's1', 0), ('e2', 'l1', 's1', 1), ('e3', 'l1', 's1', 2)").ok);
  r = http.send("POST", "/rest/v1/rpc/reorder_setlist_songs", alice,
                R"({"p_setlist_id":"l1","p_ordered_ids":["e3","e1","e2"]})");
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(admin.must("select string_agg(id, ',' order by position) from setlist_songs").rows[0][0], "e3,e1,e2");

  // Account deletion: scheduled, reported, restored.
  EXPECT_EQ(http.send("POST", "/rest/v1/rpc/account_deletion_status", alice).body, nlohmann::json::array());
  r = http.send("POST", "/rest/v1/rpc/request_account_deletion", alice, R"({"transfers":{}})");
  ASSERT_EQ(r.status, 200) << r.text;
  ASSERT_TRUE(r.body.is_string());
  r = http.send("POST", "/rest/v1/rpc/account_deletion_status", alice);
  ASSERT_EQ(r.body.size(), 1u);
  EXPECT_FALSE(r.body[0]["deleted_at"].is_null());
  EXPECT_EQ(http.send("POST", "/rest/v1/rpc/restore_account", alice).status, 200);
  EXPECT_EQ(http.send("POST", "/rest/v1/rpc/account_deletion_status", alice).body, nlohmann::json::array());

  // A band with another active member needs a new owner before the account goes.
  ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'Band')").ok);
  admin.must("insert into band_account_memberships (id, band_id, user_id, role, owner_id) values "
             "('m1', 'b1', $1, 'member', $2)",
             {kBob, kAlice});
  r = http.send("POST", "/rest/v1/rpc/bands_needing_transfer", alice);
  EXPECT_EQ(r.body, nlohmann::json::parse(R"([{"band_id":"b1","band_name":"Band","default_new_owner":")" + kBob +
                                          R"(","candidate_count":1}])"));
  r = http.send("POST", "/rest/v1/rpc/request_account_deletion", alice, R"({"transfers":{"b1":")" + kBob + R"("}})");
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(admin.must("select owner_id from bands").rows[0][0], kBob);
}

// The backends the client must survive, each switched on for one case and back off after it.
// The gateway reloads its schema when the database announces a change, which reaches it a moment
// after the change commits: a probe request (answered 200 only by the full schema) is repeated,
// a bounded number of times, until the gateway shows the expected schema.
// A probe that the database refuses before the gateway has reloaded (a dropped table) names the
// code that only the reloaded gateway answers.
class SchemaVariant {
 public:
  SchemaVariant(Db& admin, Http& http, std::string name, std::string probe, std::string reducedCode = {})
      : admin_(admin), http_(http), name_(std::move(name)), probe_(std::move(probe)),
        reducedCode_(std::move(reducedCode)) {
    apply(name_ + ".sql", false);
  }
  ~SchemaVariant() { apply(name_ + ".undo.sql", true); }

 private:
  void apply(const std::string& file, bool full) {
    std::ifstream in(std::string(QZV_BACKEND_DIR) + "/variants/" + file);
    std::stringstream sql;
    sql << in.rdbuf();
    admin_.script(sql.str());
    if (probe_.empty()) return;
    for (int i = 0; i < 200; ++i) {
      const auto answer = http_.send("GET", probe_, tokenFor(kAlice));
      if (full ? answer.status == 200
               : answer.status != 200 && (reducedCode_.empty() ||
                                          (answer.body.is_object() && answer.body.value("code", "") == reducedCode_)))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the gateway did not reload its schema after " << file;
  }
  Db& admin_;
  Http& http_;
  std::string name_;
  std::string probe_;
  std::string reducedCode_;
};

TEST_F(Gateway, SchemaVariantsGiveTheCodesTheClientMatches) {
  const auto alice = tokenFor(kAlice);
  ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'Band')").ok);
  {
    SchemaVariant v(admin, http, "no_band_archived_at", "/rest/v1/bands?select=archived_at&limit=0");
    const auto r = http.send("POST", "/rest/v1/rpc/apply_field_lww", alice,
                             R"({"p_table":"bands","p_row_id":"b1","p_fields":{"archived_at":null},)"
                             R"("p_updated_at":"2030-01-01T00:00:00Z"})");
    EXPECT_EQ(r.body.value("code", ""), "42703");
    EXPECT_NE(r.body.value("message", "").find("archived_at"), std::string::npos);
    EXPECT_EQ(http.send("POST", "/rest/v1/bands", alice, R"({"id":"b2","name":"n","archived_at":null})")
                  .body.value("code", ""),
              "PGRST204");
  }
  {
    SchemaVariant v(admin, http, "no_device_wrap_support", "/rest/v1/user_devices?select=e2ee_wrap_support&limit=0");
    const auto r = http.send("POST", "/rest/v1/user_devices?on_conflict=user_id,device_id", alice,
                             R"({"device_id":"d1","e2ee_wrap_support":1})", {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_EQ(r.body.value("code", ""), "PGRST204");
  }
  {
    SchemaVariant v(admin, http, "no_sync_purges", "/rest/v1/sync_purges?select=record_id&limit=0", "PGRST205");
    EXPECT_EQ(get("/rest/v1/sync_purges?select=record_id", alice).body.value("code", ""), "PGRST205");
    EXPECT_EQ(http.send("DELETE", "/rest/v1/bands?id=eq.b1", alice).status, 204);
  }
  {
    // The gateway keeps no constraints: nothing to reload.
    SchemaVariant v(admin, http, "no_band_member_unique", "");
    const auto r = http.send("POST", "/rest/v1/band_members?on_conflict=band_id,user_id", alice,
                             R"({"id":"m1","band_id":"b1","user_id":")" + kAlice + R"("})",
                             {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_EQ(r.body.value("code", ""), "42P10");
  }
  // Back to the full schema: the same requests succeed.
  EXPECT_EQ(http.send("POST", "/rest/v1/user_devices?on_conflict=user_id,device_id", alice,
                      R"({"device_id":"d1","e2ee_wrap_support":1})", {{"Prefer", "resolution=merge-duplicates"}})
                .status,
            201);
  // The delete made while the table was missing left no marker behind.
  EXPECT_EQ(get("/rest/v1/sync_purges?select=record_id", alice).body, nlohmann::json::array());
}

TEST_F(Gateway, ArmedFaults) {
  const auto alice = tokenFor(kAlice);
  auto arm = [&](const std::string& spec) { ASSERT_EQ(http.send("POST", "/_faults", "", spec).status, 204); };
  arm(R"({"path":"/rest/v1/songs","kind":"status","status":503,"count":2})");
  EXPECT_EQ(get("/rest/v1/songs", alice).status, 503);
  EXPECT_EQ(get("/rest/v1/songs", alice).status, 503);
  EXPECT_EQ(get("/rest/v1/songs", alice).status, 200);
  arm(R"({"path":"/rest/v1/songs","kind":"drop"})");
  // On a fresh connection: libsoup resends a request once when a reused connection closes.
  Http fresh;
  const auto dropped = fresh.send("GET", "/rest/v1/songs", alice);
  EXPECT_EQ(dropped.status, 0);
  EXPECT_FALSE(dropped.text.empty());
  EXPECT_EQ(http.send("POST", "/_faults", "", R"({"path":"/","kind":"explode"})").status, 400);
}

// Connections that clients close are given up: the gateway keeps no socket of them (libsoup 3.2
// left each in CLOSE-WAIT, one descriptor lost per connection).
TEST_F(Gateway, ClosedConnectionsAreReleased) {
  std::string pid;
  std::ifstream(Cluster::folder() + "/gateway.pid") >> pid;
  ASSERT_FALSE(pid.empty());
  auto sockets = [&] {
    int n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/" + pid + "/fd")) {
      std::error_code ec;
      n += fs::read_symlink(fd.path(), ec).string().starts_with("socket:");
    }
    return n;
  };
  const auto alice = tokenFor(kAlice);
  EXPECT_EQ(get("/rest/v1/songs", alice).status, 200);
  const int before = sockets();
  for (int i = 0; i < 20; ++i) {
    Http once;  // its connection closes with it
    EXPECT_EQ(once.send("GET", "/rest/v1/songs", alice).status, 200);
  }
  int after = sockets();
  for (int wait = 0; wait < 40 && after > before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = sockets();
  }
  EXPECT_LE(after, before);
}

}  // namespace
}  // namespace qzv::backend::testing
