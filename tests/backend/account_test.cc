// The account's operations against the stand-in: sign-up with the confirmation link from the mail
// sink, the resend cooldown, sign-in and its refusals, app_meta and the pull cursors around sign-in
// and sign-out, a recovery link exchanged on another installation, and no secret in the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cloud/e2ee/testing/no_account_keys.h"
#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_client.h"
#include "cloud/e2ee/account_keys.h"
#include "cloud/account/launch_tasks.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/account/terms_service.h"
#include "cloud/backend/timeout_http_client.h"
#include "cloud/ui/auth_link_handler.h"
#include "cluster.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "diagnostics/log_store.h"
#include "http.h"
#include "widgets/dialog_queue.h"
#include "program_tables.h"

namespace qzv::backend::testing {
namespace {

using cloud::AuthErrorKind;

// One installation: its preferences, its library database and its backend client.
class Installation {
 public:
  explicit Installation(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    prefs = core::PreferenceStore::open(folder / "prefs.json");
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = prefs;
    auto& c = core::Container::global();
    c.override(setup);
    const auto file = folder / "library.db";
    db = std::make_shared<database::LibraryDatabase>(
        [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    c.override<database::LibraryDatabase>(db);
    core::seams().provide<cloud::e2ee::AccountKeys>(std::make_shared<cloud::e2ee::testing::NoAccountEncryption>());
    core::seams().provide<cloud::SyncedTables>(programTableSet());
    cloud::e2ee::registerStoredKeyClearing(c);
  }
  ~Installation() {
    core::drainMainLoop();
    core::runUntilComplete(db->close());
  }
  std::string meta(const std::string& key) {
    return core::runUntilComplete(database::AppMetaDao(*db).getValue(key)).value_or("<absent>");
  }
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<database::LibraryDatabase> db;
};

class Account : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate auth.users, auth.mail_sink cascade");
    home = &core::installTempHome();
  }
  int mails(const std::string& to) {
    return std::stoi(admin.must("select count(*) from auth.mail_sink where recipient = $1", {to}).rows[0][0]);
  }
  // Where the newest mail's link leads: the application's link with its one-time code.
  std::string followNewestLink(const std::string& to) {
    const auto link =
        admin.must("select link from auth.mail_sink where recipient = $1 order by id desc limit 1", {to}).rows.at(0).at(0);
    return http.send("GET", link.substr(Cluster::gatewayUrl.size())).headers["Location"];
  }
  static std::optional<AuthErrorKind> failure() { return cloud::authErrorKindOf(cloud::authService().state()); }

  Db admin{"postgres"};
  Http http;
  core::TempHome* home = nullptr;
};

TEST_F(Account, SignUpConfirmSignInAndSignOut) {
  Installation here(home->root() / "one");
  auto& auth = cloud::authService();
  const std::string email = "ann@example.com", password = "Secret-1a!";

  // A password outside the account's rule is refused before anything is sent.
  core::runUntilComplete(auth.signUp(email, "abc123"));
  EXPECT_EQ(failure(), AuthErrorKind::weakPassword);
  EXPECT_EQ(mails(email), 0);

  core::runUntilComplete(auth.signUp(email, password));
  ASSERT_FALSE(auth.state().failed()) << core::errorText(auth.state().error);
  EXPECT_EQ(mails(email), 1);
  // A re-send at once is refused without a mail.
  core::runUntilComplete(auth.resendConfirmation(email));
  EXPECT_EQ(failure(), AuthErrorKind::rateLimited);
  EXPECT_EQ(mails(email), 1);
  EXPECT_GT(auth.confirmationCooldownRemaining().count(), 55000);

  // Not confirmed yet: refused, nothing recorded.
  core::runUntilComplete(auth.signIn(email, password));
  EXPECT_EQ(failure(), AuthErrorKind::emailNotConfirmed);
  EXPECT_EQ(here.meta("last_signed_in_email"), "<absent>");

  // The mail's link leads back with a code; its exchange signs the account in.
  const auto link = followNewestLink(email);
  ASSERT_TRUE(link.starts_with("tamberlokorvel://auth/signup?code=")) << link;
  EXPECT_EQ(core::runUntilComplete(auth.consumeAuthLink(link, "auth_link_consumed")), cloud::AuthLinkOutcome::consumed);
  const auto user = cloud::currentUserProvider().state();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->email, email);
  // The verifier went with the exchange: the same link again is used up.
  EXPECT_EQ(core::runUntilComplete(auth.consumeAuthLink(link, "auth_link_consumed")), cloud::AuthLinkOutcome::failed);
  EXPECT_EQ(failure(), AuthErrorKind::resetLinkInvalid);
  // A link without its code fails as such.
  EXPECT_EQ(core::runUntilComplete(auth.consumeAuthLink("tamberlokorvel://auth/signup", "auth_link_consumed")),
            cloud::AuthLinkOutcome::failed);
  EXPECT_EQ(failure(), AuthErrorKind::recoveryLinkMissingCode);

  core::runUntilComplete(auth.signOut());
  EXPECT_FALSE(auth.state().failed()) << core::errorText(auth.state().error);
  EXPECT_FALSE(cloud::currentUserProvider().state());
  EXPECT_EQ(here.meta("last_signed_in_email"), "");

  // Wrong password, then the right one: the cursors of the account are reset, the e-mail recorded.
  core::runUntilComplete(auth.signIn(email, "Wrong-1a!"));
  EXPECT_EQ(failure(), AuthErrorKind::wrongCredentials);
  core::runUntilComplete(database::writeAppMeta(*here.db, cloud::revCursorKey(user->id, "songs"), "41"));
  core::runUntilComplete(database::writeAppMeta(*here.db, cloud::purgeCursorKey(user->id), "7"));
  core::runUntilComplete(database::writeAppMeta(*here.db, "involuntary_signout_prompted", email));
  core::runUntilComplete(auth.signIn(email, password));
  ASSERT_FALSE(auth.state().failed()) << core::errorText(auth.state().error);
  EXPECT_EQ(cloud::currentUserProvider().state()->id, user->id);
  EXPECT_EQ(here.meta(cloud::revCursorKey(user->id, "songs")), "");
  EXPECT_EQ(here.meta(cloud::timeCursorKey(user->id, "user_settings")), "");
  EXPECT_EQ(here.meta(cloud::purgeCursorKey(user->id)), "");
  EXPECT_EQ(here.meta("last_signed_in_email"), email);
  EXPECT_EQ(here.meta("involuntary_signout_prompted"), "");
  EXPECT_EQ(core::runUntilComplete(cloud::readRevCursor(*here.db, user->id, "songs")), std::nullopt);

  // Neither the password nor the link's code reached the log.
  const auto log = diagnostics::inMemoryLogTail(1 << 20);
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_EQ(log.find(link.substr(link.find("code=") + 5)), std::string::npos);
  EXPECT_NE(log.find("sign_in failed"), std::string::npos);
}

TEST_F(Account, ARecoveryLinkOpenedOnAnotherInstallationWasRequestedElsewhere) {
  std::string link;
  {
    core::ScopedContainer first;
    Installation here(home->root() / "first");
    auto& auth = cloud::authService();
    core::runUntilComplete(auth.signUp("bo@example.com", "Secret-1a!"));
    core::runUntilComplete(auth.consumeAuthLink(followNewestLink("bo@example.com"), "auth_link_consumed"));
    core::runUntilComplete(auth.signOut());
    core::runUntilComplete(auth.requestPasswordReset("bo@example.com"));
    ASSERT_FALSE(auth.state().failed()) << core::errorText(auth.state().error);
    link = followNewestLink("bo@example.com");
    ASSERT_TRUE(link.starts_with("tamberlokorvel://auth/recovery?code=")) << link;
  }
  const auto openOn = [&](const char* folder) {
    core::ScopedContainer run;
    Installation on(home->root() / folder);
    const auto outcome = core::runUntilComplete(cloud::authService().consumeAuthLink(link, "password_recovery_link_consumed"));
    return std::pair(outcome, failure());
  };
  // Opened on the other installation first: it says where the link belongs and leaves it usable.
  EXPECT_EQ(openOn("second"), std::pair(cloud::AuthLinkOutcome::requestedElsewhere, std::optional<AuthErrorKind>()));
  EXPECT_EQ(openOn("first").first, cloud::AuthLinkOutcome::consumed);
  // Used up there, the other installation says so instead of sending the user back to it.
  EXPECT_EQ(openOn("second"), std::pair(cloud::AuthLinkOutcome::failed, std::optional<AuthErrorKind>(AuthErrorKind::resetLinkInvalid)));
}

TEST_F(Account, LaunchTasksStoreTheEndpointAndASwitchClearsTheSession) {
  {
    core::ScopedContainer run;
    Installation here(home->root() / "switch");
    auto& auth = cloud::authService();
    core::runUntilComplete(auth.signUp("cy@example.com", "Secret-1a!"));
    core::runUntilComplete(auth.consumeAuthLink(followNewestLink("cy@example.com"), "auth_link_consumed"));
    ASSERT_TRUE(cloud::currentUserProvider().state());
    core::runUntilComplete(cloud::checkBackendUrlSwitch(core::Container::global()));
    EXPECT_EQ(here.prefs->read<std::string>(cloud::kLastBackendUrlKey), Cluster::gatewayUrl);
    // The same endpoint with blanks around it is no switch.
    core::runUntilComplete(here.prefs->setString(cloud::kLastBackendUrlKey, " " + Cluster::gatewayUrl + " "));
    core::runUntilComplete(cloud::checkBackendUrlSwitch(core::Container::global()));
    EXPECT_TRUE(cloud::currentUserProvider().state());
    // Another endpoint last time: the session goes now and at the next initialisation.
    core::runUntilComplete(here.prefs->setString(cloud::kLastBackendUrlKey, "http://127.0.0.1:1"));
    core::runUntilComplete(cloud::checkBackendUrlSwitch(core::Container::global()));
    EXPECT_FALSE(cloud::currentUserProvider().state());
    EXPECT_EQ(here.prefs->read<bool>(cloud::BackendBootstrap::kPendingLocalSignOutKey), true);
    EXPECT_EQ(here.prefs->read<std::string>(cloud::kLastBackendUrlKey), Cluster::gatewayUrl);
  }
  core::ScopedContainer next;
  Installation again(home->root() / "switch");
  auto& tasks = core::Container::global().get<cloud::LaunchTasks>();
  tasks.start();
  core::runUntilComplete(tasks.restored());
  EXPECT_TRUE(cloud::backendReadyProvider().state());
  EXPECT_FALSE(cloud::currentUserProvider().state());
  EXPECT_TRUE(cloud::authSettledProvider().state());
  EXPECT_FALSE(again.prefs->read<bool>(cloud::BackendBootstrap::kPendingLocalSignOutKey).has_value());
}

TEST_F(Account, ALinkTwiceOrItsCodeInTwoLinksIsExchangedOnceAndQueuedDialogsWaitForIt) {
  Installation here(home->root() / "links");
  auto& auth = cloud::authService();
  auto& links = core::Container::global().get<cloud::ui::AuthLinkHandler>();
  core::runUntilComplete(auth.signUp("dee@example.com", "Secret-1a!"));
  const auto link = followNewestLink("dee@example.com");

  // A dialog queued while the link is handled shows after it.
  std::vector<std::string> order;
  auto handling = [](cloud::ui::AuthLinkHandler& links, std::string link, std::vector<std::string>& order)
      -> core::Task<void> {
    co_await links.handle(link);
    order.push_back("link handled");
  }(links, link, order);
  auto alive = std::make_shared<int>(0);
  core::spawn(std::move(handling), "link", "test");
  EXPECT_TRUE(widgets::pendingAppLinkHandling().pending());
  auto dialog = widgets::runExclusive(core::AliveToken(alive), [&order]() -> core::Task<std::any> {
    order.push_back("dialog shown");
    co_return std::any();
  });
  core::runUntilComplete(std::move(dialog));
  EXPECT_EQ(order, (std::vector<std::string>{"link handled", "dialog shown"}));
  ASSERT_TRUE(cloud::currentUserProvider().state());

  // The same link again at once, and its code in another link: no second exchange.
  core::runUntilComplete(links.handle(link));
  core::runUntilComplete(links.handle(link + "&type=signup"));
  EXPECT_EQ(links.exchanges(), 1);
  EXPECT_FALSE(widgets::pendingAppLinkHandling().pending());

  // Links without a code, signed in: the bare one says so; one with an error fragment too.
  core::runUntilComplete(links.handle("tamberlokorvel://auth/signup"));
  EXPECT_EQ(links.lastNotice(), "You are signed in already — nothing else to do with this link.");
  core::runUntilComplete(links.handle("tamberlokorvel://auth/signup#error_description=Email+link+is+invalid"));
  EXPECT_EQ(links.lastNotice(), "You are signed in already — nothing else to do with this link.");
  core::runUntilComplete(auth.signOut());
  core::runUntilComplete(links.handle("tamberlokorvel://auth/signup#error_code=otp_expired"));
  EXPECT_EQ(links.lastNotice(), "This link is no longer valid. Request a new one and try again.");
  EXPECT_EQ(links.exchanges(), 1);
  const auto log = diagnostics::inMemoryLogTail(1 << 20);
  EXPECT_EQ(log.find(link.substr(link.find("code=") + 5)), std::string::npos);
}

TEST_F(Account, TermsAreReadFromTheProfileAcceptedOnceAndThenAnsweredHere) {
  Installation here(home->root() / "terms");
  auto& terms = cloud::termsService();
  EXPECT_FALSE(core::runUntilComplete(terms.readTermsVersion()));  // signed out: no request
  auto& auth = cloud::authService();
  core::runUntilComplete(auth.signUp("eve@example.com", "Secret-1a!"));
  core::runUntilComplete(auth.consumeAuthLink(followNewestLink("eve@example.com"), "auth_link_consumed"));
  const auto user = cloud::currentUserProvider().state();
  ASSERT_TRUE(user);
  admin.must("delete from public.profiles where id = $1", {user->id});
  EXPECT_FALSE(core::runUntilComplete(terms.readTermsVersion()));
  // No profile row: the acceptance makes one.
  core::runUntilComplete(terms.acceptTerms());
  auto row = admin.must("select terms_version, terms_accepted_at is not null from public.profiles where id = $1",
                        {user->id});
  ASSERT_EQ(row.rows.size(), 1u);
  EXPECT_EQ(row.rows[0][0], "2");
  EXPECT_EQ(row.rows[0][1], "t");
  EXPECT_EQ(here.prefs->read<bool>(cloud::termsAcceptedKey(user->id)), true);
  // Version 1 on the server no longer matters once accepted here.
  admin.must("update public.profiles set terms_version = 1 where id = $1", {user->id});
  EXPECT_TRUE(core::runUntilComplete(terms.readTermsVersion()));
  // Another installation reads the server's version 1: not accepted, nothing cached.
  core::runUntilComplete(here.prefs->remove(cloud::termsAcceptedKey(user->id)));
  EXPECT_FALSE(core::runUntilComplete(terms.readTermsVersion()));
  EXPECT_FALSE(here.prefs->read<bool>(cloud::termsAcceptedKey(user->id)).has_value());
  admin.must("update public.profiles set terms_version = 3 where id = $1", {user->id});
  EXPECT_TRUE(core::runUntilComplete(terms.readTermsVersion()));
  EXPECT_EQ(here.prefs->read<bool>(cloud::termsAcceptedKey(user->id)), true);
}

TEST_F(Account, LinksWithAnErrorOrImplicitTokensExchangeNothing) {
  Installation here(home->root() / "switches");
  auto& auth = cloud::authService();
  auto& links = core::Container::global().get<cloud::ui::AuthLinkHandler>();
  core::runUntilComplete(cloud::backendBootstrap().ensure());
  admin.must("insert into auth.test_switches values ('link_error_fragment')");
  core::runUntilComplete(auth.signUp("fay@example.com", "Secret-1a!"));
  const auto refused = followNewestLink("fay@example.com");
  admin.must("delete from auth.test_switches");
  EXPECT_EQ(cloud::classifyAuthLink(refused).route, cloud::AuthLinkRoute::codelessError) << refused;
  core::runUntilComplete(links.handle(refused));
  EXPECT_EQ(links.lastNotice(), "This link is no longer valid. Request a new one and try again.");

  admin.must("insert into auth.test_switches values ('link_implicit_tokens')");
  core::runUntilComplete(auth.signUp("gus@example.com", "Secret-1a!"));
  const auto implicit = followNewestLink("gus@example.com");
  admin.must("delete from auth.test_switches");
  EXPECT_EQ(cloud::classifyAuthLink(implicit).route, cloud::AuthLinkRoute::implicitSession) << implicit;
  core::runUntilComplete(links.handle(implicit));
  // The tokens of such a link are not taken: nobody is signed in, and no code was exchanged.
  EXPECT_FALSE(cloud::currentUserProvider().state());
  EXPECT_EQ(links.exchanges(), 0);
  const auto log = diagnostics::inMemoryLogTail(1 << 20);
  const auto token = cloud::linkQueryParameters(implicit)["access_token"];
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(Account, RevokedSessionsOfferTheSignInAgainOncePerEmail) {
  const auto folder = home->root() / "revoked";
  {
    core::ScopedContainer run;
    Installation here(folder);
    auto& auth = cloud::authService();
    core::runUntilComplete(auth.signUp("hal@example.com", "Secret-1a!"));
    core::runUntilComplete(auth.consumeAuthLink(followNewestLink("hal@example.com"), "auth_link_consumed"));
    core::runUntilComplete(auth.signIn("hal@example.com", "Secret-1a!"));
    ASSERT_TRUE(cloud::currentUserProvider().state());
    // Signed in here: nothing to offer.
    EXPECT_EQ(core::runUntilComplete(cloud::takeSignInAgainPrompt(core::Container::global())), std::nullopt);
  }
  EXPECT_GE(std::stoi(admin.must("select auth.revoke_sessions('hal@example.com')").rows[0][0]), 1);
  for (int start = 0; start < 2; ++start) {
    core::ScopedContainer run;
    Installation again(folder);
    auto& tasks = core::Container::global().get<cloud::LaunchTasks>();
    tasks.start();
    core::runUntilComplete(tasks.restored());
    EXPECT_FALSE(cloud::currentUserProvider().state());
    EXPECT_TRUE(cloud::authSettledProvider().state());
    // The first start after the revocation offers the sign-in once; the next does not.
    EXPECT_EQ(core::runUntilComplete(cloud::takeSignInAgainPrompt(core::Container::global())),
              start == 0 ? std::optional<std::string>("hal@example.com") : std::nullopt);
    if (start == 1) {
      // A successful sign-in empties the mark; a voluntary sign-out empties the e-mail: no offer.
      auto& auth = cloud::authService();
      core::runUntilComplete(auth.signIn("hal@example.com", "Secret-1a!"));
      EXPECT_EQ(again.meta("involuntary_signout_prompted"), "");
      core::runUntilComplete(auth.signOut());
      EXPECT_EQ(core::runUntilComplete(cloud::takeSignInAgainPrompt(core::Container::global())), std::nullopt);
    }
  }
}

TEST_F(Account, APasswordChangeNeedsTheCurrentPasswordAndARecoveryLinkSetsANewOne) {
  Installation here(home->root() / "password");
  ::testing::internal::CaptureStdout();  // the debug events, which the log checks below read too
  auto& auth = cloud::authService();
  core::runUntilComplete(auth.changePassword("Secret-1a!", "Better-2b?"));
  EXPECT_EQ(failure(), AuthErrorKind::noSignedInEmail);
  core::runUntilComplete(auth.signUp("ida@example.com", "Secret-1a!"));
  core::runUntilComplete(auth.consumeAuthLink(followNewestLink("ida@example.com"), "auth_link_consumed"));
  core::runUntilComplete(auth.changePassword("Wrong-1a!", "Better-2b?"));
  EXPECT_EQ(failure(), AuthErrorKind::currentPasswordIncorrect);
  // Another device signed in to the account before the change.
  cloud::BackendClient other(cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey},
                             std::make_shared<cloud::TimeoutHttpClient>(),
                             core::PreferenceStore::open(home->root() / "other-device.json"));
  core::runUntilComplete(other.auth().signInWithPassword("ida@example.com", "Secret-1a!"));
  core::runUntilComplete(auth.changePassword("Secret-1a!", "Better-2b?"));
  ASSERT_FALSE(auth.state().failed()) << core::errorText(auth.state().error);
  // As the dialog says, the other device is signed out: its session is gone and cannot be
  // renewed; this device's goes on.
  const std::string uid = cloud::currentUserProvider().state()->id;
  EXPECT_EQ(admin.must("select count(*) from auth.sessions where user_id = $1", {uid}).rows[0][0], "1");
  EXPECT_ANY_THROW(core::runUntilComplete(other.auth().refreshSession()));
  EXPECT_NO_THROW(core::runUntilComplete(cloud::backendBootstrap().requireClient()->auth().refreshSession()));
  core::runUntilComplete(auth.signOut());
  core::runUntilComplete(auth.signIn("ida@example.com", "Secret-1a!"));
  EXPECT_EQ(failure(), AuthErrorKind::wrongCredentials);
  core::runUntilComplete(auth.signIn("ida@example.com", "Better-2b?"));
  ASSERT_FALSE(auth.state().failed()) << core::errorText(auth.state().error);
  core::runUntilComplete(auth.signOut());

  // Forgotten: the recovery link's session sets a new password without the current one.
  core::runUntilComplete(auth.requestPasswordReset("ida@example.com"));
  const auto link = followNewestLink("ida@example.com");
  EXPECT_EQ(core::runUntilComplete(auth.consumeAuthLink(link, "password_recovery_link_consumed")),
            cloud::AuthLinkOutcome::consumed);
  core::runUntilComplete(auth.setNewPassword("Newest-3c#"));
  ASSERT_FALSE(auth.state().failed()) << core::errorText(auth.state().error);
  core::runUntilComplete(auth.signOut());
  core::runUntilComplete(auth.signIn("ida@example.com", "Newest-3c#"));
  EXPECT_FALSE(auth.state().failed());
  const auto log = diagnostics::inMemoryLogTail(1 << 20) + ::testing::internal::GetCapturedStdout();
  for (const char* secret : {"Secret-1a!", "Better-2b?", "Newest-3c#"}) EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_NE(log.find("password_changed ok=true"), std::string::npos) << log;
  EXPECT_NE(log.find("password_updated ok=true"), std::string::npos);
  EXPECT_EQ(log.find(link.substr(link.find("code=") + 5)), std::string::npos);
}

}  // namespace
}  // namespace qzv::backend::testing
