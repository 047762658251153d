// The gateway's REST reads against the stand-in's database: each request runs under its token's
// account, so row-level security decides what it sees; bad tokens and bad queries are refused in
// the backend's error form and change nothing.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cluster.h"
#include "jwt.h"

namespace qzv::backend::testing {
namespace {

struct Response {
  int status = 0;
  nlohmann::json body;
};

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, public.sync_purges, auth.users cascade");
    admin.must("insert into auth.users (id, email) values ($1, 'alice@example.com'), ($2, 'bob@example.com')",
               {kAlice, kBob});
    session = soup_session_new_with_options("timeout", 10, nullptr);
  }
  void TearDown() override { g_object_unref(session); }

  static std::string tokenFor(const std::string& user) {
    return signJwt({{"sub", user}, {"role", "authenticated"}, {"exp", 4102444800}}, Cluster::jwtSecret);
  }

  Response get(const std::string& pathAndQuery, const std::string& token) {
    SoupMessage* msg = soup_message_new("GET", (Cluster::gatewayUrl + pathAndQuery).c_str());
    if (!token.empty())
      soup_message_headers_append(soup_message_get_request_headers(msg), "Authorization", ("Bearer " + token).c_str());
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read(session, msg, nullptr, &error);
    Response r;
    if (!bytes) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      g_object_unref(msg);
      return r;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    r.status = static_cast<int>(soup_message_get_status(msg));
    r.body = nlohmann::json::parse(std::string(data ? data : "", size), nullptr, false);
    g_bytes_unref(bytes);
    g_object_unref(msg);
    return r;
  }

  Db admin{"postgres"};
  Db db{"authenticator"};
  SoupSession* session = nullptr;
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
      {"/rest/v1/songs", "", 401, "PGRST301"},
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

}  // namespace
}  // namespace qzv::backend::testing
