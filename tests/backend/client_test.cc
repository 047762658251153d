// Our backend client against the stand-in: auth with PKCE and the persisted session, REST
// queries and writes, remote procedures, errors in the forms the account and sync code match,
// the bootstrap's single flight, session validation and the HTTP time-outs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cloud/auth_error.h"
#include "cloud/backend_errors.h"
#include "cloud/supabase_bootstrap.h"
#include "cluster.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "http.h"

namespace qzv::backend::testing {
namespace {

using cloud::BackendClient;
using nlohmann::json;

template <class T>
std::exception_ptr failureOf(core::Task<T> task) {
  try {
    core::runUntilComplete(std::move(task));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, auth.users, auth.mail_sink cascade");
    char pattern[] = "/tmp/qzv-client-prefs-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
    prefs = core::PreferenceStore::open(folder / "prefs.json");
    setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = prefs;
    setup->bodyStallTimeout = std::chrono::milliseconds(500);
    core::Container::global().override(setup);
  }
  void TearDown() override {
    core::drainMainLoop();
    std::filesystem::remove_all(folder);
  }

  // An account confirmed through its mail, signed in through the client.
  std::shared_ptr<BackendClient> signedInClient(const std::string& email, const std::string& password) {
    auto client = core::runUntilComplete(cloud::supabaseBootstrap().ensure());
    core::runUntilComplete(client->auth().signUp(email, password, "tamberlokorvel://auth-callback"));
    const auto link = admin.must("select link from auth.mail_sink order by id desc limit 1").rows.at(0).at(0);
    const auto location = http.send("GET", link.substr(Cluster::gatewayUrl.size())).headers["Location"];
    const auto code = location.substr(location.find("code=") + 5);
    core::runUntilComplete(client->auth().exchangeCodeForSession(code));
    return client;
  }

  Db admin{"postgres"};
  Http http;
  std::filesystem::path folder;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<cloud::BackendSetup> setup;
};

TEST_F(Client, AuthSessionIsPersistedRefreshedAndAnnounced) {
  std::vector<std::optional<cloud::AuthUser>> users;
  auto& current = cloud::currentUserProvider();
  auto watch = current.watch([&](const std::optional<cloud::AuthUser>& u) { users.push_back(u); });
  EXPECT_FALSE(cloud::authSettledProvider().state());

  auto client = signedInClient("eve@example.com", "Secret-1a");
  const auto key = cloud::authStorageKey(Cluster::gatewayUrl);
  EXPECT_EQ(key, "sb-127-auth-token");
  const auto first = client->auth().currentSession();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->user.email, "eve@example.com");
  EXPECT_TRUE(prefs->read<std::string>(key).has_value());
  EXPECT_FALSE(prefs->read<std::string>(key + "-code-verifier").has_value());  // used once
  EXPECT_TRUE(cloud::authSettledProvider().state());

  const auto refreshed = core::runUntilComplete(client->auth().refreshSession());
  EXPECT_NE(refreshed.refreshToken, first->refreshToken);
  EXPECT_EQ(json::parse(*prefs->read<std::string>(key))["refresh_token"], refreshed.refreshToken);

  core::runUntilComplete(client->auth().signOut());
  EXPECT_FALSE(client->auth().currentSession());
  EXPECT_FALSE(prefs->read<std::string>(key).has_value());
  // The old refresh token died with the session.
  EXPECT_EQ(http.send("POST", "/auth/v1/token?grant_type=refresh_token", "",
                      json{{"refresh_token", refreshed.refreshToken}}.dump())
                .body["error_code"],
            "refresh_token_not_found");
  ASSERT_GE(users.size(), 2u);
  EXPECT_EQ(users.front()->email, "eve@example.com");
  EXPECT_FALSE(users.back().has_value());
  watch.disconnect();

  // Errors reach the account code in the forms its classification reads.
  const auto wrong = failureOf(client->auth().signInWithPassword("eve@example.com", "nope-nope"));
  EXPECT_EQ(cloud::mapAuthError(wrong), cloud::AuthErrorKind::wrongCredentials);
  const auto exists = failureOf(client->auth().signUp("eve@example.com", "Secret-1a"));
  EXPECT_EQ(cloud::mapAuthError(exists), cloud::AuthErrorKind::emailExists);
}

TEST_F(Client, RestQueriesWritesAndProcedures) {
  auto client = signedInClient("fay@example.com", "Secret-1a");
  const auto me = client->auth().currentUser()->id;
  auto written = core::runUntilComplete(
      client->from("songs")
          .upsert(json::array({{{"id", "s1"}, {"title", "One"}}, {{"id", "s \"2\", (odd)"}, {"title", "Two"}}}))
          .select("id,title")
          .execute());
  EXPECT_EQ(written.size(), 2u);
  auto rows = core::runUntilComplete(client->from("songs")
                                         .select("id,title,owner_id")
                                         .in("id", {"s1", "s \"2\", (odd)"})
                                         .gt("sync_rev", "0")
                                         .is("deleted_at", "null")
                                         .order("title", false, true)
                                         .limit(10)
                                         .execute());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["title"], "Two");
  EXPECT_EQ(rows[1]["owner_id"], me);

  core::runUntilComplete(client->from("songs").update({{"title", "Uno"}}).eq("id", "s1").execute());
  const auto one = core::runUntilComplete(client->from("songs").select("title").eq("id", "s1").single().execute());
  EXPECT_EQ(one, json({{"title", "Uno"}}));

  core::runUntilComplete(client->rpc("apply_field_lww", {{"p_table", "songs"},
                                                          {"p_row_id", "s1"},
                                                          {"p_fields", {{"artist", "Someone"}}},
                                                          {"p_updated_at", "2030-01-01T00:00:00Z"},
                                                          {"p_owner_id", me}}));
  EXPECT_EQ(admin.must("select artist from songs where id = 's1'").rows[0][0], "Someone");
  EXPECT_EQ(core::runUntilComplete(client->rpc("account_deletion_status")), json::array());

  // Refusals carry the backend's code.
  auto refusal = [](std::exception_ptr e) -> std::string {
    try {
      std::rethrow_exception(e);
    } catch (const cloud::PostgrestException& p) {
      return p.code();
    } catch (...) {
      return "other";
    }
  };
  EXPECT_EQ(refusal(failureOf(client->from("songs")
                                  .insert({{"id", "x"}, {"title", "t"}, {"owner_id", kBob}})
                                  .execute())),
            "42501");
  EXPECT_EQ(refusal(failureOf(client->from("songs").insert({{"id", "x"}, {"nope", 1}}).execute())), "PGRST204");
  EXPECT_EQ(refusal(failureOf(client->from("no_table").select().execute())), "PGRST205");
  EXPECT_EQ(refusal(failureOf(client->from("songs").select().eq("id", "none").single().execute())), "PGRST116");
}

TEST_F(Client, EnsureIsSingleFlight) {
  EXPECT_THROW(
      {
        try {
          cloud::supabaseBootstrap().requireClient();
        } catch (const core::StateError& e) {
          EXPECT_STREQ(e.what(), "Bad state: Supabase is not initialized. Call SupabaseBootstrap.ensure() first.");
          throw;
        }
      },
      core::StateError);
  auto both = [](std::shared_ptr<BackendClient>& a, std::shared_ptr<BackendClient>& b) -> core::Task<void> {
    core::Completer<void> second;
    core::spawn([](std::shared_ptr<BackendClient>& out, core::Completer<void> done) -> core::Task<void> {
      out = co_await cloud::supabaseBootstrap().ensure(true);
      done.complete();
    }(b, second));
    a = co_await cloud::supabaseBootstrap().ensure();
    co_await second.future();
  };
  std::shared_ptr<BackendClient> a, b;
  core::runUntilComplete(both(a, b));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cloud::supabaseBootstrap().requireClient(), a);
  EXPECT_EQ(cloud::requireHomeBackendClient(), a);
  EXPECT_TRUE(cloud::backendReadyProvider().state());
}

TEST_F(Client, AFailedInitialisationIsSharedAndStartsOverNextTime) {
  setup->config.reset();
  setup->preferences = nullptr;
  ::setenv("QZV_BACKEND_URL", "", 1);
  ::setenv("QZV_BACKEND_PUBLISHABLE_KEY", "", 1);
  std::exception_ptr first, second;
  auto both = [&]() -> core::Task<void> {
    core::Completer<void> other;
    core::spawn([](std::exception_ptr& out, core::Completer<void> done) -> core::Task<void> {
      try {
        co_await cloud::supabaseBootstrap().ensure();
      } catch (...) {
        out = std::current_exception();
      }
      done.complete();
    }(second, other));
    try {
      co_await cloud::supabaseBootstrap().ensure();
    } catch (...) {
      first = std::current_exception();
    }
    co_await other.future();
  };
  core::runUntilComplete(both());
  ::unsetenv("QZV_BACKEND_URL");
  ::unsetenv("QZV_BACKEND_PUBLISHABLE_KEY");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(core::errorText(first), core::errorText(second));
  EXPECT_FALSE(cloud::supabaseBootstrap().initialized());
  setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
  setup->preferences = prefs;
  EXPECT_TRUE(core::runUntilComplete(cloud::supabaseBootstrap().ensure()));
}

TEST_F(Client, StoredSessionValidation) {
  // Sign in once, then start a "new process" on the same preferences.
  {
    core::ScopedContainer first;
    core::Container::global().override(setup);
    signedInClient("gus@example.com", "Secret-1a");
  }
  const auto key = cloud::authStorageKey(Cluster::gatewayUrl);
  const auto stored = prefs->read<std::string>(key);
  ASSERT_TRUE(stored);

  // A failure to reach the service keeps the session as it was.
  ASSERT_EQ(http.send("POST", "/_faults", "", R"({"path":"/auth/v1/token","kind":"drop"})").status, 204);
  {
    core::ScopedContainer run;
    core::Container::global().override(setup);
    auto client = core::runUntilComplete(cloud::supabaseBootstrap().ensure(true));
    EXPECT_TRUE(client->auth().currentSession());
    EXPECT_EQ(prefs->read<std::string>(key), stored);
  }
  // A server failure too.
  ASSERT_EQ(http.send("POST", "/_faults", "", R"({"path":"/auth/v1/token","kind":"status","status":503})").status,
            204);
  {
    core::ScopedContainer run;
    core::Container::global().override(setup);
    auto client = core::runUntilComplete(cloud::supabaseBootstrap().ensure(true));
    EXPECT_EQ(prefs->read<std::string>(key), stored);
  }
  // A session the service no longer knows is cleared with the data key.
  admin.must("delete from auth.sessions");
  {
    core::ScopedContainer run;
    core::Container::global().override(setup);
    int cleared = 0;
    auto keys = std::make_shared<cloud::StoredDataKeyClearing>();
    keys->clearers.push_back([&cleared]() -> core::Task<void> {
      ++cleared;
      co_return;
    });
    core::Container::global().override(keys);
    auto client = core::runUntilComplete(cloud::supabaseBootstrap().ensure(true));
    EXPECT_FALSE(client->auth().currentSession());
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(prefs->read<std::string>(key));
  }
}

TEST_F(Client, PendingLocalSignOutIsAppliedOnce) {
  {
    core::ScopedContainer first;
    core::Container::global().override(setup);
    signedInClient("hal@example.com", "Secret-1a");
  }
  core::runUntilComplete(prefs->setBool(cloud::SupabaseBootstrap::kPendingLocalSignOutKey, true));
  auto client = core::runUntilComplete(cloud::supabaseBootstrap().ensure());
  EXPECT_FALSE(client->auth().currentSession());
  EXPECT_FALSE(prefs->containsKey(cloud::SupabaseBootstrap::kPendingLocalSignOutKey));
}

TEST_F(Client, AStalledBodyAndAServerFailure) {
  auto client = signedInClient("ida@example.com", "Secret-1a");
  ASSERT_EQ(http.send("POST", "/_faults", "", R"({"path":"/rest/v1/songs","kind":"stall_body"})").status, 204);
  const auto stalled = failureOf(client->from("songs").select("id").eq("id", "secret-value").execute());
  ASSERT_TRUE(stalled);
  const auto text = core::errorText(stalled);
  EXPECT_NE(text.find("Supabase response body stalled: GET 127.0.0.1/rest/v1/songs"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-value"), std::string::npos);  // no query in the label
  EXPECT_EQ(cloud::mapAuthError(stalled), cloud::AuthErrorKind::timeout);

  ASSERT_EQ(http.send("POST", "/_faults", "", R"({"path":"/rest/v1/songs","kind":"status","status":503})").status,
            204);
  const auto unavailable = failureOf(client->from("songs").select("id").execute());
  try {
    std::rethrow_exception(unavailable);
  } catch (const cloud::PostgrestException& e) {
    EXPECT_EQ(e.status(), 503);
  } catch (...) {
    ADD_FAILURE() << core::errorText(unavailable);
  }
  // The next request goes through.
  EXPECT_EQ(core::runUntilComplete(client->from("songs").select("id").execute()), json::array());
}

}  // namespace
}  // namespace qzv::backend::testing
