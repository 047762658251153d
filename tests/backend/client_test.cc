// Our backend client against the stand-in: auth with PKCE and the persisted session, REST
// queries and writes, remote procedures, errors in the forms the account and sync code match,
// the bootstrap's single flight, session validation and the HTTP time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "cloud/account/account_deletion.h"
#include "cloud/backend/auth_error.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/account/received_shares.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cluster.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/timeout.h"
#include "diagnostics/usage_stats.h"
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

// The backend's code of a refusal ("other" for any other failure).
std::string codeOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const cloud::PostgrestException& p) {
    return p.code();
  } catch (...) {
    return "other";
  }
}

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, public.bands, public.band_account_memberships, storage.objects, auth.users, "
               "auth.mail_sink cascade");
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
    auto client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    signUpThroughMail(*client, email, password);
    return client;
  }

  Db admin{"postgres"};
  Db db{"authenticator"};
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
  const auto refusal = codeOf;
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
          cloud::backendBootstrap().requireClient();
        } catch (const core::StateError& e) {
          EXPECT_STREQ(e.what(), "Bad state: Supabase is not initialized. Call SupabaseBootstrap.ensure() first.");
          throw;
        }
      },
      core::StateError);
  auto both = [](std::shared_ptr<BackendClient>& a, std::shared_ptr<BackendClient>& b) -> core::Task<void> {
    core::Completer<void> second;
    core::spawn([](std::shared_ptr<BackendClient>& out, core::Completer<void> done) -> core::Task<void> {
      out = co_await cloud::backendBootstrap().ensure(true);
      done.complete();
    }(b, second));
    a = co_await cloud::backendBootstrap().ensure();
    co_await second.future();
  };
  std::shared_ptr<BackendClient> a, b;
  core::runUntilComplete(both(a, b));
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cloud::backendBootstrap().requireClient(), a);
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
        co_await cloud::backendBootstrap().ensure();
      } catch (...) {
        out = std::current_exception();
      }
      done.complete();
    }(second, other));
    try {
      co_await cloud::backendBootstrap().ensure();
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
  EXPECT_FALSE(cloud::backendBootstrap().initialized());
  setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
  setup->preferences = prefs;
  EXPECT_TRUE(core::runUntilComplete(cloud::backendBootstrap().ensure()));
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
    auto client = core::runUntilComplete(cloud::backendBootstrap().ensure(true));
    EXPECT_TRUE(client->auth().currentSession());
    EXPECT_EQ(prefs->read<std::string>(key), stored);
  }
  // A server failure too.
  ASSERT_EQ(http.send("POST", "/_faults", "", R"({"path":"/auth/v1/token","kind":"status","status":503})").status,
            204);
  {
    core::ScopedContainer run;
    core::Container::global().override(setup);
    auto client = core::runUntilComplete(cloud::backendBootstrap().ensure(true));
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
    auto client = core::runUntilComplete(cloud::backendBootstrap().ensure(true));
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
  core::runUntilComplete(prefs->setBool(cloud::BackendBootstrap::kPendingLocalSignOutKey, true));
  auto client = core::runUntilComplete(cloud::backendBootstrap().ensure());
  EXPECT_FALSE(client->auth().currentSession());
  EXPECT_FALSE(prefs->containsKey(cloud::BackendBootstrap::kPendingLocalSignOutKey));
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

  // Streamed: the head and the first bytes arrive, then the stream stalls while it is read.
  ASSERT_EQ(http.send("POST", "/_faults", "", R"({"path":"/rest/v1/songs","kind":"stall_body"})").status, 204);
  auto streamed = core::runUntilComplete(
      client->http().send({"GET", Cluster::gatewayUrl + "/rest/v1/songs?select=id", client->headers()}));
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(core::runUntilComplete(streamed.body->next()), "[");
  const auto silent = failureOf(streamed.body->next());
  EXPECT_NE(core::errorText(silent).find("Supabase response body stalled: GET 127.0.0.1/rest/v1/songs"),
            std::string::npos);
  EXPECT_TRUE(streamed.body->ended());

  // A body that keeps arriving is not limited in total time: one byte every 300 ms takes
  // longer than the 500 ms limit, whose wait starts again with every chunk.
  ASSERT_EQ(http.send("POST", "/_faults", "",
                      R"({"path":"/rest/v1/songs","kind":"trickle_body","delay_ms":300})").status,
            204);
  EXPECT_EQ(core::runUntilComplete(client->from("songs").select("id").execute()), json::array());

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

TEST_F(Client, StorageObjectsLiveUnderTheAccountsFolder) {
  auto client = signedInClient("jo@example.com", "Secret-1a");
  const auto me = client->auth().currentUser()->id;
  auto bucket = client->storage("song-attachments");
  const std::string bytes("%PDF-1.4\0binary\xff", 16);
  core::runUntilComplete(bucket.upload(me + "/songs/s1.pdf", bytes, "application/pdf"));
  EXPECT_EQ(core::runUntilComplete(bucket.download(me + "/songs/s1.pdf")), bytes);

  auto status = [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const cloud::BackendHttpException& h) {
      return h.status();
    } catch (...) {
      return -1;
    }
  };
  EXPECT_EQ(status(failureOf(bucket.upload(me + "/songs/s1.pdf", "other"))), 409);
  core::runUntilComplete(bucket.upload(me + "/songs/s1.pdf", "replaced", "application/pdf", true));
  EXPECT_EQ(core::runUntilComplete(bucket.download(me + "/songs/s1.pdf")), "replaced");

  // The cache control an upload sets is served back by both download forms; a replacement sets
  // its own, and an upload without one is served "no-cache".
  const auto token = client->auth().currentSession()->accessToken;
  const auto cacheOf = [&](const std::string& method, const std::string& path) {
    return http.send(method, "/storage/v1/object/authenticated/song-attachments/" + me + path, token)
        .headers["Cache-Control"];
  };
  EXPECT_EQ(cacheOf("GET", "/songs/s1.pdf"), "no-cache");
  core::runUntilComplete(bucket.upload(me + "/songs/s1.pdf", "cached", "application/pdf", true, "600"));
  EXPECT_EQ(cacheOf("GET", "/songs/s1.pdf"), "max-age=600");
  EXPECT_EQ(cacheOf("HEAD", "/songs/s1.pdf"), "max-age=600");
  EXPECT_EQ(http.send("POST", "/storage/v1/object/song-attachments/" + me + "/songs/bad.pdf", token, "x",
                      {{"cache-control", std::string(300, 'a')}})
                .status,
            400);
  EXPECT_EQ(status(failureOf(bucket.upload(kBob + "/songs/x.pdf", "x"))), 403);
  // A path cannot climb into another account's folder (the URL is normalised on the way), and
  // a name with an empty segment is refused.
  EXPECT_EQ(status(failureOf(bucket.upload(me + "/../" + kBob + "/x.pdf", "x"))), 403);
  EXPECT_EQ(status(failureOf(bucket.upload(me + "//x.pdf", "x"))), 400);
  EXPECT_EQ(status(failureOf(bucket.download(me + "/songs/none.pdf"))), 404);
  EXPECT_EQ(status(failureOf(client->storage("no-such-bucket").upload(me + "/a", "x"))), 403);

  // Another account neither reads nor removes it.
  const auto bob = signJwt({{"sub", kBob}, {"role", "authenticated"}, {"exp", 4102444800}}, Cluster::jwtSecret);
  EXPECT_EQ(http.send("GET", "/storage/v1/object/authenticated/song-attachments/" + me + "/songs/s1.pdf", bob).status,
            404);
  EXPECT_EQ(http.send("DELETE", "/storage/v1/object/song-attachments", bob,
                      json{{"prefixes", {me + "/songs/s1.pdf"}}}.dump())
                .body,
            json::array());

  EXPECT_EQ(core::runUntilComplete(bucket.remove({me + "/songs/s1.pdf", me + "/songs/none.pdf"})),
            std::vector<std::string>{me + "/songs/s1.pdf"});
  EXPECT_EQ(status(failureOf(bucket.download(me + "/songs/s1.pdf"))), 404);
}

TEST_F(Client, BandInvitesFunction) {
  auto owner = signedInClient("kim@example.com", "Secret-1a");
  ASSERT_TRUE(db.as(owner->auth().currentUser()->id, "insert into bands (id, name) values ('b1', 'Band')").ok);
  const auto invite = core::runUntilComplete(
      owner->invokeFunction("band-invites", {{"action", "create"}, {"band_id", "b1"}, {"role", "member"}, {"ttl_hours", 24}}));
  const std::string code = invite["code"];
  EXPECT_EQ(code.size(), 6u);
  EXPECT_TRUE(invite["expires_at"].is_string());

  auto code_of = [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const cloud::FunctionException& f) {
      return std::to_string(f.status()) + " " + f.details().value("error", f.details().value("code", ""));
    } catch (...) {
      return core::errorText(e);
    }
  };
  EXPECT_EQ(code_of(failureOf(owner->invokeFunction("band-invites", {{"action", "redeem"}, {"code", code}}))),
            "400 self_invite");
  EXPECT_EQ(code_of(failureOf(owner->invokeFunction(
                "band-invites", {{"action", "create"}, {"band_id", "b1"}, {"role", "owner"}, {"ttl_hours", 24}}))),
            "400 invalid_role");
  EXPECT_EQ(code_of(failureOf(owner->invokeFunction("no-such-function"))), "404 NOT_FOUND");

  // Another account joins with the code (typed loosely), once.
  const auto bob = signJwt({{"sub", kBob}, {"role", "authenticated"}, {"exp", 4102444800}}, Cluster::jwtSecret);
  admin.must("insert into auth.users (id, email) values ($1, 'bob@example.com') on conflict do nothing", {kBob});
  const std::string typed = code.substr(0, 3) + "-" + code.substr(3);
  auto r = http.send("POST", "/functions/v1/band-invites", bob, json{{"action", "redeem"}, {"code", typed}}.dump());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["band_id"], "b1");
  EXPECT_EQ(db.as(kBob, "select name from bands").rows, (std::vector<std::vector<std::string>>{{"Band"}}));
  r = http.send("POST", "/functions/v1/band-invites", bob, json{{"action", "redeem"}, {"code", code}}.dump());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"], "invite_invalid");
}

// The usage statistics' backend as the program reaches it: the app_meta values in memory, the
// procedures through the client.
class MemoryAppMeta : public diagnostics::AppMetaAccess {
 public:
  core::Task<std::optional<std::string>> getValue(std::string key) override {
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  core::Task<void> writeAppMeta(std::string key, std::string value) override {
    values[key] = std::move(value);
    co_return;
  }
  std::map<std::string, std::string> values;
};

class ClientUsageBackend : public diagnostics::UsageBackend {
 public:
  core::Task<void> ensureReady() override { co_await cloud::backendBootstrap().ensure(false); }
  bool signedIn() override { return cloud::currentUserProvider().state().has_value(); }
  std::optional<std::string> signedInEmail() override {
    const auto& user = cloud::currentUserProvider().state();
    return user ? std::optional<std::string>(user->email) : std::nullopt;
  }
  core::Task<void> callProcedure(std::string name, core::Json params) override {
    co_await cloud::requireHomeBackendClient()->rpc(std::move(name), json::parse(params.dump()));
  }
};

TEST_F(Client, UsagePingsAreStoredReplacedAndDeletedAndNothingElseReachesThem) {
  admin.must("truncate public.usage_pings");
  auto meta = std::make_shared<MemoryAppMeta>();
  diagnostics::UsageStatsStore store(meta, [] { return std::string("2026-03-04"); });
  ClientUsageBackend backend;
  core::runUntilComplete(diagnostics::setUsageConsent(*prefs, true));
  core::runUntilComplete(store.recordLaunch());
  core::runUntilComplete(diagnostics::FeatureUsage::recordUse(store, "setlist"));
  const std::string id = core::runUntilComplete(store.installId());
  const std::string row = "select platform, launches, active_days, first_seen::text, features::text, internal "
                          "from usage_pings where install_id = '" + id + "'";

  // Signed out: the anonymous role sends.
  core::runUntilComplete(diagnostics::uploadUsageStats(store, backend, *prefs, true));
  EXPECT_EQ(admin.must(row).rows,
            (std::vector<std::vector<std::string>>{{"linux", "1", "1", "2026-03-04", R"({"setlist": 1})", "f"}}));
  EXPECT_FALSE(meta->values.at(diagnostics::kUsageLastUploadKey).empty());

  // Signed in: the totals replace the row; nothing names the account.
  auto client = signedInClient("ula@example.com", "Secret-1a");
  core::runUntilComplete(store.recordLaunch());
  core::runUntilComplete(diagnostics::uploadUsageStats(store, backend, *prefs, true));
  EXPECT_EQ(admin.must(row).rows,
            (std::vector<std::vector<std::string>>{{"linux", "2", "1", "2026-03-04", R"({"setlist": 1})", "f"}}));
  const auto stored = admin.must("select row_to_json(u)::text from usage_pings u").rows;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].find(client->auth().currentUser()->id), std::string::npos);
  EXPECT_EQ(stored[0][0].find("ula@"), std::string::npos);

  // The table is closed to the API; what no client sends is refused and changes nothing.
  const auto code = codeOf;
  EXPECT_EQ(code(failureOf(client->from("usage_pings").select().execute())), "42501");
  json ping = {{"p_usage_install_id", id}, {"p_internal", false}, {"p_platform", "linux"}, {"p_app_version", "1"},
               {"p_first_seen", nullptr}, {"p_last_seen", "2026-03-04T10:00:00Z"}, {"p_launches", 0},
               {"p_active_days", 0}, {"p_songs_imported", 0}, {"p_songs_rendered", 0}, {"p_features", json::object()}};
  for (const auto& [field, value, expected] : std::vector<std::tuple<std::string, json, std::string>>{
           {"p_features", json::array(), "22023"},
           {"p_features", {{"setlist", -1}}, "22023"},
           {"p_features", {{"setlist", 1.5}}, "22023"},
           {"p_features", {{"setlist", "3"}}, "22023"},
           {"p_launches", -1, "22023"},
           {"p_app_version", std::string(65, 'v'), "22023"},
           {"p_usage_install_id", "not-an-id", "22P02"}}) {
    json bad = ping;
    bad[field] = value;
    EXPECT_EQ(code(failureOf(client->rpc("record_usage_ping", bad))), expected) << field << " " << value.dump();
  }
  EXPECT_EQ(admin.must(row).rows.at(0).at(1), "2");

  // Withdrawn consent deletes it; the next agreed upload is not throttled.
  core::runUntilComplete(diagnostics::deleteUsageStats(store, backend));
  EXPECT_TRUE(admin.must("select 1 from usage_pings").rows.empty());
  EXPECT_EQ(meta->values.at(diagnostics::kUsageLastUploadKey), "");
  core::runUntilComplete(client->rpc("delete_usage_ping", {{"p_usage_install_id", id}}));  // nothing held: no error
}

TEST_F(Client, RealtimeDeliversCommittedChangesItsSubscriberMayRead) {
  auto client = signedInClient("lu@example.com", "Secret-1a");
  const auto me = client->auth().currentUser()->id;
  std::vector<cloud::PostgresChange> seen;
  core::Completer<void> gotTwo;
  auto channel = client->realtime().channel("songs");
  channel->onPostgresChanges("*", "songs", "", [&](const cloud::PostgresChange& c) {
    seen.push_back(c);
    if (seen.size() == 2 && !gotTwo.isCompleted()) gotTwo.complete();
  });
  core::runUntilComplete(channel->subscribe());
  EXPECT_TRUE(channel->joined());

  // Another account's row is not announced to this subscriber; the own ones are, in order.
  ASSERT_TRUE(db.as(kBob, "insert into songs (id, title) values ('bob1', 'Not yours')").ok);
  ASSERT_EQ(http.send("POST", "/_faults", "", R"({"path":"/realtime","kind":"delay","delay_ms":200})").status, 204);
  core::runUntilComplete(client->from("songs").insert({{"id", "s1"}, {"title", "Mine"}}).execute());
  core::runUntilComplete(client->from("songs").update({{"title", "Still mine"}}).eq("id", "s1").execute());
  core::runUntilComplete(core::withTimeout(gotTwo.future(), std::chrono::seconds(5)));
  ASSERT_EQ(seen.size(), 2u);
  // The held first event may arrive after the second; both arrive.
  std::set<std::string> kinds;
  for (const auto& c : seen) {
    kinds.insert(c.eventType);
    EXPECT_EQ(c.table, "songs");
    EXPECT_EQ(c.newRecord["owner_id"], me);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"INSERT", "UPDATE"}));
  core::runUntilComplete(channel->unsubscribe());

  // A join the server cannot serve is refused.
  auto bad = client->realtime().channel("bad");
  bad->onPostgresChanges("*", "no_such_table", "", [](const cloud::PostgresChange&) {});
  EXPECT_NE(core::errorText(failureOf(bad->subscribe())).find("unknown table"), std::string::npos);

  // With no device connected the database announces nothing to the gateway.
  const std::string listening = "select count(*) from pg_stat_activity where query = 'listen realtime'";
  EXPECT_EQ(admin.must(listening).rows[0][0], "1");
  client->realtime().disconnect();
  bool quiet = false;
  for (int i = 0; i < 100 && !quiet; ++i) {  // the gateway sees the close after a moment
    core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(20)));
    quiet = admin.must(listening).rows[0][0] == "0";
  }
  EXPECT_TRUE(quiet);
}

// Channels subscribed at once, before the socket is open, share its one opening: a second socket
// would close the first with a join still waiting on it.
TEST_F(Client, ChannelsSubscribedAtOnceAreAllJoinedAndHearTheirChanges) {
  auto client = signedInClient("al@example.com", "Secret-1a");
  std::vector<std::shared_ptr<cloud::RealtimeChannel>> channels;
  std::vector<int> heard(3, 0);
  core::Completer<void> allHeard;
  for (int i = 0; i < 3; ++i) {
    auto channel = client->realtime().channel("songs-" + std::to_string(i));
    channel->onPostgresChanges("INSERT", "songs", "", [&, i](const cloud::PostgresChange&) {
      ++heard[i];
      if (std::ranges::all_of(heard, [](int n) { return n > 0; }) && !allHeard.isCompleted()) allHeard.complete();
    });
    channels.push_back(channel);
  }
  core::runUntilComplete([](std::vector<std::shared_ptr<cloud::RealtimeChannel>> all) -> core::Task<void> {
    std::vector<core::Completer<void>> done(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
      core::spawn([](std::shared_ptr<cloud::RealtimeChannel> c, core::Completer<void> d) -> core::Task<void> {
        try {
          co_await c->subscribe();
          d.complete();
        } catch (...) {
          d.completeError(std::current_exception());
        }
      }(all[i], done[i]));
    for (auto& d : done) co_await d.future();
  }(channels));
  for (const auto& channel : channels) EXPECT_TRUE(channel->joined()) << channel->topic();
  core::runUntilComplete(client->from("songs").insert({{"id", "s-all"}, {"title", "For all"}}).execute());
  core::runUntilComplete(core::withTimeout(allHeard.future(), std::chrono::seconds(5)));
  EXPECT_EQ(heard, (std::vector<int>{1, 1, 1}));
}

TEST_F(Client, BroadcastsReachTheOtherDevicesOnTheChannel) {
  auto leader = signedInClient("mo@example.com", "Secret-1a");
  auto deviceOf = [&](const std::string& email) {
    auto c = std::make_shared<BackendClient>(cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey},
                                             std::make_shared<cloud::TimeoutHttpClient>(), prefs);
    core::runUntilComplete(c->auth().signInWithPassword(email, "Secret-1a"));
    return c;
  };
  auto follower = deviceOf("mo@example.com");
  auto waitFor = [](core::Completer<void>& done) {
    core::runUntilComplete(core::withTimeout(done.future(), std::chrono::seconds(5)));
  };

  // Without "self" the sender hears nothing back; the other device gets the events it listens to.
  std::vector<json> heard, echoed;
  core::Completer<void> gotIt;
  auto in = follower->realtime().channel("band_room");
  in->onBroadcast("ui_state", [&](const json& m) {
    heard.push_back(m);
    if (!gotIt.isCompleted()) gotIt.complete();
  });
  core::runUntilComplete(in->subscribe());
  auto out = leader->realtime().channel("band_room");
  out->onBroadcast("*", [&](const json& m) { echoed.push_back(m); });
  core::runUntilComplete(out->subscribe());
  core::runUntilComplete(out->sendBroadcast("scroll", {{"position", 0.5}}));
  core::runUntilComplete(out->sendBroadcast("ui_state", {{"seq", 1}, {"tab", "song"}}));
  waitFor(gotIt);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (json{{"type", "broadcast"}, {"event", "ui_state"}, {"payload", {{"seq", 1}, {"tab", "song"}}}}));
  core::runUntilComplete(out->unsubscribe());  // answered after any echo would have come
  EXPECT_TRUE(echoed.empty());

  // With "self" and "ack": the sender hears its own broadcast, and the send waits for the answer.
  auto loud = leader->realtime().channel("loud", {.broadcastSelf = true, .broadcastAck = true});
  loud->onBroadcast("*", [&](const json& m) { echoed.push_back(m); });
  core::runUntilComplete(loud->subscribe());
  core::runUntilComplete(loud->sendBroadcast("ping", json::object()));
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0]["event"], "ping");

  // A private channel is joined only when the backend's rule admits the account: the channel of
  // a live session, for those who may read the session's row.
  auto sessionRoom = [](const std::shared_ptr<BackendClient>& c) {
    return c->realtime().channel("band_live_ui:live1", {.isPrivate = true});
  };
  const auto refusal = [&](const std::shared_ptr<BackendClient>& c) {
    return core::errorText(failureOf(sessionRoom(c)->subscribe()));
  };
  EXPECT_NE(refusal(leader).find("Unauthorized"), std::string::npos);  // no such session yet
  ASSERT_TRUE(db.as(leader->auth().currentUser()->id, "insert into bands (id, name) values ('b1', 'Band')").ok);
  admin.must("insert into public.band_live_sessions (id, band_id, leader_user_id) values ('live1', 'b1', $1)",
             {leader->auth().currentUser()->id});
  core::runUntilComplete(sessionRoom(leader)->subscribe());
  EXPECT_TRUE(sessionRoom(leader)->joined());
  admin.must("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, "
             "'ned@example.com', crypt('Secret-1a', gen_salt('bf')), now())",
             {kCarol});
  EXPECT_NE(refusal(deviceOf("ned@example.com")).find("Unauthorized"), std::string::npos);
  admin.must("delete from public.band_live_sessions where id = 'live1'");

  // The band channels of an account are that account's alone.
  const std::string leaderId = leader->auth().currentUser()->id;
  const auto ned = deviceOf("ned@example.com");
  for (const std::string prefix : {"band_memberships:", "band_keys:"}) {
    auto own = leader->realtime().channel(prefix + leaderId, {.isPrivate = true});
    core::runUntilComplete(own->subscribe());
    EXPECT_TRUE(own->joined()) << prefix;
    auto other = ned->realtime().channel(prefix + leaderId, {.isPrivate = true});
    EXPECT_NE(core::errorText(failureOf(other->subscribe())).find("Unauthorized"), std::string::npos) << prefix;
  }
}

// The deletion of an account that owns three bands: two with other members get the chosen new
// owners, the server refuses every map that would leave a band behind or hand it to a stranger,
// and the final removal takes the account and the band it still owns, nothing of the others.
TEST_F(Client, AccountDeletionHandsTwoBandsOverAndTheFinalRemovalTakesTheRest) {
  auto client = signedInClient("del@example.com", "Secret-1a");
  const auto me = client->auth().currentUser()->id;
  admin.must("insert into auth.users (id, email) values ($1, 'bob@example.com'), ($2, 'carol@example.com')",
             {kBob, kCarol});
  admin.must("update public.profiles set display_name = 'Bob' where id = $1", {kBob});
  ASSERT_TRUE(db.as(me, "insert into bands (id, name) values ('b1', 'First'), ('b2', 'Second'), ('b3', 'Alone')").ok);
  // Memberships come from the band functions only; the fixture writes them as the server does.
  admin.must("insert into band_account_memberships (id, band_id, user_id, role, owner_id) values "
             "('m1', 'b1', $1, 'member', $3), ('m2', 'b1', $2, 'admin', $3), ('m3', 'b2', $2, 'member', $3)",
             {kBob, kCarol, me});
  ASSERT_TRUE(db.as(me, "insert into setlists (id, title, band_id) values ('gig', 'Gig', 'b1'), ('mine', 'Mine', null)").ok);
  ASSERT_TRUE(db.as(me, "insert into setlist_songs (id, setlist_id, song_id, position) values ('e1', 'gig', 's1', 0)").ok);

  auto& service = core::Container::global().get<cloud::AccountDeletionService>();
  EXPECT_EQ(core::runUntilComplete(service.bandsNeedingTransfer()),
            (std::vector<cloud::BandTransferNeed>{{"b1", "First", kBob}, {"b2", "Second", kCarol}}));
  // Band members read each other's names and addresses; an account outside the band reads none.
  EXPECT_EQ(core::runUntilComplete(service.transferCandidates("b1")),
            (std::vector<cloud::TransferCandidate>{{kBob, "Bob \u00b7 bob@example.com"}, {kCarol, "carol@example.com"}}));
  EXPECT_EQ(db.as(kBob, "select id from band_member_profiles order by id").rows.size(), 3u);
  // The profile row itself (it holds the wrapped data key) stays the account's own.
  EXPECT_EQ(db.as(kBob, "select id, e2ee_wrapped_dk from profiles").rows.size(), 1u);
  admin.must("insert into auth.users (id, email) values ('44444444-4444-4444-8444-444444444444', 'dan@example.com')");
  EXPECT_EQ(db.as("44444444-4444-4444-8444-444444444444", "select id from band_member_profiles").rows.size(), 1u);

  // Maps the server does not take from the client; none of them changes anything.
  const std::vector<std::pair<cloud::Transfers, std::string>> refused = {
      {{{"b1", kBob}}, "22023"},                               // the second band is left behind
      {{{"b1", kBob}, {"b2", kBob}}, "22023"},                 // Bob is no member of b2
      {{{"b1", me}, {"b2", kCarol}}, "22023"},                 // to the account that goes away
      {{{"b1", "not-a-user"}, {"b2", kCarol}}, "22023"},       // no user id
      {{{"b1", kBob}, {"b2", kCarol}, {"elsewhere", kBob}}, "42501"},  // a band of nobody here
  };
  for (const auto& [transfers, code] : refused) {
    EXPECT_EQ(codeOf(failureOf(service.requestAccountDeletion(transfers))), code) << transfers.size();
  }
  EXPECT_EQ(admin.must("select string_agg(owner_id::text, ',' order by id) from bands").rows[0][0], me + "," + me + "," + me);
  EXPECT_EQ(admin.must("select count(*) from account_deletions").rows[0][0], "0");
  // Without a session the procedures refuse.
  auto anonymous = db.as("", "select public.request_account_deletion('{}')");
  EXPECT_EQ(anonymous.sqlstate, "42501");

  const auto before = std::chrono::system_clock::now();
  const auto scheduled = core::runUntilComplete(service.requestAccountDeletion({{"b1", kCarol}, {"b2", kCarol}}));
  EXPECT_NEAR(std::chrono::duration<double>(scheduled - before).count(), 30 * 86400.0, 120.0);
  EXPECT_EQ(admin.must("select string_agg(id || '=' || (owner_id = $1)::text, ',' order by id) from bands", {kCarol})
                .rows[0][0],
            "b1=true,b2=true,b3=false");
  const auto status = core::runUntilComplete(cloud::accountDeletionStatusProvider().current());
  EXPECT_TRUE(status.pending());
  ASSERT_TRUE(status.scheduledFor);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*status.scheduledFor),
            std::chrono::floor<std::chrono::seconds>(scheduled));
  // A second request (the bands are handed over already) keeps the date told before.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(core::runUntilComplete(service.requestAccountDeletion({}))),
            std::chrono::floor<std::chrono::seconds>(scheduled));
  // The status read that the request started ends here, not after the test's services are gone.
  EXPECT_TRUE(core::runUntilComplete(cloud::accountDeletionStatusProvider().current()).pending());

  EXPECT_EQ(admin.must("select public.remove_due_accounts()").rows[0][0], "0");
  EXPECT_EQ(admin.must("select public.remove_due_accounts(now() + interval '31 days')").rows[0][0], "1");
  EXPECT_EQ(admin.must("select count(*) from auth.users where id = $1", {me}).rows[0][0], "0");
  EXPECT_EQ(admin.must("select string_agg(id, ',' order by id) from bands").rows[0][0], "b1,b2");
  // What the account wrote for the bands it handed over stays with them, now the new owner's.
  EXPECT_EQ(admin.must("select string_agg(id || '=' || (owner_id = $1)::text, ',' order by id) from "
                       "(select id, owner_id from band_account_memberships union all select id, owner_id from setlists "
                       "union all select id, owner_id from setlist_songs) rows",
                       {kCarol})
                .rows[0][0],
            "e1=true,gig=true,m1=true,m2=true,m3=true");
}

// The scheduled account signing in again (as on another device) finds its pending deletion;
// restoring ends it, and without a session the status is empty.
TEST_F(Client, AScheduledAccountSigningInFindsItsDeletionUntilItIsRestored) {
  auto client = signedInClient("back@example.com", "Secret-1a");
  auto& service = core::Container::global().get<cloud::AccountDeletionService>();
  core::runUntilComplete(service.requestAccountDeletion({}));
  // Signing in again as the scheduled account (as another device would) finds the deletion.
  core::runUntilComplete(client->auth().signOut());
  EXPECT_FALSE(core::runUntilComplete(cloud::accountDeletionStatusProvider().current()).pending());
  core::runUntilComplete(client->auth().signInWithPassword("back@example.com", "Secret-1a"));
  EXPECT_TRUE(core::runUntilComplete(cloud::accountDeletionStatusProvider().current()).pending());

  core::runUntilComplete(service.restoreAccount());
  EXPECT_FALSE(core::runUntilComplete(cloud::accountDeletionStatusProvider().current()).pending());
  EXPECT_EQ(admin.must("select count(*) from account_deletions").rows[0][0], "0");
}

// A reply of the request that is no time (a null here) fails as such; nothing is scheduled.
TEST_F(Client, ADeletionRequestAnsweredWithoutATimeFails) {
  signedInClient("null@example.com", "Secret-1a");
  admin.script(
      "alter function public.request_account_deletion(jsonb) rename to request_account_deletion_kept; "
      "create function public.request_account_deletion(transfers jsonb default '{}') returns timestamptz "
      "language sql as $$ select null::timestamptz $$; "
      "grant execute on function public.request_account_deletion(jsonb) to authenticated; "
      "notify pgrst, 'reload schema'");
  auto& service = core::Container::global().get<cloud::AccountDeletionService>();
  const auto error = core::errorText(failureOf(service.requestAccountDeletion({})));
  admin.script(
      "drop function public.request_account_deletion(jsonb); "
      "alter function public.request_account_deletion_kept(jsonb) rename to request_account_deletion; "
      "notify pgrst, 'reload schema'");
  EXPECT_EQ(error, "Bad state: request_account_deletion returned no timestamp");
  EXPECT_EQ(admin.must("select count(*) from account_deletions").rows[0][0], "0");
  // The status read the request started ends before the test's services go.
  EXPECT_FALSE(core::runUntilComplete(cloud::accountDeletionStatusProvider().current()).pending());
}

TEST_F(Client, AccountProceduresWaitAtMostFifteenSeconds) {
  auto& clock = core::installFakeClock();
  setup->bodyStallTimeout = std::chrono::seconds(60);
  core::runUntilComplete(cloud::backendBootstrap().ensure());
  auto& service = core::Container::global().get<cloud::AccountDeletionService>();
  for (const char* procedure : {"restore_account", "request_account_deletion"}) {
    ASSERT_EQ(http.send("POST", "/_faults", "",
                        json{{"path", std::string("/rest/v1/rpc/") + procedure}, {"kind", "stall_body"}}.dump())
                  .status,
              204);
    const auto started = clock.now();
    const auto error = std::string(procedure) == "restore_account" ? failureOf(service.restoreAccount())
                                                                   : failureOf(service.requestAccountDeletion({}));
    EXPECT_NE(core::errorText(error).find("TimeoutException"), std::string::npos) << core::errorText(error);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count(), 15) << procedure;
  }
  // The requests given up on end (their reads are cancelled) while this test's clock still exists.
  for (int i = 0; i < 50; ++i) {
    core::drainMainLoop();
    g_usleep(2000);
  }
}

// The received shares: the signed-in account's watcher is told of the shares sent to it (also of
// their deletion), never of another account's, even by a subscriber that asks for them; an
// account switch leaves the old account's channel exactly once.
TEST_F(Client, ReceivedSharesReachTheirRecipientAloneAndASwitchLeavesTheChannelOnce) {
  auto client = signedInClient("rita@example.com", "Secret-1a");
  const auto rita = client->auth().currentUser()->id;
  admin.must("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values "
             "($1, 'bob@example.com', crypt('Secret-1a', gen_salt('bf')), now()), ($2, 'carol@example.com', null, now())",
             {kBob, kCarol});
  auto& provider = cloud::receivedSharesWatcherProvider();
  auto& refresh = cloud::receivedSharesRefresh();
  auto keep = provider.keep();
  ASSERT_TRUE(provider.state());
  auto waitUntil = [](const std::function<bool()>& done) {
    for (int i = 0; i < 250 && !done(); ++i) core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(20)));
    return done();
  };
  ASSERT_TRUE(waitUntil([&] { return provider.state() && provider.state()->subscribed(); }));

  // Bob asks for Rita's shares on a channel of his own: the row security of shares decides.
  auto bob = std::make_shared<BackendClient>(cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey},
                                             std::make_shared<cloud::TimeoutHttpClient>(), prefs);
  core::runUntilComplete(bob->auth().signInWithPassword("bob@example.com", "Secret-1a"));
  int bobSaw = 0;
  auto spy = bob->realtime().channel(cloud::ReceivedSharesWatcher::topicName(rita));
  spy->onPostgresChanges("*", "shares", "recipient_id=eq." + rita, [&](const cloud::PostgresChange&) { ++bobSaw; });
  core::runUntilComplete(spy->subscribe());

  const int start = refresh.state();
  admin.must("insert into public.shares (id, sender_id, recipient_id, kind) values "
             "('aaaaaaaa-0000-4000-8000-000000000001', $1, $2, 'song')",
             {kCarol, rita});
  EXPECT_TRUE(waitUntil([&] { return refresh.state() == start + 1; }));
  admin.must("insert into public.shares (sender_id, recipient_id, kind) values ($1, $2, 'song')", {kCarol, kBob});
  admin.must("delete from public.shares where id = 'aaaaaaaa-0000-4000-8000-000000000001'");
  EXPECT_TRUE(waitUntil([&] { return refresh.state() == start + 2; }));
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(300)));
  EXPECT_EQ(refresh.state(), start + 2);  // Carol's share to Bob was not told to Rita
  EXPECT_EQ(bobSaw, 0);                   // nor Carol's share to Rita, nor its deletion, to Bob

  // Signing in as another account on this device: the old channel is left once, a new one joins.
  const auto leaves = [&] {
    return http.send("GET", "/_realtime_leaves").body.value("realtime:" + cloud::ReceivedSharesWatcher::topicName(rita), 0);
  };
  core::runUntilComplete(client->auth().signOut());
  core::runUntilComplete(client->auth().signInWithPassword("bob@example.com", "Secret-1a"));
  EXPECT_TRUE(waitUntil([&] { return provider.state() && provider.state()->userId() == kBob && provider.state()->subscribed(); }));
  EXPECT_TRUE(waitUntil([&] { return leaves() == 1; }));
  keep.reset();
  EXPECT_FALSE(provider.state());
  core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(300)));
  EXPECT_EQ(leaves(), 1);
  // The last watcher's leave has ended before the test's services go.
  EXPECT_TRUE(waitUntil([&] {
    return http.send("GET", "/_realtime_leaves").body.value("realtime:" + cloud::ReceivedSharesWatcher::topicName(kBob), 0) == 1;
  }));
}

}  // namespace
}  // namespace qzv::backend::testing
