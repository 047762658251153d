// The four routes of a pending incident at start, the 8-second wait for the account's state on
// the fake clock, its end when the backend's set-up ends without a client, and what the automatic
// report carries.
#include "shell/incident_routing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/backend/backend_bootstrap.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/lifetime.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "core/timeout.h"
#include "diagnostics/pending_prompt.h"

namespace qzv::shell {
namespace {

class IncidentRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::installTempHome();
    clock_ = &core::installFakeClock();
    prefs_ = core::runUntilComplete(core::PreferenceStore::obtain());
  }
  void pending(std::optional<std::string> summary, bool serious) {
    diagnostics::PendingPromptFields fields;
    fields.serious = serious;
    fields.category = "crash";
    core::runUntilComplete(diagnostics::setPendingSupportPrompt(*prefs_, std::move(summary), true, fields));
  }
  // The routing with an account state that resolves (or never does), a user or none.
  IncidentRouting routing(bool resolves, bool signedIn) {
    IncidentRouting r;
    r.waitAuthResolved = [resolves]() -> core::Task<bool> {
      core::Completer<bool> never;
      if (resolves) co_return true;
      auto future = never.future();
      try {
        co_return co_await core::withTimeout(std::move(future), kAuthResolveWait);
      } catch (const core::TimeoutException&) {
        co_return false;
      }
    };
    r.signedIn = [signedIn] { return signedIn; };
    r.showDialog = [this](std::optional<std::string> summary) -> core::Task<void> {
      dialogs.push_back(summary.value_or("<none>"));
      co_return;
    };
    r.upload = [this](SupportReport report) -> core::Task<SupportUploadOutcome> {
      uploads.push_back(std::move(report));
      co_return SupportUploadOutcome{true, 0};
    };
    return r;
  }
  core::FakeClock* clock_ = nullptr;
  std::shared_ptr<core::PreferenceStore> prefs_;
  std::vector<std::string> dialogs;
  std::vector<SupportReport> uploads;
};

TEST(IncidentRouteTest, TheRouteFollowsTheAccountAndTheSeriousFlag) {
  EXPECT_EQ(decideIncidentRoute(false, true, true), SupportIncidentRoute::keepPending);
  EXPECT_EQ(decideIncidentRoute(true, true, false), SupportIncidentRoute::autoSend);
  EXPECT_EQ(decideIncidentRoute(true, false, true), SupportIncidentRoute::showDialog);
  EXPECT_EQ(decideIncidentRoute(true, false, false), SupportIncidentRoute::clearSilently);
}

TEST_F(IncidentRoutingTest, AnUnresolvedAccountKeepsThePromptAfterEightSeconds) {
  pending(diagnostics::kUncleanSummary, true);
  core::Lifetime owner;
  std::optional<std::optional<SupportIncidentRoute>> route;
  owner.spawn([](IncidentRouting r, auto* out) -> core::Task<void> {
    *out = co_await routePendingIncident(std::move(r));
  }(routing(false, true), &route));
  core::drainMainLoop();
  clock_->advance(std::chrono::milliseconds(7900));
  EXPECT_FALSE(route);  // still waiting
  clock_->advance(std::chrono::milliseconds(200));
  core::drainMainLoop();
  ASSERT_TRUE(route);
  EXPECT_EQ(*route, SupportIncidentRoute::keepPending);
  EXPECT_TRUE(diagnostics::pendingPromptSet(*prefs_));
  EXPECT_TRUE(dialogs.empty() && uploads.empty());
}

// With no backend configured the set-up ends without a client: the program's wait for the
// account's state ends with it (nobody is signed in), not eight seconds later.
TEST_F(IncidentRoutingTest, TheProgramsWaitEndsWithASetUpThatFindsNoBackend) {
  for (const char* name : {"QZV_BACKEND_URL", "QZV_BACKEND_PUBLISHABLE_KEY"}) unsetenv(name);
  pending(diagnostics::kUncleanSummary, false);
  IncidentRouting program = IncidentRouting::program();
  IncidentRouting recorded = routing(true, false);
  program.showDialog = recorded.showDialog;
  program.upload = recorded.upload;
  // The launch's set-up runs beside the routing, as at start.
  core::spawn([]() -> core::Task<void> {
    EXPECT_THROW(co_await cloud::backendBootstrap().ensure(true), core::StateError);
  }());
  const auto start = clock_->now();
  EXPECT_EQ(core::runUntilComplete(routePendingIncident(program)), SupportIncidentRoute::clearSilently);
  EXPECT_LT(clock_->now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(diagnostics::pendingPromptSet(*prefs_));
  EXPECT_TRUE(dialogs.empty() && uploads.empty());
  EXPECT_TRUE(cloud::authSettledProvider().state());
  EXPECT_FALSE(cloud::backendClientProvider().state());
}

TEST_F(IncidentRoutingTest, SignedInItIsSentOtherwiseAskedOrDropped) {
  // Signed in, sending allowed: an unclean end goes out with the fixed comment; nothing is shown.
  pending(diagnostics::kUncleanSummary, false);
  EXPECT_EQ(core::runUntilComplete(routePendingIncident(routing(true, true))), SupportIncidentRoute::autoSend);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].comment, kUncleanShutdownComment);
  EXPECT_TRUE(uploads[0].automatic);
  EXPECT_EQ(uploads[0].category, "crash");
  EXPECT_FALSE(diagnostics::pendingPromptSet(*prefs_));
  EXPECT_TRUE(dialogs.empty());

  // Signed in, sending switched off: a light incident is dropped, a serious one asked about.
  core::runUntilComplete(prefs_->setBool("support_auto_send", false));
  pending("disk full", false);
  core::runUntilComplete(routePendingIncident(routing(true, true)));
  EXPECT_FALSE(diagnostics::pendingPromptSet(*prefs_));
  EXPECT_EQ(uploads.size(), 1u);
  pending("disk full", true);
  EXPECT_EQ(core::runUntilComplete(routePendingIncident(routing(true, true))), SupportIncidentRoute::showDialog);
  EXPECT_EQ(dialogs, std::vector<std::string>{"disk full"});

  // Nobody signed in: serious is asked about (the unclean summary as stored), light is dropped.
  core::runUntilComplete(diagnostics::clearPendingSupportPrompt(*prefs_));
  pending(diagnostics::kUncleanSummary, true);
  EXPECT_EQ(core::runUntilComplete(routePendingIncident(routing(true, false))), SupportIncidentRoute::showDialog);
  EXPECT_EQ(dialogs.back(), diagnostics::kUncleanSummary);
  core::runUntilComplete(diagnostics::clearPendingSupportPrompt(*prefs_));
  pending("glitch", false);
  EXPECT_EQ(core::runUntilComplete(routePendingIncident(routing(true, false))), SupportIncidentRoute::clearSilently);
  EXPECT_FALSE(diagnostics::pendingPromptSet(*prefs_));
  // No prompt: no route.
  EXPECT_EQ(core::runUntilComplete(routePendingIncident(routing(true, false))), std::nullopt);
}

}  // namespace
}  // namespace qzv::shell
