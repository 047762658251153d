// The band the live tests play in: Alice owns band "b1", Bob is a member, Dave an admin and Carol
// nobody's; each account's password is "Secret-1a". The live tables start empty for each case.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cloud/backend/backend_client.h"
#include "cluster.h"
#include "core/preference_store.h"
#include "core/task.h"

namespace qzv::backend::testing {

inline const std::string kDave = "44444444-4444-4444-8444-444444444444";

class LiveBandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.bands, public.band_account_memberships, public.band_live_sessions, "
               "public.band_songs, auth.users cascade");
    char pattern[] = "/tmp/qzv-live-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
    prefs = core::PreferenceStore::open(folder / "prefs.json");
    for (const auto& [id, email] : {std::pair{kAlice, "alice@example.com"}, std::pair{kBob, "bob@example.com"},
                                    std::pair{kCarol, "carol@example.com"}, std::pair{kDave, "dave@example.com"}})
      admin.must("insert into auth.users (id, email, encrypted_password, email_confirmed_at) values ($1, $2, "
                 "crypt('Secret-1a', gen_salt('bf')), now())",
                 {id, email});
    ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'Band')").ok);
    admin.must("insert into band_account_memberships (id, band_id, user_id, role, owner_id) values "
               "('m1', 'b1', $1, 'member', $3), ('m2', 'b1', $2, 'admin', $3)",
               {kBob, kDave, kAlice});
  }
  void TearDown() override {
    core::drainMainLoop();
    std::filesystem::remove_all(folder);
  }

  // A backend client of its own, signed in as `email`.
  std::shared_ptr<cloud::BackendClient> signedIn(const std::string& email) {
    auto c = std::make_shared<cloud::BackendClient>(
        cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey},
        std::make_shared<cloud::TimeoutHttpClient>(), prefs);
    core::runUntilComplete(c->auth().signInWithPassword(email, "Secret-1a"));
    return c;
  }
  // Runs the main loop until `done` holds (at most 8 s).
  static bool waitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    return done();
  }

  Db admin{"postgres"};
  Db db{"authenticator"};
  std::filesystem::path folder;
  std::shared_ptr<core::PreferenceStore> prefs;
};

}  // namespace qzv::backend::testing
