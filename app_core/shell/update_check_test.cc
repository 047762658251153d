// The update check against a manifest source: the outcomes, the states they leave, the gate, the
// automatic-check switch and an unknown running version.
#include "shell/update_check.h"

#include <gtest/gtest.h>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/fake_clock.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/test_library.h"
#include "settings/preferences_notifier.h"
#include "settings/update_check_state.h"
#include "shell/notices.h"
#include "shell/shell_test_support.h"

namespace qzv::shell {
namespace {

// Puts an UpdateSource into the global container whose closures read the fixture's members through
// `this`. A test changes `running` or `manifest` between checks and the next check sees it, with
// no network involved.
class UpdateCheckTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    core::Container::global().override<database::LibraryDatabase>(db_);
    core::installFakeClock();
    auto s = std::make_shared<UpdateSource>();
    s->siteUrl = "https://example.org";
    s->runningVersion = [this]() -> core::Task<std::optional<std::string>> { co_return running; };
    s->fetchManifest = [this]() -> core::Task<std::optional<core::Json>> {
      ++fetches;
      // Returns a copy, so the same manifest serves several checks until the test replaces it.
      co_return manifest;
    };
    core::Container::global().override(s);
  }
  // A manifest whose stable channel offers `version`.
  static core::Json offering(const std::string& version) {
    return core::Json::parse(R"({"schemaVersion": 1, "channels": {"stable": {"version": ")" + version +
                             R"(", "releaseNotes": "**New**", "downloads": {"linux": "https://example.org/a.tar.gz"}}}})");
  }
  // Runs one check to its end and returns a copy of the status. The notifier comes from the
  // container on every call, so state such as dismissedVersion carries over from one check to the
  // next within a test.
  UpdateStatus check(bool force = false) {
    auto& n = core::Container::global().get<UpdateStatusNotifier>();
    core::runUntilComplete(n.checkForAppUpdate(force));
    return n.state();
  }
  std::optional<std::string> running = "1.4.0+11";
  std::optional<core::Json> manifest;
  // Counts the fetches, which tells a check that was stopped early from one that ran and found
  // nothing.
  int fetches = 0;
};

TEST(UpdateVersionsTest, BuildNumbersCountForTheUpdateCheck) {
  EXPECT_EQ(compareUpdateVersions("1.4.0+11", "1.4.0+12"), UpdateOutcome::updateAvailable);
  // With equal version numbers, the one without a build number ranks lower, so a channel offering
  // plain 1.4.0 is behind 1.4.0+11.
  EXPECT_EQ(compareUpdateVersions("1.4.0+11", "1.4.0"), UpdateOutcome::channelBehind);
  // A leading "v" and a missing third part make no difference: v1.4 equals 1.4.0.
  EXPECT_EQ(compareUpdateVersions("1.4.0", "v1.4"), UpdateOutcome::upToDate);
  // An empty channel version, which is what a manifest without "version" yields, is never offered
  // over 1.4.0.
  EXPECT_EQ(compareUpdateVersions("1.4.0", ""), UpdateOutcome::channelBehind);
}

TEST_F(UpdateCheckTest, EachManifestLeavesItsState) {
  manifest = offering("1.4.0+12");
  UpdateStatus s = check();
  EXPECT_FALSE(s.checking);
  EXPECT_EQ(s.latestVersion, "1.4.0+12");
  EXPECT_EQ(s.releaseNotes, "**New**");
  EXPECT_EQ(s.downloadUrl, "https://example.org/a.tar.gz");
  EXPECT_TRUE(s.lastCheckTime);
  // The maintenance page's section reads the same.
  const auto& section = core::Container::global().get<UpdateStatusNotifier>().sectionState().state();
  // Asserted rather than expected, because the next line dereferences the outcome.
  ASSERT_TRUE(section.outcome);
  EXPECT_EQ(section.outcome->newerVersion, "1.4.0+12");

  // Closed for 1.4.0+12, the banner stays closed for it and comes back for a newer one.
  core::Container::global().get<UpdateStatusNotifier>().dismissUpdateBanner();
  manifest = offering("1.4.0+12");
  // The new check clears latestVersion and finds it again, but must not clear the dismissal.
  EXPECT_EQ(check().dismissedVersion, "1.4.0+12");
  manifest = offering("1.5.0");
  s = check();
  EXPECT_EQ(s.latestVersion, "1.5.0");
  // 1.5.0 differs from the dismissed 1.4.0+12, which is the difference that brings the banner
  // back.
  EXPECT_NE(s.latestVersion, s.dismissedVersion);

  // Manifests that must offer nothing, each with the error and the updatesDisabled flag it leaves.
  // A switched-off or missing stable channel sets the flag without an error; a member of the wrong
  // type does the opposite.
  struct Case {
    const char* manifest;
    std::optional<std::string> error;
    bool disabled;
  } cases[] = {
      {R"({"schemaVersion": 1, "channels": {"stable": {"version": "1.4.0"}}})", std::nullopt, false},  // behind
      {R"({"schemaVersion": 1, "channels": {"stable": {"available": false, "version": "9.0.0"}}})", std::nullopt, true},
      {R"({"schemaVersion": 1, "channels": {"beta": {}}})", std::nullopt, true},
      {R"({"schemaVersion": 1, "channels": []})", "\"channels\" is not an object", false},
      {R"({"schemaVersion": 1, "channels": {"stable": {"version": 3}}})", "\"version\" is not text", false},
  };
  for (const auto& c : cases) {
    manifest = core::Json::parse(c.manifest);
    s = check();
    // The check before this loop left 1.5.0 in the status, so the first case also shows that an
    // old result does not survive a new check.
    EXPECT_EQ(s.latestVersion, std::nullopt) << c.manifest;
    EXPECT_EQ(s.error, c.error) << c.manifest;
    EXPECT_EQ(s.updatesDisabled, c.disabled) << c.manifest;
    EXPECT_FALSE(s.checking);
  }
  manifest.reset();  // unusable or unreachable
  s = check();
  EXPECT_EQ(s.error, kUpdateUnreachable);
  EXPECT_EQ(core::Container::global().get<UpdateStatusNotifier>().sectionState().state().outcome->error,
            kUpdateUnreachable);
}

TEST_F(UpdateCheckTest, TheSwitchTheGateAndAnUnknownVersion) {
  manifest = offering("2.0.0");
  // The automatic check off: the start-up check does nothing, the settings' check runs.
  core::runUntilComplete(core::Container::global().get<settings::PreferencesNotifier>().set(
      &settings::AppPreferences::autoCheckForUpdates, false));
  // No lastCheckTime means that the check returned before it touched the status, not that it ran
  // and found nothing.
  EXPECT_FALSE(check().lastCheckTime);
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(check(true).latestVersion, "2.0.0");
  EXPECT_EQ(fetches, 1);

  // An unreadable (or empty) running version counts as "0.0.0": the channel's version is offered.
  UpdateStatus s;
  // Covers both forms of "unknown": no value at all and an empty string.
  for (std::optional<std::string> unknown : {std::optional<std::string>(), std::optional<std::string>("")}) {
    running = unknown;
    EXPECT_EQ(core::runUntilComplete(currentVersionForUpdate(core::Container::global().get<UpdateSource>())), "0.0.0");
    s = check(true);
    EXPECT_EQ(s.latestVersion, "2.0.0");
    // An unknown running version is not reported as an error; the comparison simply runs against
    // 0.0.0.
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_TRUE(s.lastCheckTime);
  }

  // A blocking gate stops the check, also from the settings: nothing is fetched.
  auto source = std::make_shared<NoticesSource>();
  // The gate compares its own running version, 1.4.0, with the minimum of 1.5.0 set below, so the
  // updateCheck service is blocked.
  source->runningVersion = []() -> core::Task<std::optional<std::string>> { co_return "1.4.0"; };
  source->fetch = []() -> core::Task<std::optional<NoticesSnapshot>> {
    NoticesSnapshot n;
    ServiceGate g;
    g.service = GatedService::updateCheck;
    g.minSupportedVersion = "1.5.0";
    n.gates.push_back(g);
    n.fetchedAt = database::DateTime::now().toUtc();
    co_return n;
  };
  core::Container::global().override(source);
  auto& notices = core::Container::global().get<RemoteNoticesNotifier>();
  // The notices are fetched asynchronously; they have to arrive before the gate is asked, or there
  // would be no gate to block anything.
  testing::settleNotices(notices);
  // Makes sure the gate really blocks, so that the unchanged fetch count below can be put down to
  // it.
  ASSERT_FALSE(serviceGateFor(core::Container::global(), GatedService::updateCheck).allowed());
  const int before = fetches;
  // Forced, since the automatic check is still off in this test and would otherwise stop the check
  // before the gate.
  s = check(true);
  EXPECT_EQ(fetches, before);
  EXPECT_FALSE(s.checking);
}

// The maker's site on 127.0.0.1: one answer for the manifest's path, and the log of requests.
class ManifestSite {
 public:
  ManifestSite() {
    server_ = soup_server_new(nullptr, nullptr);
    // A null path registers the handler for every path, so a request to a wrong address is logged
    // too instead of going unnoticed.
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
          auto* site = static_cast<ManifestSite*>(self);
          site->log.push_back(path);
          soup_server_message_set_status(msg, static_cast<guint>(site->status), nullptr);
          // SOUP_MEMORY_COPY makes libsoup take its own copy of the body, so the test may replace
          // `body` for the next case.
          soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, site->body.data(),
                                           site->body.size());
        },
        this, nullptr);
    // Port 0 lets the system pick a free port; the address actually used is then read back from
    // the server's URIs.
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    gchar* s = g_uri_to_string(static_cast<GUri*>(uris->data));
    base = s;
    // The manifest path starts with a slash, so the one at the end of the server's address is
    // dropped to avoid "//updates".
    if (base.ends_with("/")) base.pop_back();
    g_free(s);
    // The caller owns both the list and the URIs in it, so both are freed.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~ManifestSite() {
    // Stops listening before the reference is dropped, as the handler holds a plain pointer to
    // this object.
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string base;
  int status = 200;
  std::string body;
  std::vector<std::string> log;

 private:
  SoupServer* server_;
};

TEST(UpdateManifestTest, OnlyAnObjectOfSchemaOneAnsweredWith200IsUsable) {
  ManifestSite site;
  // Each unusable case breaks one rule: a schema that is too new, a schema given as text, an array
  // at the top, the byte 0xff that is not valid UTF-8, and a good body answered with 404.
  struct Case {
    int status;
    std::string body;
    bool usable;
  } cases[] = {
      {200, R"({"schemaVersion": 1, "channels": {}})", true},
      {200, R"({"schemaVersion": 2})", false},
      {200, R"({"schemaVersion": "1"})", false},
      {200, R"([1])", false},
      {200, "{\"schemaVersion\": 1, \"x\": \"\xff\"}", false},
      {404, R"({"schemaVersion": 1})", false},
  };
  for (const auto& c : cases) {
    site.status = c.status;
    site.body = c.body;
    EXPECT_EQ(core::runUntilComplete(fetchUpdateManifest(site.base)).has_value(), c.usable) << c.body;
  }
  // One request per case: an unusable answer is not asked for again.
  EXPECT_EQ(site.log.size(), std::size(cases));
  EXPECT_EQ(site.log.front(), kUpdateManifestPath);
  // Nobody listening: nothing, soon.
  EXPECT_FALSE(core::runUntilComplete(fetchUpdateManifest("http://127.0.0.1:9")));
}

}  // namespace
}  // namespace qzv::shell
