// Tests of error logging's helpers: incident categories of a run, error kinds, and the short data
// and texts that describe errors in log lines.
#include "diagnostics/incidents.h"

#include <gmock/gmock.h>

#include "core/preference_store.h"
#include "core/utf16.h"
#include "diagnostics/build_info.h"
#include "diagnostics/hooks.h"
#include "core/report.h"
#include "diagnostics/log_store.h"
#include "diagnostics/pending_prompt.h"
#include "diagnostics/support_session_store.h"
#include "diagnostics/test_support.h"
#include "engine/method_channel.h"

namespace qzv::diagnostics {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class IncidentTest : public testing::DiagnosticsTest {
 protected:
  // The same instance that `recordIncidentCategory` takes from the global container, so the tests
  // see what it wrote.
  SupportSessionStore& store() { return core::Container::global().get<SupportSessionStore>(); }
  std::shared_ptr<core::PreferenceStore> prefs() { return core::runUntilComplete(core::PreferenceStore::obtain()); }
};

TEST_F(IncidentTest, LogErrorRecordsTheIncidentAndLeavesAPrompt) {
  // A session must have begun, since the lines below dereference its id.
  core::runUntilComplete(store().begin("H\n"));
  setVersionLabel("2.0.0 (0123456789)");
  const fs::path clean = cleanFileFor(store().sessionsDir(), *store().currentSessionId());
  // Marked clean first, so that the missing file further down shows that the incident took the
  // mark away.
  store().markCurrentCleanSync();
  logWarning("sync", "before");
  // The line break in the error tests two forms at once: the log keeps it, while the one-line
  // summary turns it into a space.
  logError("db", "open failed", std::make_exception_ptr(std::runtime_error("disk\nfull")));
  settle();
  EXPECT_THAT(inMemoryLogTail(10000), HasSubstr("[db] open failed | error: disk\nfull"));
  // The call named no category, and the incident still counts as a crash, both in memory and in
  // the companion file.
  EXPECT_EQ(currentIncidentCategory(), "crash");
  EXPECT_EQ(SupportSessionStore::readIncident(store().sessionsDir(), *store().currentSessionId()), "crash");
  EXPECT_FALSE(fs::exists(clean));
  auto p = prefs();
  EXPECT_TRUE(pendingPromptSet(*p));
  EXPECT_EQ(pendingSummary(*p), "open failed: disk full");
  EXPECT_EQ(pendingBuild(*p), "2.0.0 (0123456789)");
  // The scene must hold what was logged before the error, here the warning.
  EXPECT_THAT(*pendingScene(*p), HasSubstr("[sync] before"));
  EXPECT_FALSE(pendingSerious(*p));

  // A second, serious incident keeps the first summary and raises the flag.
  logError("backup", "backup failed", nullptr, {}, true, "sync");
  settle();
  EXPECT_EQ(pendingSummary(*p), "open failed: disk full");
  // The second call passes "sync", which cannot displace the "crash" already recorded.
  EXPECT_EQ(pendingCategory(*p), "crash");
  EXPECT_TRUE(pendingSerious(*p));
}

TEST_F(IncidentTest, CategoriesMerge) {
  struct Case {
    std::vector<std::string> in;
    std::string out;
  };
  // In turn: the first category wins, "crash" replaces another, "crash" is not replaced, and a
  // blank one counts as "crash".
  for (const Case& c : {Case{{"sync", "shutdown"}, "sync"}, Case{{"sync", "crash"}, "crash"},
                        Case{{"crash", "sync"}, "crash"}, Case{{"  "}, "crash"}}) {
    core::runUntilComplete(store().begin("H\n"));  // a session begins without a category
    for (const auto& cat : c.in) recordIncidentCategory(cat);
    EXPECT_EQ(currentIncidentCategory(), c.out);
  }
}

TEST_F(IncidentTest, SummaryIsCutAt200Units) {
  // "msg: " is 5 units, and 5 + 196 = 201 is the shortest text that gets cut.
  const auto e = std::make_exception_ptr(std::runtime_error(std::string(196, 'x')));
  EXPECT_EQ(core::utf16Length(incidentSummary("msg", e)), 198u);  // 201 units: 197 and "…"
  EXPECT_THAT(incidentSummary("msg", e), ::testing::EndsWith("x…"));
  // One unit less: 5 + 195 = 200 is exactly the limit, which is still allowed.
  const auto f = std::make_exception_ptr(std::runtime_error(std::string(195, 'x')));
  EXPECT_EQ(incidentSummary("msg", f), "msg: " + std::string(195, 'x'));  // 200 units stay whole
}

TEST_F(IncidentTest, ErrorKinds) {
  // This text also contains "connection", which alone would give "network"; the type name is
  // checked earlier.
  EXPECT_EQ(classifyErrorKindOfText("SocketException: Connection refused"), "socket");
  // Both "timeout" and "socket" match, so this line fails if the two checks change places.
  EXPECT_EQ(classifyErrorKindOfText("socket timeout"), "timeout");
  EXPECT_EQ(classifyErrorKindOfText("Connection reset"), "network");
  EXPECT_EQ(classifyErrorKindOfText("HandshakeException: bad certificate"), "ssl");
  EXPECT_EQ(classifyErrorKindOfText("open: Permission denied"), "permission");
  EXPECT_EQ(classifyErrorKindOfText("No such file or directory"), "filesystem");
  // Uses the text of a real StateError, so a change to its wording shows up here.
  EXPECT_EQ(classifyErrorKindOfText(core::StateError("closed").what()), "state");
  EXPECT_EQ(classifyErrorKindOfText("could not launch viewer"), "launch");
  // The same "not_found" gives "other" as plain text and "filesystem" below, where it is the code
  // of a platform call.
  EXPECT_EQ(classifyErrorKindOfText("key not_found"), "other");
  const auto platform = std::make_exception_ptr(
      engine::MethodCallError(engine::MethodCallError::Kind::error, "not_found", "missing", {}, {}));
  EXPECT_EQ(classifyErrorKind(platform), "filesystem");
}

TEST_F(IncidentTest, PlatformErrorData) {
  using engine::MethodCallError;
  auto err = [](std::string code, std::optional<std::string> message, engine::Value details) {
    return std::make_exception_ptr(MethodCallError(MethodCallError::Kind::error, code, message, details, {}));
  };
  // The details are text here, so the status has to survive trimming and parsing, while the code
  // loses its capitals, hyphen, space and final mark.
  EXPECT_EQ(logDataText(platformErrorLogData(err("Write-Failed now!", std::nullopt, engine::Value(" 42 ")))),
            "{kind: other, os_status: 42, code: write_failed_now}");
  // Empty details force the search in the message, and the minus sign must be kept.
  EXPECT_EQ(logDataText(platformErrorLogData(err("x", "failed (Code: -34018)", {}))),
            "{kind: other, os_status: -34018, code: x}");
  // Details that are already a number are used as they are.
  EXPECT_EQ(logDataText(platformErrorLogData(err("E", std::nullopt, engine::Value(std::int64_t{7})))),
            "{kind: other, os_status: 7, code: e}");
  // An error that is no platform call gets its kind and nothing else.
  EXPECT_EQ(logDataText(platformErrorLogData(std::make_exception_ptr(std::runtime_error("x")))), "{kind: other}");
}

TEST_F(IncidentTest, SqliteSummaryUsesThePrimaryCode) {
  EXPECT_EQ(sqliteErrorSummary(275, "CHECK constraint failed"), "sqlite 19: CHECK constraint failed");
  // 2067 = 8 x 256 + 19, so a different extended code leads to the same primary code as the line
  // above.
  EXPECT_EQ(sqliteErrorSummary(2067, "UNIQUE constraint failed"), "sqlite 19: UNIQUE constraint failed");
}

TEST_F(IncidentTest, RuntimeReportsReachTheLog) {
  installDiagnosticsHooks();
  core::report(core::ReportLevel::warning, "prefs", "store unreadable", nullptr);
  settle();
  EXPECT_THAT(inMemoryLogTail(1000), HasSubstr("[prefs] store unreadable"));
  // The handler is shared by the whole process; clearing it keeps the reports of later tests out
  // of the log.
  core::setReportHandler(nullptr);
}

}  // namespace
}  // namespace qzv::diagnostics
