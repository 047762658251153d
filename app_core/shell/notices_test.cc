// The notices' marks in app_meta, the notices state's marking operations and the choice of the
// critical notice shown as a dialog.
#include "shell/notices.h"
#include "shell/shell_test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/container.h"
#include "core/desktop_handoff.h"
#include "core/lifetime.h"
#include "shell/app_version.h"
#include "shell/support_upload.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/fake_clock.h"
#include "database/app_meta.h"
#include "diagnostics/log_store.h"
#include "database/library_database.h"
#include "database/test_library.h"

namespace qzv::shell {
namespace {

using database::DateTime;

class NoticesTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    TempLibraryTest::SetUp();
    core::Container::global().override<database::LibraryDatabase>(db_);
    clock_ = &core::installFakeClock();
    clock_->setWallTime(core::Clock::WallTime(std::chrono::seconds(1'700'000'000)));
  }
  std::optional<std::string> stored() {
    return core::runUntilComplete(database::AppMetaDao(*db_).getValue(kInfoDismissalKey));
  }
  void store(std::string value) { core::runUntilComplete(database::writeAppMeta(*db_, kInfoDismissalKey, std::move(value))); }
  core::FakeClock* clock_ = nullptr;
};

TEST_F(NoticesTest, MarksAreReadTolerantlyAndWrittenOnlyWhenSet) {
  InfoNoticeStore notices(*db_);
  EXPECT_TRUE(core::runUntilComplete(notices.loadDismissals()).empty());  // no value
  for (const char* text : {"", "[1, 2]", "{not json", "\"text\""}) {
    store(text);
    EXPECT_TRUE(core::runUntilComplete(notices.loadDismissals()).empty()) << text;
  }
  // A mark that is no text naming an instant is absent; the other marks of that notice count.
  store(R"({"a": {"seen": 5, "dismissed": "2024-03-05T14:07:09.000Z", "modal_shown": "soon"}, "b": 3,
            "c": {"modal_shown": "2024-03-05T15:07:09+01:00"}})");
  const auto read = core::runUntilComplete(notices.loadDismissals());
  ASSERT_EQ(read.size(), 2u);
  EXPECT_FALSE(read.at("a").seen);
  ASSERT_TRUE(read.at("a").dismissed);
  EXPECT_EQ(read.at("a").dismissed->unixSeconds(), 1709647629);
  EXPECT_FALSE(read.at("a").modalShown);
  EXPECT_EQ(read.at("c").modalShown, read.at("a").dismissed);
  EXPECT_EQ(readInfoDismissals(infoDismissalsJson(read)), read);
  EXPECT_EQ(infoDismissalsJson({{"x", InfoDismissal{}.copyWith(DateTime::fromUnixSeconds(1709647629, true))}}),
            R"({"x":{"seen":"2024-03-05T14:07:09.000Z"}})");
  // copyWith keeps the marks it is not given.
  const InfoDismissal both = read.at("a").copyWith(DateTime::fromUnixSeconds(1, true));
  EXPECT_EQ(both.dismissed, read.at("a").dismissed);
  EXPECT_EQ(both.seen, DateTime::fromUnixSeconds(1, true));
}

TEST_F(NoticesTest, EachMarkIsSetOnceAndDismissingAnUnseenNoticeSetsBoth) {
  InfoNoticeStore notices(*db_);
  const auto first = core::runUntilComplete(notices.dismiss("n1")).at("n1");
  ASSERT_TRUE(first.seen && first.dismissed);
  EXPECT_EQ(*first.seen, *first.dismissed);
  EXPECT_TRUE(first.seen->isUtc());
  EXPECT_FALSE(first.modalShown);

  clock_->advance(std::chrono::seconds(60));
  auto marks = core::runUntilComplete(notices.markSeen("n1"));
  EXPECT_EQ(marks.at("n1"), first);  // seen already: kept
  marks = core::runUntilComplete(notices.markModalShown("n1"));
  ASSERT_TRUE(marks.at("n1").modalShown);
  const auto shown = *marks.at("n1").modalShown;
  EXPECT_EQ(shown.unixSeconds() - first.seen->unixSeconds(), 60);
  clock_->advance(std::chrono::seconds(60));
  EXPECT_EQ(*core::runUntilComplete(notices.markModalShown("n1")).at("n1").modalShown, shown);
  const auto again = core::runUntilComplete(notices.dismiss("n1")).at("n1");
  EXPECT_EQ(*again.seen, *first.seen);  // dismiss sets dismissed every time, seen only once
  EXPECT_EQ(again.dismissed->unixSeconds() - first.dismissed->unixSeconds(), 120);
  EXPECT_EQ(core::runUntilComplete(notices.loadDismissals()).at("n1"), again);

  // The marks of notices no longer shown go, and are saved without them.
  core::runUntilComplete(notices.markSeen("n2"));
  EXPECT_EQ(core::runUntilComplete(notices.loadDismissalsFor({"n2", "n3"})).size(), 1u);
  EXPECT_EQ(readInfoDismissals(*stored()).count("n1"), 0u);
}

TEST_F(NoticesTest, TheFirstCriticalNoticeNeitherDismissedNorShownIsChosen) {
  const auto make = [](const char* id, NoticeSeverity severity, bool dismissible = true) {
    AppNotice n;
    n.id = id;
    n.severity = severity;
    n.dismissible = dismissible;
    return n;
  };
  const auto in = [](std::vector<AppNotice> notices, InfoDismissals marks) {
    RemoteNoticesState s;
    s.notices = std::move(notices);
    s.dismissals = std::move(marks);
    return s;
  };
  const AppNotice info = make("i", NoticeSeverity::info), warning = make("w", NoticeSeverity::warning);
  const AppNotice c1 = make("c1", NoticeSeverity::critical), c2 = make("c2", NoticeSeverity::critical, false);
  EXPECT_EQ(criticalNoticeToShow({}), std::nullopt);
  EXPECT_EQ(criticalNoticeToShow(in({info, warning}, {})), std::nullopt);
  EXPECT_EQ(criticalNoticeToShow(in({info, c1, c2}, {})), c1);
  const DateTime t = DateTime::fromUnixSeconds(1, true);
  EXPECT_EQ(criticalNoticeToShow(in({info, c1, c2}, {{"c1", InfoDismissal{}.copyWith(t)}})), c1);  // seen only
  EXPECT_EQ(criticalNoticeToShow(in({c1, c2}, {{"c1", InfoDismissal{}.copyWith(std::nullopt, t)}})), c2);
  EXPECT_EQ(criticalNoticeToShow(in({c1, c2}, {{"c1", InfoDismissal{}.copyWith(std::nullopt, std::nullopt, t)},
                                               {"c2", InfoDismissal{}.copyWith(std::nullopt, t)}})),
            std::nullopt);
}

ServiceGate makeGate(GatedService service, std::string minimum, Translations reason = {}) {
  ServiceGate g;
  g.service = service;
  g.minSupportedVersion = std::move(minimum);
  g.reasonTranslations = std::move(reason);
  return g;
}

// A notice row as the backend answers it.
core::Json noticeRow(const std::string& id, const std::string& severity, const std::string& from = "2023-01-01T00:00:00Z") {
  core::Json row = core::Json::object();
  row["id"] = id;
  row["severity"] = severity;
  row["title_translations"] = core::Json::object({{"en", "Title " + id}});
  row["body_translations"] = core::Json::object({{"en", "Body **" + id + "**"}});
  row["valid_from"] = from;
  return row;
}

AppNotice notice(const std::string& id, const std::string& severity, const std::string& from = "2023-01-01T00:00:00Z") {
  return AppNotice::fromJson(noticeRow(id, severity, from));
}

// The fetch the notices state sees: a fixed answer, counted.
struct FakeNoticesSource {
  int fetches = 0;
  std::optional<std::string> version = "1.4.0";
  std::optional<NoticesSnapshot> answer;
  bool failing = false;
  void install() {
    auto source = std::make_shared<NoticesSource>();
    source->runningVersion = [this]() -> core::Task<std::optional<std::string>> { co_return version; };
    source->fetch = [this]() -> core::Task<std::optional<NoticesSnapshot>> {
      ++fetches;
      if (failing) throw std::runtime_error("bootstrap failed");
      if (!answer) co_return std::nullopt;
      NoticesSnapshot s = *answer;
      s.fetchedAt = DateTime::now().toUtc();
      co_return s;
    };
    core::Container::global().override(source);
  }
};

TEST(AppVersionTest, VersionsReadAndCompareInTheOneOrder) {
  const auto v = [](long long major, long long minor, long long patch, std::optional<std::string> pre = std::nullopt,
                    long long build = 0) { return AppVersion{major, minor, patch, std::move(pre), build}; };
  struct Case {
    const char* text;
    AppVersion version;
  } reads[] = {
      {"v2.10", v(2, 10, 0)},   {"1.2.3-beta-2+45", v(1, 2, 3, "beta-2", 45)}, {"", v(0, 0, 0)},
      {"  1.2.3 ", v(1, 2, 3)}, {"V1.2", v(1, 2, 0)},                          {"1.2.x", v(1, 2, 0)},
      {"1.2.0+abc", v(1, 2, 0)}, {"1.2.3.4", v(1, 2, 3)},
  };
  for (const auto& c : reads) EXPECT_EQ(parseAppVersion(c.text), c.version) << c.text;
  struct Order {
    const char* a;
    const char* b;
    int gate;    // without build numbers
    int update;  // with them
  } orders[] = {
      {"1.2.0", "1.2.0-rc-1", 1, 1},   {"1.2.0-rc-2", "1.2.0-rc-10", -1, -1}, {"1.2.0-rc", "1.2.0-rc-1", -1, -1},
      {"1.2.0-beta", "1.2.0-rc", -1, -1}, {"1.2.0+7", "1.2.0+9", 0, -1},      {"V1.2", "1.2.0", 0, 0},
      {" 1.2.3 ", "1.2.3", 0, 0},     {"1.2.x", "1.2.0", 0, 0},             {"1.4.0", "1.4.0+11", 0, -1},
      {"1.10.0", "1.9.9", 1, 1},
  };
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& o : orders) {
    EXPECT_EQ(sign(compareAppVersions(parseAppVersion(o.a), parseAppVersion(o.b), false)), o.gate) << o.a << " " << o.b;
    EXPECT_EQ(sign(compareAppVersions(parseAppVersion(o.a), parseAppVersion(o.b), true)), o.update) << o.a << " " << o.b;
  }
  EXPECT_TRUE(isVersionAtLeast("1.2.0+1", "1.2.0+9"));
  EXPECT_FALSE(isVersionAtLeast("1.2.0-rc-1", "1.2.0"));
}

TEST(RemoteNoticeRowsTest, RowsReadByTheirRulesAndWriteBackTheSameKeys) {
  core::Json row = noticeRow("a", "warning");
  row["cta_url"] = "https://example.org/more";
  row["cta_label_translations"] = core::Json::object({{"en", "More"}, {"x", 3}});
  row["target_platforms"] = core::Json::array({"linux", 4, "macos"});
  row["valid_until"] = "2030-01-01T01:00:00+01:00";
  row["dismissible"] = false;
  const AppNotice read = AppNotice::fromJson(row);
  EXPECT_EQ(read.severity, NoticeSeverity::warning);
  EXPECT_EQ(read.category, "announcement");
  EXPECT_EQ(*read.ctaLabelTranslations, (Translations{{"en", "More"}}));
  EXPECT_EQ(*read.targetPlatforms, (std::vector<std::string>{"linux", "macos"}));
  EXPECT_EQ(read.validUntil->unixSeconds(), 1893456000);
  EXPECT_FALSE(read.dismissible);
  EXPECT_EQ(AppNotice::fromJson(read.toJson()), read);
  EXPECT_EQ(read.toJson()["valid_until"], "2030-01-01T00:00:00.000Z");

  // Unknown severity reads as info; the translations tolerate anything.
  core::Json lenient = noticeRow("b", "urgent");
  lenient["title_translations"] = "not a map";
  lenient["severity"] = nullptr;
  EXPECT_EQ(AppNotice::fromJson(lenient).severity, NoticeSeverity::info);
  EXPECT_TRUE(AppNotice::fromJson(lenient).titleTranslations.empty());
  EXPECT_FALSE(AppNotice::fromJson(lenient).toJson().contains("cta_url"));
  // A value of the wrong type, a missing id or start, a start that is no time: the row is an error.
  for (auto [key, value] : std::vector<std::pair<std::string, core::Json>>{
           {"severity", 3}, {"dismissible", "yes"}, {"id", nullptr}, {"valid_from", nullptr},
           {"valid_from", "soon"}, {"cta_url", 5}, {"category", false}}) {
    core::Json broken = noticeRow("c", "info");
    broken[key] = value;
    EXPECT_THROW(AppNotice::fromJson(broken), std::invalid_argument) << key;
  }
  // Gates: an unknown service is no gate; a known one without a minimum is an error.
  EXPECT_EQ(parseServiceGate(core::Json::object({{"service", "teleport"}, {"min_supported_version", "1"}})),
            std::nullopt);
  EXPECT_THROW(parseServiceGate(core::Json::object({{"service", "sync"}})), std::invalid_argument);
  const auto gate = parseServiceGate(core::Json::object(
      {{"service", "update_check"}, {"min_supported_version", "2.0.0"}, {"notice_id", "n1"}}));
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->service, GatedService::updateCheck);
  EXPECT_EQ(gate->noticeId, "n1");
}

TEST(RemoteNoticeRowsTest, TranslationsFallBackFromTagToLanguageToEnglishToTheFirst) {
  const Translations many{{"fr", "Bonjour"}, {"pt", "Olá"}, {"en", "Hello"}, {"pt-BR", ""}};
  struct Case {
    const char* tag;
    std::optional<std::string> text;
  } cases[] = {{"pt-BR", "Olá"}, {"fr", "Bonjour"}, {"de", "Hello"}, {"fr-CA", "Bonjour"}, {"-x", "Hello"}};
  for (const auto& c : cases) EXPECT_EQ(localizedNoticeText(many, c.tag), c.text) << c.tag;
  EXPECT_EQ(localizedNoticeText({{"fr", "Seulement"}}, "en"), "Seulement");
  EXPECT_EQ(localizedNoticeText({}, "en"), std::nullopt);
}

TEST(RemoteNoticeRowsTest, LinksOpenOnlyOverHttpsOrToThisMachine) {
  for (const char* ok : {"https://example.org/x", "HTTPS://example.org", "http://127.0.0.1:8080/a", "http://localhost/"}) {
    EXPECT_TRUE(core::isOpenableWebLink(ok)) << ok;
  }
  for (const char* refused : {"", "http://example.org/", "file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c",
                              "https://", "not a link", "ftp://example.org/"}) {
    EXPECT_FALSE(core::isOpenableWebLink(refused)) << refused;
  }
}

TEST_F(NoticesTest, VisibilityFollowsTimeVersionAndPlatform) {
  NoticesSnapshot s;
  const auto now = DateTime::fromUnixSeconds(1'700'000'000, true);
  s.notices.push_back(notice("started", "info", "2023-01-01T00:00:00Z"));
  s.notices.push_back(notice("future", "info", "2030-01-01T00:00:00Z"));
  AppNotice ended = notice("ended", "info");
  ended.validUntil = DateTime::fromUnixSeconds(1'700'000'000, true);  // ends now: gone
  s.notices.push_back(ended);
  AppNotice mac = notice("mac", "info");
  mac.targetPlatforms = std::vector<std::string>{"macos"};
  s.notices.push_back(mac);
  AppNotice everywhere = notice("everywhere", "info");
  everywhere.targetPlatforms = std::vector<std::string>{};
  s.notices.push_back(everywhere);
  AppNotice upTo = notice("upTo120", "info");
  upTo.targetMaxAppVersion = "1.2.0";
  s.notices.push_back(upTo);
  AppNotice from = notice("from13", "info");
  from.targetMinAppVersion = "1.3.0";
  s.notices.push_back(from);
  putGate(s.gates, makeGate(GatedService::sync, "1.0.0"));
  const auto ids = [](const NoticesSnapshot& f) {
    std::vector<std::string> out;
    for (const auto& n : f.notices) out.push_back(n.id);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(filterVisibleNotices(s, "1.2.0", now)), (V{"started", "everywhere", "upTo120"}));
  EXPECT_EQ(ids(filterVisibleNotices(s, "1.2.1", now)), (V{"started", "everywhere"}));
  EXPECT_EQ(ids(filterVisibleNotices(s, "1.3.0+5", now)), (V{"started", "everywhere", "from13"}));
  // An unknown version sees no notice aimed at versions.
  EXPECT_EQ(ids(filterVisibleNotices(s, std::nullopt, now)), (V{"started", "everywhere"}));
  EXPECT_EQ(ids(filterVisibleNotices(s, "1.2.0", DateTime::fromUnixSeconds(1'900'000'000, true))),
            (V{"started", "future", "everywhere", "upTo120"}));
  EXPECT_EQ(filterVisibleNotices(s, "1.2.0", now).gates, s.gates);
}

TEST_F(NoticesTest, TheCacheHoldsFromTheStartAndReadsTolerantly) {
  InfoNoticeStore notices(*db_);
  NoticesSnapshot s;
  s.notices = {notice("a", "critical"), notice("later", "info", "2030-01-01T00:00:00Z")};
  putGate(s.gates, makeGate(GatedService::supportUpload, "1.5.0", {{"en", "Too old"}}));
  putGate(s.gates, makeGate(GatedService::sync, "1.0.0"));
  putGate(s.gates, makeGate(GatedService::supportUpload, "1.6.0"));  // a later row replaces
  s.fetchedAt = DateTime::fromUnixSeconds(1'699'999'000, true);
  core::runUntilComplete(notices.saveCache(s));
  const auto back = core::runUntilComplete(notices.loadCache());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  ASSERT_EQ(back->gates.size(), 2u);
  EXPECT_EQ(back->gates[0].minSupportedVersion, "1.6.0");

  const auto cacheOf = [&](std::string text) {
    core::runUntilComplete(database::writeAppMeta(*db_, kInfoCacheKey, std::move(text)));
    return core::runUntilComplete(notices.loadCache());
  };
  const std::string valid = noticeRow("v", "info").dump();
  const auto mixed = cacheOf(R"({"notices": ["text", )" + valid + R"(], "gates": {"sync": {"min_supported_version": "1"},
      "teleport": {}, "live_session": 3}, "fetched_at": "2023-11-14T22:00:00Z"})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->notices.size(), 1u);
  EXPECT_EQ(mixed->gates.size(), 1u);
  EXPECT_FALSE(cacheOf(R"({"notices": [], "gates": {}})"));                                   // no fetch time
  EXPECT_FALSE(cacheOf(R"({"notices": [{"id": "x"}], "fetched_at": "2023-11-14T22:00:00Z"})"));  // no start
  // A gate that breaks a rule is passed over, logged; the other gates and the notices stay, and an
  // entry that names its own service is kept under that one.
  diagnostics::clearInMemoryLog();
  const auto oneBroken = cacheOf(R"({"notices": [)" + valid + R"(], "gates": {"sync": {}, "update_check":
      {"min_supported_version": 5}, "support_upload": {"min_supported_version": "1.2", "service": "live_session"}},
      "fetched_at": "2023-11-14T22:00:00Z"})");
  ASSERT_TRUE(oneBroken);
  EXPECT_EQ(oneBroken->notices.size(), 1u);
  ASSERT_EQ(oneBroken->gates.size(), 1u);
  EXPECT_EQ(oneBroken->gates[0].service, GatedService::liveSession);
  EXPECT_EQ(oneBroken->gates[0].minSupportedVersion, "1.2");
  const std::string log = diagnostics::inMemoryLogTail(1 << 20);
  int skipped = 0;
  for (auto at = log.find("cached service gate unreadable"); at != std::string::npos;
       at = log.find("cached service gate unreadable", at + 1))
    ++skipped;
  EXPECT_EQ(skipped, 2) << log;
  EXPECT_FALSE(cacheOf("[1]"));
  EXPECT_FALSE(cacheOf("{broken"));
}

// The cache's text read as it streams by gives what reading its document gives, or fails where
// that fails, whatever the text holds.
TEST(RemoteNoticeRowsTest, TheCacheTextReadsAsItsDocumentDoes) {
  const std::string when = R"("fetched_at": "2023-11-14T22:00:00Z")";
  const std::string row = R"({"id": "a", "valid_from": "2023-01-01T00:00:00Z")";
  const std::vector<std::string> texts = {
      "{" + when + "}",
      R"({"notices": [)" + row + R"(, "title_translations": {"en": "One", "de": 5, "fr": {"x": [1]}, "en": "Two"},
          "target_platforms": ["linux", 3, ["x"], "macos"], "dismissible": null, "extra": {"deep": [[[{}]]]}}], )" + when + "}",
      R"({"notices": [)" + row + R"(, "id": "b", "severity": "warning", "severity": null}], )" + when + "}",
      R"({"notices": [)" + row + R"(, "cta_label_translations": "not a map", "category": null}, 7, [1]], )" + when + "}",
      R"({"notices": [)" + row + R"(}], "notices": {"x": 1}, )" + when + "}",
      R"({"gates": {"sync": {"min_supported_version": "2.0", "service": "live_session"}, "teleport": {},
          "sync": {"min_supported_version": "3.0", "reason_translations": {"en": "Old"}, "notice_id": null}}, )" + when + "}",
      R"({"gates": [{"service": "sync"}], "fetched_at": "2023-11-14T22:00:00Z", "fetched_at": {"a": 1}})",
      R"({"notices": [)" + row + R"(, "dismissible": "yes"}], )" + when + "}",
      R"({"notices": [)" + row + R"(, "valid_until": "soon"}], )" + when + "}",
      R"({"notices": [{"valid_from": "2023-01-01T00:00:00Z", "id": ["a"]}], )" + when + "}",
      R"({"gates": {"live_session": {"min_supported_version": 2}}, )" + when + "}",
      R"({"gates": {"sync": {"min_supported_version": "2.0"}, "update_check": {"min_supported_version": "1"},
          "sync": 3}, )" + when + "}",
      R"({"gates": {"sync": {"min_supported_version": "2.0"}}, "gates": {"update_check": {}}, )" + when + "}",
      R"({"fetched_at": 5})", "[]", "7", "{", R"({"a": 1} x)", "",
  };
  for (const auto& text : texts) {
    std::optional<NoticesSnapshot> byDocument, byStream;
    try {
      const core::Json doc = core::parseOutsideJson(text);
      if (!doc.is_discarded()) byDocument = NoticesSnapshot::fromJson(doc);
    } catch (const std::exception&) {
    }
    try {
      byStream = NoticesSnapshot::fromJsonText(text);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(byStream, byDocument) << text;
  }
}

TEST_F(NoticesTest, TheStateStartsFromTheCacheAndFetchesAtMostEveryFifteenMinutes) {
  FakeNoticesSource source;
  source.install();
  InfoNoticeStore notices(*db_);
  NoticesSnapshot cached;
  cached.notices = {notice("old", "warning")};
  putGate(cached.gates, makeGate(GatedService::supportUpload, "2.0.0"));
  cached.fetchedAt = DateTime::fromUnixSeconds(1'700'000'000 - 60, true);  // a minute ago
  core::runUntilComplete(notices.saveCache(cached));
  core::runUntilComplete(notices.markSeen("old"));

  // Before the cache is read nothing is known: every service allowed.
  EXPECT_TRUE(serviceGateFor(core::Container::global(), GatedService::supportUpload).allowed());
  EXPECT_FALSE(core::Container::global().has<RemoteNoticesNotifier>());  // the check made nothing
  auto& state = core::Container::global().get<RemoteNoticesNotifier>();
  core::runUntilComplete(state.whenLoaded());
  core::drainMainLoop();
  EXPECT_EQ(state.state().notices.size(), 1u);
  EXPECT_TRUE(state.state().dismissals.at("old").seen);
  EXPECT_EQ(serviceGateFor(core::Container::global(), GatedService::supportUpload),
            (GateDecision{GateBlocked{"1.4.0", "2.0.0"}}));
  EXPECT_TRUE(serviceGateFor(core::Container::global(), GatedService::sync).allowed());
  EXPECT_EQ(source.fetches, 0);  // the cache is a minute old

  // Fourteen minutes later still none; after fifteen one fetch, which replaces notices and gates
  // and drops the marks of notices no longer shown.
  source.answer = NoticesSnapshot{};
  source.answer->notices = {notice("new", "critical")};
  putGate(source.answer->gates, makeGate(GatedService::supportUpload, "1.0.0"));
  clock_->advance(std::chrono::minutes(13));
  core::runUntilComplete(state.refresh());
  EXPECT_EQ(source.fetches, 0);
  clock_->advance(std::chrono::minutes(2));
  core::runUntilComplete(state.refresh());
  core::runUntilComplete(state.refresh());
  EXPECT_EQ(source.fetches, 1);
  EXPECT_EQ(state.state().notices.front().id, "new");
  EXPECT_FALSE(state.state().refreshing);
  EXPECT_TRUE(state.state().dismissals.empty());
  EXPECT_EQ(readInfoDismissals(*stored()).count("old"), 0u);
  EXPECT_TRUE(serviceGateFor(core::Container::global(), GatedService::supportUpload).allowed());
  EXPECT_EQ(core::runUntilComplete(notices.loadCache())->notices.front().id, "new");

  // A failing fetch (no answer, or a bootstrap failure) keeps the state in force.
  clock_->advance(std::chrono::minutes(16));
  source.answer.reset();
  const RemoteNoticesState before = state.state();
  core::runUntilComplete(state.refresh());
  source.failing = true;
  core::runUntilComplete(state.refresh());
  EXPECT_EQ(source.fetches, 3);
  EXPECT_EQ(state.state(), before);
}

TEST_F(NoticesTest, AnUnknownVersionIsNeverBlockedAndABrokenCacheStartsEmpty) {
  FakeNoticesSource source;
  source.version.reset();
  source.install();
  core::runUntilComplete(database::writeAppMeta(*db_, kInfoCacheKey, R"({"notices": 1})"));
  source.answer = NoticesSnapshot{};
  putGate(source.answer->gates, makeGate(GatedService::sync, "99.0.0"));
  auto& state = core::Container::global().get<RemoteNoticesNotifier>();
  testing::settleNotices(state);  // the cache had no fetch time: not held back
  EXPECT_EQ(source.fetches, 1);
  EXPECT_EQ(state.state().gates.size(), 1u);
  EXPECT_EQ(state.state().currentVersion, std::nullopt);
  EXPECT_TRUE(serviceGateFor(core::Container::global(), GatedService::sync).allowed());
  EXPECT_TRUE(blockedGates(state.state()).empty());
}

TEST_F(NoticesTest, MarksThatOverlapAreAllKept) {
  InfoNoticeStore notices(*db_);
  // Three changes started together, each loading and saving the whole map.
  core::Lifetime owner;
  owner.spawn(notices.markSeen("a"));
  owner.spawn(notices.dismiss("b"));
  owner.spawn(notices.markModalShown("c"));
  core::runUntilComplete(notices.markSeen("d"));
  core::drainMainLoop();
  const auto all = core::runUntilComplete(notices.loadDismissals());
  EXPECT_EQ(all.size(), 4u);
  EXPECT_TRUE(all.at("a").seen && all.at("b").dismissed && all.at("c").modalShown && all.at("d").seen);
}

TEST_F(NoticesTest, TheScreensChooseFromTheState) {
  RemoteNoticesState s;
  s.currentVersion = "1.4.0";
  s.notices = {notice("i", "info", "2023-05-01T00:00:00Z"), notice("w1", "warning", "2023-01-01T00:00:00Z"),
               notice("w2", "warning", "2023-06-01T00:00:00Z"), notice("n", "notice"), notice("gone", "critical")};
  const DateTime t = DateTime::fromUnixSeconds(1, true);
  s.dismissals = {{"gone", InfoDismissal{}.copyWith(t, t)}, {"i", InfoDismissal{}.copyWith(t)}};
  putGate(s.gates, makeGate(GatedService::liveSession, "2.0.0"));
  putGate(s.gates, makeGate(GatedService::sync, "1.0.0"));
  putGate(s.gates, makeGate(GatedService::bandRealtime, "1.4.1"));
  EXPECT_EQ(unreadNoticeCount(s), 3);
  std::vector<std::string> order;
  for (const auto& n : noticeListOrder(s)) order.push_back(n.id);
  EXPECT_EQ(order, (std::vector<std::string>{"w2", "w1", "n", "i"}));
  EXPECT_EQ(bannerNotice(s)->id, "w1");  // the first of the highest severity, not the newest
  EXPECT_EQ(criticalNoticeToShow(s), std::nullopt);  // the critical one is dismissed
  const auto blocked = blockedGates(s);
  ASSERT_EQ(blocked.size(), 2u);
  EXPECT_EQ(blocked[0].service, GatedService::liveSession);
  EXPECT_EQ(blocked[1].service, GatedService::bandRealtime);
}

TEST_F(NoticesTest, TheStateKeepsWhatIsMarked) {
  FakeNoticesSource source;
  source.install();
  InfoNoticeStore notices(*db_);
  core::runUntilComplete(notices.markModalShown("gone"));
  core::runUntilComplete(notices.dismiss("old"));
  const AppNotice critical = notice("c", "critical"), old = notice("old", "warning"), fresh = notice("f", "info");
  source.answer = NoticesSnapshot{};
  source.answer->notices = {old, critical, fresh};
  auto& state = core::Container::global().get<RemoteNoticesNotifier>();
  testing::settleNotices(state);
  EXPECT_EQ(state.state().dismissals.size(), 1u);  // "gone" is no longer shown
  EXPECT_EQ(criticalNoticeToShow(state.state()), critical);
  core::runUntilComplete(state.markNoticeModalShown("c"));
  EXPECT_EQ(criticalNoticeToShow(state.state()), std::nullopt);
  // Opening the list marks the visible notices without a seen mark; a dismissed one is not visible.
  core::runUntilComplete(state.markAllNoticesSeen());
  EXPECT_TRUE(state.state().dismissals.at("c").seen && state.state().dismissals.at("f").seen);
  EXPECT_EQ(state.state().dismissals, core::runUntilComplete(notices.loadDismissals()));
  core::runUntilComplete(state.dismissRemoteNotice("f"));
  EXPECT_TRUE(state.state().dismissals.at("f").dismissed);
}

TEST_F(NoticesTest, ASupportUploadBelowItsGateSendsNothing) {
  FakeNoticesSource source;
  source.version = "1.0.0";
  source.answer = NoticesSnapshot{};
  putGate(source.answer->gates, makeGate(GatedService::supportUpload, "2.0.0"));
  source.install();
  auto& state = core::Container::global().get<RemoteNoticesNotifier>();
  testing::settleNotices(state);
  SupportReport report;
  report.version = "1.0.0";
  report.category = "other";
  report.payload = "text";
  report.attachments = {{"a.png", "png", "image/png"}};
  // No backend is configured here: an upload that went past the gate would fail on it, not give
  // the gate's answer, and would take the bootstrap's time.
  EXPECT_EQ(core::runUntilComplete(uploadSupportReport(report)), (SupportUploadOutcome{false, 0}));
  EXPECT_FALSE(core::Container::global().has<cloud::BackendBootstrap>());  // never asked for
}

}  // namespace
}  // namespace qzv::shell
