// Tests of the usage statistics: the record's JSON form, the serialised store, consent and sending.
#include "diagnostics/usage_stats.h"

#include <gmock/gmock.h>
#include <glib.h>

#include "core/completer.h"
#include "core/errors.h"
#include "core/lifetime.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"
#include "diagnostics/test_support.h"

namespace qzv::diagnostics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using core::runUntilComplete;

// The app_meta table in memory; reads or writes fail while told to.
class MemoryAppMeta : public AppMetaAccess {
 public:
  // Fails before it looks at the map, so a failing read gives an error even for a key that has a
  // value. An absent key gives none instead, which the store has to treat as a different case.
  core::Task<std::optional<std::string>> getValue(std::string key) override {
    if (failReads) throw core::StateError("read failed");
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  core::Task<void> writeAppMeta(std::string key, std::string value) override {
    // Counted ahead of the failure check, so `writes` is the number of attempts and includes the
    // failed ones. An unchanged count therefore shows that nothing was even tried.
    ++writes;
    if (failWrites) throw core::StateError("write failed");
    // The value lands only after this await, so a write has a point between its start and its
    // effect where other work could get in. Changes that did not wait for one another could
    // overwrite each other here.
    co_await core::sleepFor(std::chrono::milliseconds(0));
    values[key] = value;
  }
  std::map<std::string, std::string> values;
  bool failReads = false;
  bool failWrites = false;
  int writes = 0;
};

class RecordingBackend : public UsageBackend {
 public:
  core::Task<void> ensureReady() override {
    if (bootstrapFails) throw core::StateError("no backend");
    co_return;
  }
  // Signed in means no more than having an address. With the default of none, uploads run signed
  // out, and the log line of a failed upload shows signed_in: false.
  bool signedIn() override { return email.has_value(); }
  std::optional<std::string> signedInEmail() override { return email; }
  core::Task<void> callProcedure(std::string name, core::Json params) override {
    // Recorded before the failure is raised, so a call that fails still appears in `calls` with
    // its parameters.
    calls.emplace_back(name, params);
    if (procedureFails) throw core::StateError("procedure failed");
    co_return;
  }
  bool bootstrapFails = false;
  bool procedureFails = false;
  std::optional<std::string> email;
  std::vector<std::pair<std::string, core::Json>> calls;
};

class UsageStatsTest : public testing::DiagnosticsTest {
 protected:
  // The base fixture goes first, because the clock and the data directory used by these tests come
  // from it.
  void SetUp() override {
    DiagnosticsTest::SetUp();
    setDebugLogLevel(DebugLogLevel::basic);
    meta = std::make_shared<MemoryAppMeta>();
    // The lambda reads the fixture's `today` at each call, so a test moves the store to another
    // day by assigning that member. The store must not outlive the fixture.
    store = std::make_unique<UsageStatsStore>(meta, [this] { return today; });
    prefs = core::PreferenceStore::open(appData() / "prefs.json");
  }
  // Reads back what was written to the table, not the store's cache, so it proves that a change
  // was persisted. It throws when nothing has been written yet.
  UsageStats stored() const {
    return *UsageStats::fromJson(core::Json::parse(meta->values.at(kUsageStatsKey)));
  }
  // "-" marks a key that has no row at all, which keeps it apart from a row that is there,
  // whatever its value.
  std::string lastUploadKey() const { return meta->values.count(kUsageLastUploadKey) ? meta->values.at(kUsageLastUploadKey) : "-"; }
  void upload(bool force = false) { runUntilComplete(uploadUsageStats(*store, backend, *prefs, force)); }
  std::string logTail() const { return inMemoryLogTail(100000); }

  // Declared before the store, and so destroyed after it, because the store's lambda refers to it.
  std::string today = "2026-03-04";
  std::shared_ptr<MemoryAppMeta> meta;
  std::unique_ptr<UsageStatsStore> store;
  std::shared_ptr<core::PreferenceStore> prefs;
  RecordingBackend backend;
};

// Covers both directions. Reading: 3.9 becomes 3, the text "4" counts as 0, an array in place of
// "features" is ignored, and a feature with an unusable count keeps its name with 0. A numeric
// date or a root that is not an object gives no record at all.
TEST_F(UsageStatsTest, RecordReadsTolerantlyAndWritesItsKeysInOrder) {
  struct Case {
    const char* json;
    std::optional<UsageStats> expected;
  };
  UsageStats three;
  three.launches = 3;
  UsageStats features;
  features.features = {{"setlist", 0}, {"metronome", 2}};
  UsageStats dated;
  dated.lastActiveDate = "2026-01-02";
  const std::vector<Case> cases{
      {R"({"launches": 3.9, "active_days": "4"})", three},
      {R"({"launches": 3, "features": [1, 2]})", three},
      {R"({"features": {"setlist": "x", "metronome": 2.5}})", features},
      {R"({"first_seen": null, "last_active_date": "2026-01-02"})", dated},
      {R"({"first_seen": 20260102})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UsageStats::fromJson(core::Json::parse(c.json)), c.expected) << c.json;
  // Compared as text, not as JSON values, so the order of the keys is checked too. The empty
  // record has no dates, hence no date keys.
  EXPECT_EQ(UsageStats{}.toJson().dump(),
            R"({"launches":0,"active_days":0,"songs_imported":0,"songs_rendered":0,"features":{}})");
}

// The first launch sets both dates and makes launches 1 and active days 1. A second launch on the
// same day raises only launches, and marking the day again changes neither counter.
TEST_F(UsageStatsTest, LaunchesAndActiveDaysCountPerLocalDay) {
  runUntilComplete(store->recordLaunch());
  EXPECT_EQ(meta->values.at(kUsageStatsKey),
            R"({"first_seen":"2026-03-04","last_active_date":"2026-03-04","launches":1,"active_days":1,)"
            R"("songs_imported":0,"songs_rendered":0,"features":{}})");
  runUntilComplete(store->recordLaunch());
  runUntilComplete(store->markActiveDay());
  EXPECT_EQ(stored().launches, 2);
  EXPECT_EQ(stored().activeDays, 1);
  // On the next day marking alone takes active days from 1 to 2. Launches stay at 2 and the first
  // date is kept, while the last active date moves on.
  today = "2026-03-05";
  runUntilComplete(store->markActiveDay());
  EXPECT_EQ(stored().launches, 2);
  EXPECT_EQ(stored().activeDays, 2);
  EXPECT_EQ(stored().firstSeen, "2026-03-04");
  EXPECT_EQ(stored().lastActiveDate, "2026-03-05");
  // Checks the length only, since the local date at this instant depends on the machine's time
  // zone.
  EXPECT_EQ(localDateKey(clock->wallNow()).size(), 10u);
}

TEST_F(UsageStatsTest, ChangesAskedTogetherAllLandInOrder) {
  std::vector<core::Task<void>> pending;
  // None of these is awaited before the next is asked, so all ten are pending together. If each
  // started from the same record, the final count would be below 10.
  for (int i = 0; i < 10; ++i) pending.push_back(store->recordSongRendered());
  // Queued without being awaited: the last one's completion means all were written.
  (void)incrementSongsAddedCounter(*store, 2);
  // Last in the queue, so when it completes the ten renders and the earlier 2 songs have been
  // written as well: 2 + 3 gives the 5 expected below.
  auto last = incrementSongsAddedCounter(*store, 3);
  runUntilComplete(std::move(last));
  EXPECT_EQ(stored().songsRendered, 10);
  EXPECT_EQ(stored().songsImported, 5);

  // Since attempts are counted, an equal number after the next three calls proves that 0, a
  // negative count and an unlisted feature reach no write.
  const int writes = meta->writes;
  runUntilComplete(incrementSongsAddedCounter(*store, 0));
  runUntilComplete(incrementSongsAddedCounter(*store, -4));
  runUntilComplete(FeatureUsage::recordUse(*store, "tuner"));
  EXPECT_EQ(meta->writes, writes);
  runUntilComplete(FeatureUsage::recordUse(*store, "metronome"));
  runUntilComplete(FeatureUsage::recordUse(*store, "metronome"));
  EXPECT_EQ(stored().features, (std::map<std::string, std::int64_t>{{"metronome", 2}}));
}

TEST_F(UsageStatsTest, FailedReadsAndWritesNeverLoseLaterCounts) {
  meta->values[kUsageStatsKey] = "  not json ";
  runUntilComplete(store->recordSongRendered());
  EXPECT_EQ(stored().songsRendered, 1);  // the unreadable record counted as empty

  meta->failWrites = true;
  // The table still says 1 after this, but the cached record says 2. The next successful write
  // stores the whole record, which is why 3 arrives and not 2.
  runUntilComplete(store->recordSongRendered());  // never fails
  meta->failWrites = false;
  runUntilComplete(store->recordSongRendered());
  EXPECT_EQ(stored().songsRendered, 3);  // the cache kept the unwritten change

  auto fresh = std::make_shared<MemoryAppMeta>();
  // With the read failing the store starts from the empty record and goes on counting, so the
  // launch gives 1.
  fresh->failReads = true;
  UsageStatsStore other(fresh, [] { return std::string("2026-03-04"); });
  runUntilComplete(other.recordLaunch());
  EXPECT_EQ(other.cachedRecord()->launches, 1);
}

TEST_F(UsageStatsTest, InstallIdIsStoredOnceOrKeptForTheRunWhenStorageFails) {
  const std::string id = runUntilComplete(store->installId());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(meta->values.at(kUsageInstallIdKey), id);
  EXPECT_EQ(runUntilComplete(store->installId()), id);

  // This local hides the fixture's stored() helper for the rest of the test.
  auto stored = std::make_shared<MemoryAppMeta>();
  stored->values[kUsageInstallIdKey] = "  abc  ";
  // A stored id is used without its surrounding blanks. The temporary store lives until the end of
  // the full expression, so it is still there while the task runs.
  EXPECT_EQ(runUntilComplete(UsageStatsStore(stored).installId()), "abc");

  auto broken = std::make_shared<MemoryAppMeta>();
  broken->failWrites = true;
  UsageStatsStore runOnly(broken);
  const std::string first = runUntilComplete(runOnly.installId());
  EXPECT_EQ(first.size(), 36u);
  // Nothing was stored, so the equal id can only come from the store's memory. A new store on the
  // same table would have to make another one.
  EXPECT_EQ(runUntilComplete(runOnly.installId()), first);
  EXPECT_FALSE(broken->values.count(kUsageInstallIdKey));
}

TEST_F(UsageStatsTest, UploadNeedsConsentAndIsThrottledToOnceAnHour) {
  runUntilComplete(store->recordLaunch());
  // Forcing lifts the hourly limit, never the need for consent.
  upload(true);
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_THAT(logTail(), HasSubstr("[usage] upload skipped: consent off | {force: true}"));

  runUntilComplete(setUsageConsent(*prefs, true));
  EXPECT_EQ(prefs->read<bool>(kUsageConsentAskedKey), true);
  upload();
  ASSERT_EQ(backend.calls.size(), 1u);
  EXPECT_EQ(backend.calls[0].first, "record_usage_ping");
  const auto& p = backend.calls[0].second;
  // Collected in iteration order, so the check below also fixes the order in which the parameters
  // are passed.
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("p_usage_install_id", "p_internal", "p_platform", "p_app_version",
                                           "p_first_seen", "p_last_seen", "p_launches", "p_active_days",
                                           "p_songs_imported", "p_songs_rendered", "p_features"));
  EXPECT_EQ(p["p_platform"], "linux");
  EXPECT_EQ(p["p_launches"], 1);
  EXPECT_EQ(p["p_first_seen"], "2026-03-04");
  // The last-seen value is the moment of the upload in UTC, not the record's last active date. The
  // same moment is stored as the last upload time.
  EXPECT_EQ(p["p_last_seen"], "2026-03-04T05:06:07.089000Z");
  EXPECT_EQ(lastUploadKey(), "2026-03-04T05:06:07.089000Z");

  // 59 minutes are still within the hour, so the plain upload is skipped and only the forced one
  // goes out.
  clock->advance(std::chrono::minutes(59));
  upload();
  EXPECT_EQ(backend.calls.size(), 1u);
  EXPECT_THAT(logTail(), HasSubstr("upload skipped: throttled"));
  upload(true);
  EXPECT_EQ(backend.calls.size(), 2u);
  // 61 minutes after the forced upload the hour is over, whichever of the two uploads it is
  // measured from.
  clock->advance(std::chrono::minutes(61));
  upload();
  EXPECT_EQ(backend.calls.size(), 3u);

  // A stored time in the future throttles until it is an hour past.
  meta->values[kUsageLastUploadKey] = "2027-01-01T00:00:00Z";
  upload();
  EXPECT_EQ(backend.calls.size(), 3u);
}

TEST_F(UsageStatsTest, DeletionClearsTheThrottleAndFailuresAreLoggedNotRaised) {
  runUntilComplete(setUsageConsent(*prefs, true));
  runUntilComplete(store->recordSongRendered());
  upload();
  const std::string id = backend.calls[0].second["p_usage_install_id"];

  runUntilComplete(setUsageConsent(*prefs, false));
  // The deletion is sent although consent has just been withdrawn; consent governs uploads only.
  runUntilComplete(deleteUsageStats(*store, backend));
  ASSERT_EQ(backend.calls.size(), 2u);
  EXPECT_EQ(backend.calls[1].first, "delete_usage_ping");
  EXPECT_EQ(backend.calls[1].second.dump(), core::Json({{"p_usage_install_id", id}}).dump());
  EXPECT_EQ(lastUploadKey(), "");

  runUntilComplete(setUsageConsent(*prefs, true));
  // The clock has not moved since the first upload, so this call gets through only because the
  // deletion lifted the limit. The install id and the local counters survive the deletion.
  upload();
  ASSERT_EQ(backend.calls.size(), 3u);
  EXPECT_EQ(backend.calls[2].second["p_usage_install_id"], id);
  EXPECT_EQ(backend.calls[2].second["p_songs_rendered"], 1);

  const std::string before = lastUploadKey();
  // Two hours rule out the limit as the reason for a missing upload. A failed call must leave the
  // stored time alone, or the next attempt would be held back for an hour.
  clock->advance(std::chrono::hours(2));
  backend.procedureFails = true;
  upload();
  EXPECT_THAT(logTail(), HasSubstr("[usage] upload failed | error: Bad state: procedure failed | {signed_in: false, force: false}"));
  EXPECT_EQ(lastUploadKey(), before);
  runUntilComplete(deleteUsageStats(*store, backend));
  EXPECT_THAT(logTail(), HasSubstr("[usage] delete failed"));
  // A failed bootstrap is logged with its own message, apart from a failed procedure call.
  backend.bootstrapFails = true;
  upload();
  EXPECT_THAT(logTail(), HasSubstr("[usage] upload aborted: bootstrap ensure failed"));
}

TEST_F(UsageStatsTest, InternalUsersByDomainOrDigest) {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, "boss@elsewhere.org", -1);
  const InternalUserConfig config{"maker.com", "maker.app", digest};
  // GLib hands over ownership of the string. It can be freed here because the config holds its own
  // copy.
  g_free(digest);
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"  Ann@Maker.COM ", true},  {"x@maker.app", true},           {"x@y@maker.com", true},
      {"maker.com", false},        {"boss@elsewhere.org", true},    {" BOSS@Elsewhere.org", true},
      {"other@elsewhere.org", false}, {std::nullopt, false},        {"maker.com@other.net", false},
  };
  for (const auto& [email, internal] : cases) EXPECT_EQ(isInternalUser(email, config), internal) << email.value_or("none");
  backend.email = "ann@maker.com";
  EXPECT_FALSE(isInternalUser("", config));
}

// Consent withdrawn while an upload waits for the backend: nothing is sent, and the deletion asked
// meanwhile runs after the upload, on the same chain.
class SlowBackend : public RecordingBackend {
 public:
  // Suspends the caller until the test completes `ready`, which lets the test act while an upload
  // is under way.
  core::Task<void> ensureReady() override {
    co_await ready.future();
  }
  core::Completer<void> ready;
};

TEST_F(UsageStatsTest, WithdrawnConsentLeavesNothingBehindAndTheDeletionComesAfterTheUpload) {
  runUntilComplete(setUsageConsent(*prefs, true));
  SlowBackend slow;
  core::Lifetime owner;
  bool uploaded = false, deleted = false;
  // The lambda captures nothing and takes all it needs as parameters. Captures would live in the
  // temporary lambda object, gone after this statement, while the parameters are kept in the
  // coroutine's frame until it ends.
  owner.spawn([](UsageStatsStore& s, UsageBackend& b, core::PreferenceStore& p, bool& done) -> core::Task<void> {
    co_await uploadUsageStats(s, b, p, true);
    done = true;
  }(*store, slow, *prefs, uploaded));
  // Lets the upload run up to its wait for the backend, past its first look at the consent. The
  // withdrawal that follows can then be noticed only by a second look after the wait.
  core::drainMainLoop();
  runUntilComplete(setUsageConsent(*prefs, false));
  owner.spawn([](UsageStatsStore& s, UsageBackend& b, bool& done) -> core::Task<void> {
    co_await deleteUsageStats(s, b);
    done = true;
  }(*store, slow, deleted));
  core::drainMainLoop();
  // The deletion has not started either; it is queued behind the waiting upload.
  EXPECT_FALSE(uploaded || deleted);
  EXPECT_TRUE(slow.calls.empty());
  slow.ready.complete();
  runUntilComplete(store->backendCalls().whenIdle());
  // An idle chain does not yet mean that the two spawned coroutines have resumed and set their
  // flags; draining the loop gives them that turn.
  core::drainMainLoop();
  EXPECT_TRUE(uploaded && deleted);
  ASSERT_EQ(slow.calls.size(), 1u);  // the deletion only: the upload saw the consent gone
  EXPECT_EQ(slow.calls[0].first, "delete_usage_ping");
}

}  // namespace
}  // namespace qzv::diagnostics
