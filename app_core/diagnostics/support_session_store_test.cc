// Tests of the per-run support session logs and their companion files, in "support/sessions" of the
// application-data folder.
#include "diagnostics/support_session_store.h"

#include <gmock/gmock.h>

#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "diagnostics/log_store.h"
#include "diagnostics/test_support.h"

namespace qzv::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class SessionStoreTest : public testing::DiagnosticsTest {
 protected:
  SupportSessionStore& store() { return core::Container::global().get<SupportSessionStore>(); }
  fs::path dir() const { return appData() / "support" / "sessions"; }
  void begin(const std::string& header = "HEADER\n") { core::runUntilComplete(store().begin(header)); }
  void idle() { core::runUntilComplete(store().whenIdle()); }
  // An earlier run's log, named so that ids sort by `n`.
  std::string earlier(int n, const std::vector<std::string>& companions = {}) {
    char id[32];
    std::snprintf(id, sizeof id, "20250101T0000%02d000_%04x", n, n);
    write(dir() / (std::string(id) + ".log"), "old\n");
    for (const auto& ext : companions) write(dir() / (std::string(id) + ext), "");
    return id;
  }
};

TEST_F(SessionStoreTest, SessionLogHasTheHeaderThenStoredLines) {
  begin("=== header ===\n");
  ASSERT_TRUE(store().currentSessionId());
  EXPECT_EQ(*store().currentSessionId(), std::string("20260304T050607089_") + store().currentSessionId()->substr(19));
  EXPECT_EQ(store().currentSessionId()->size(), 23u);
  logWarning("sync", "first");
  logWarning("chordpro_renderer", "not in the file");
  logWarning("dmx", "tx frame 1");
  logWarning("dmx", "fixture added");
  idle();
  EXPECT_EQ(read(*store().currentLogFile()), "=== header ===\n"
                                             "2026-03-04T05:06:07.089Z [sync] first\n"
                                             "2026-03-04T05:06:07.089Z [dmx] fixture added\n");
  EXPECT_EQ(inMemoryLogLineCount(), 4u);
  EXPECT_EQ(store().headerBytes(), 15);
}

TEST_F(SessionStoreTest, TrimmingKeepsWholeLines) {
  begin();
  const fs::path log = *store().currentLogFile();
  // Exactly 256 KiB is not trimmed; one byte more is, on the next append.
  write(log, std::string(262143, 'a') + "\n");
  store().appendLine("x");
  idle();
  EXPECT_EQ(fs::file_size(log), 262146u);
  EXPECT_EQ(store().trimmedBytes(), 0);
  store().appendLine("y");
  idle();
  // The cut point (262146 - 196608 = 65538) lies in the long line; the next new line is at 262143.
  EXPECT_EQ(read(log), "x\ny\n");
  EXPECT_EQ(store().trimmedBytes(), 262144);
  EXPECT_EQ(store().headerBytes(), 0);

  // 300,000 bytes: the kept part starts after the first new line at or after byte 103,392.
  std::string big(300000, 'b');
  big[103400] = '\n';
  write(log, big);
  store().appendLine("z");
  idle();
  EXPECT_EQ(read(log), big.substr(103401) + "z\n");

  // Without a new line after the cut point exactly the last 196,608 bytes stay.
  write(log, std::string(300000, 'c'));
  store().appendLine("w");
  idle();
  EXPECT_EQ(fs::file_size(log), 196608u + 2u);
}

TEST_F(SessionStoreTest, ReportedMarkFollowsTrims) {
  begin("HDR\n");
  store().appendLine("line");
  auto snap = core::runUntilComplete(store().currentSnapshot());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->size, 9);
  EXPECT_EQ(snap->headerBytes, 4);
  core::runUntilComplete(store().markCurrentReportedUpTo(*snap, "r-1"));
  EXPECT_EQ(SupportSessionStore::readReported(dir(), *store().currentSessionId()),
            (SupportReportedMark{9, 4, "r-1"}));
  write(*store().currentLogFile(), std::string(300000, 'q'));
  store().appendLine("after");
  idle();
  EXPECT_EQ(SupportSessionStore::readReported(dir(), *store().currentSessionId()),
            (SupportReportedMark{0, 0, "r-1"}));

  const std::string id = *store().currentSessionId();
  write(reportedFileFor(dir(), id), R"({"offset":"12","header":1})");
  EXPECT_FALSE(SupportSessionStore::readReported(dir(), id));
  write(reportedFileFor(dir(), id), R"({"offset":12,"header":"x","report":""})");
  EXPECT_EQ(SupportSessionStore::readReported(dir(), id), (SupportReportedMark{12, 0, std::nullopt}));
  EXPECT_EQ((SupportReportedMark{5, 2, std::nullopt}).toJson(), R"({"offset":5,"header":2})");
}

TEST_F(SessionStoreTest, PruningKeepsTheNewestAndTheUnsentCrashedRuns) {
  std::vector<std::string> unclean;
  for (int i = 0; i < 4; ++i) unclean.push_back(earlier(i));
  const std::string clean1 = earlier(10, {".clean", ".incident"});
  const std::string clean2 = earlier(11, {".clean"});
  begin();
  for (const auto& id : unclean) EXPECT_TRUE(fs::exists(dir() / (id + ".log"))) << id;
  EXPECT_FALSE(fs::exists(dir() / (clean1 + ".log")));
  EXPECT_FALSE(fs::exists(dir() / (clean1 + ".incident")));
  EXPECT_FALSE(fs::exists(dir() / (clean2 + ".clean")));
  EXPECT_EQ(SupportSessionStore::listLogs(dir()).size(), 5u);
}

TEST_F(SessionStoreTest, PruningDropsTheOldestWhenAllCrashed) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(earlier(i));
  begin();
  EXPECT_FALSE(fs::exists(dir() / (ids[0] + ".log")));
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(fs::exists(dir() / (ids[i] + ".log")));
}

TEST_F(SessionStoreTest, UnansweredQuitIsAdoptedByThePreviousRun) {
  write(appData() / ".quit_unanswered", "");
  begin();
  EXPECT_FALSE(fs::exists(appData() / ".quit_unanswered"));
  for (const auto& e : fs::directory_iterator(dir())) EXPECT_NE(e.path().extension(), ".quitting");

  const std::string previous = *store().currentSessionId();
  write(appData() / ".quit_unanswered", "");
  clock->advance(std::chrono::milliseconds(5));
  begin();
  EXPECT_EQ(SupportSessionStore::readQuitting(dir(), previous), "native_timeout");
  EXPECT_FALSE(fs::exists(appData() / ".quit_unanswered"));
}

TEST_F(SessionStoreTest, CleanMarksLastDecisionWins) {
  begin();
  const fs::path clean = cleanFileFor(dir(), *store().currentSessionId());
  auto mark = store().markCurrentClean();
  auto unmark = store().clearCurrentClean();
  core::runUntilComplete(std::move(mark));
  core::runUntilComplete(std::move(unmark));
  idle();
  EXPECT_FALSE(fs::exists(clean));

  store().markCurrentCleanSync();
  EXPECT_TRUE(fs::exists(clean));
  store().markCurrentQuitInProgressSync();
  EXPECT_EQ(SupportSessionStore::readQuitting(dir(), *store().currentSessionId()), kAppQuitMarker);

  // An incident revokes the clean mark and blocks every later one.
  recordIncidentCategory("sync");
  EXPECT_FALSE(fs::exists(clean));
  store().markCurrentCleanSync();
  core::runUntilComplete(store().markCurrentClean());
  idle();
  EXPECT_FALSE(fs::exists(clean));
  EXPECT_EQ(SupportSessionStore::readIncident(dir(), *store().currentSessionId()), "sync");
}

TEST_F(SessionStoreTest, FailedBeginDisablesTheStore) {
  write(appData() / "support", "a file where the folder should be");
  begin();
  EXPECT_TRUE(store().disabled());
  EXPECT_FALSE(store().currentSessionId());
  EXPECT_TRUE(console->contains("SupportSessionStore.begin failed: "));
  logWarning("sync", "still logged");
  store().markCurrentCleanSync();
  store().markCurrentQuitInProgressSync();
  core::runUntilComplete(store().markCurrentClean());
  idle();
  EXPECT_EQ(inMemoryLogLineCount(), 1u);
  EXPECT_TRUE(fs::is_regular_file(appData() / "support"));
}

TEST_F(SessionStoreTest, WriteFailuresNeitherThrowNorLoseTheInMemoryLog) {
  begin();
  const fs::path log = *store().currentLogFile();
  fs::remove(log);
  fs::create_directory(log);  // appends to it fail
  for (int i = 0; i < 3; ++i) logWarning("sync", "line " + std::to_string(i));
  idle();
  EXPECT_EQ(inMemoryLogLineCount(), 3u);
  EXPECT_THAT(inMemoryLogTail(1000), HasSubstr("line 2"));
  EXPECT_TRUE(console->contains("SupportSessionStore.appendLine failed: "));
  // The queue goes on once the file can be written again.
  fs::remove(log);
  logWarning("sync", "back");
  idle();
  EXPECT_THAT(read(log), HasSubstr("[sync] back"));
}

TEST_F(SessionStoreTest, ReportIdsAndSentMarks) {
  begin();
  const std::string id = *store().currentSessionId();
  int made = 0;
  auto make = [&] { return "id-" + std::to_string(++made); };
  EXPECT_EQ(core::runUntilComplete(store().pendingReportId(id, make)), "id-1");
  EXPECT_EQ(core::runUntilComplete(store().pendingReportId(id, make)), "id-1");
  core::runUntilComplete(store().markSent(id));
  EXPECT_FALSE(fs::exists(pendingFileFor(dir(), id)));
  EXPECT_TRUE(fs::exists(sentFileFor(dir(), id)));

  core::runUntilComplete(store().clearAll());
  EXPECT_TRUE(fs::is_empty(dir()));
  EXPECT_FALSE(store().currentSessionId());
  logWarning("sync", "after clear");
  idle();
  EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(SessionStoreTest, DeviceLineOfThisMachine) {
  const auto line = core::runUntilComplete(describeDeviceWithin());
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->empty());
}

TEST(DeviceLine, Forms) {
  EXPECT_EQ(deviceLineOf("Debian GNU/Linux 12 (bookworm)", "Debian", "6.1.0", false),
            "Debian GNU/Linux 12 (bookworm) · kernel 6.1.0");
  EXPECT_EQ(deviceLineOf("", "Debian", "", true), "Debian · software GL (no OpenGL context)");
  EXPECT_EQ(deviceLineOf("", "", "", false), "Linux");
  EXPECT_EQ(deviceLineOf(" ", "", "6.1", false), "Linux · kernel 6.1");
}

}  // namespace
}  // namespace qzv::diagnostics
