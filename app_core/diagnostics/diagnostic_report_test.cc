// Tests of the diagnostic report: the header that opens every session log, and the full report a
// user sends (or an incident report sent without user interaction).
#include "diagnostics/diagnostic_report.h"

#include <gmock/gmock.h>

#include "diagnostics/log.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/test_support.h"

namespace qzv::diagnostics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ReportTest : public testing::DiagnosticsTest {};

// The expected text is exact down to its blank lines, so a new, renamed or moved header line has
// to be changed here as well.
TEST_F(ReportTest, HeaderIsExact) {
  setDebugLogLevel(DebugLogLevel::basic);
  // The git revision and the support address vary with the build, so they are read from the same
  // functions instead of being written out as fixed text.
  const std::string rev(gitRevision());
  // The device line goes in with a space at each end and is expected without them.
  EXPECT_EQ(formatDiagnosticReport(PackageInfo{"1.4.0", "77"}, std::string(" Debian 12 · kernel 6.1 ")),
            "=== Tamberlo Korvel — diagnostic report ===\n"
            "\n"
            "App version: 1.4.0\n"
            "Build: 77\n"
            "Git: " + rev + "\n"
            "Platform: linux\n"
            "Distribution: Linux direct download\n"
            "Device: Debian 12 · kernel 6.1\n"
            "Session started: 2026-03-04T05:06:07.089Z\n"
            "App debug log level: basic\n"
            "Support contact: " + std::string(supportEmailAddress()) + "\n"
            "\n"
            "--- Recent log (newest last) ---\n");
  // An empty version still gets its line, reading "unknown", while an empty build number or a
  // missing device line drops the whole line.
  const std::string bare = formatDiagnosticReport(PackageInfo{"", ""}, std::nullopt);
  EXPECT_THAT(bare, HasSubstr("App version: unknown\n"));
  EXPECT_THAT(bare, Not(HasSubstr("Build: ")));
  EXPECT_THAT(bare, Not(HasSubstr("Device: ")));
}

TEST_F(ReportTest, VersionTexts) {
  // Only a pre-release shows its version in the title: "2.5.0+12" has just a build number and
  // leaves the title bare, while "2.5.0-beta.2+77" adds "2.5.0", without the beta and build parts.
  EXPECT_EQ(windowTitleWithVersion("Tamberlo Korvel", "2.5.0+12"), "Tamberlo Korvel");
  EXPECT_EQ(windowTitleWithVersion("Tamberlo Korvel", "2.5.0-beta.2+77"), "Tamberlo Korvel - v2.5.0");
  EXPECT_EQ(versionCore(" 1.2.3+4 "), "1.2.3");
  EXPECT_TRUE(isPreReleaseVersion("1.4.0-beta.2+77"));
  EXPECT_EQ(appVersionOrUnknown(std::nullopt), "unknown");
  // The value ends in 089123 microseconds. The last three digits are not zero, so six decimals are
  // printed instead of three.
  EXPECT_EQ(reportTime(std::chrono::system_clock::time_point(std::chrono::microseconds(1772600767089123))),
            "2026-03-04T05:06:07.089123Z");
  // The physical size is the logical one times the ratio: 1200 x 1.5 = 1800 and 780 x 1.5 = 1170.
  EXPECT_EQ(reportScreenText(1200, 780, 1.5), "1800x1170 logical=1200x780 dpr=1.50");
}

TEST_F(ReportTest, FullReport) {
  // Logged before the report is built, because the log tail checked below must end with this line.
  logWarning("sync", "a line");
  ReportSyncInfo sync;
  sync.endpoint = " https://backend.example ";
  sync.pendingOutbox = 3;
  sync.interval = "15 min";
  // "songs" adds up to 2 + 1 = 3 rows and is listed; "tags" adds up to 0 and must not appear.
  sync.unreadableRows = {{"songs", {2, 1}}, {"tags", {0, 0}}};
  setDebugLogLevel(DebugLogLevel::advanced);
  // With all areas switched on at the advanced level the line is still printed, as "(none)".
  setAdvancedLogAreas(allLogAreaSet());
  FullReportOptions opts;
  // No incident build is set, so the report must say that it is unknown rather than leave the line
  // out.
  opts.autoSubmitted = true;
  opts.incidentLog = "captured";
  // A comment of two spaces counts as empty, and an empty address as not provided.
  const std::string r = formatFullReport("crash", std::nullopt, "--- Display ---\nx\n", "de-AT",
                                         "1800x1170 logical=1200x780 dpr=1.50", sync, "  ", "", opts);
  EXPECT_THAT(r, HasSubstr("Locale: de-AT\nScreen: 1800x1170 logical=1200x780 dpr=1.50\n"
                           "Auto-submitted: yes (no user interaction; minimized log tail)\n"
                           "Incident build: unknown (the run that armed it did not record one)\n"
                           "App debug log level: advanced\nDisabled log areas: (none)\n"));
  EXPECT_THAT(r, HasSubstr("Email: (not provided)\nCategory: crash\nComment:\n(empty)\n\n--- Sync ---\n"
                           "Supabase configured: true\nSupabase URL: https://backend.example\nSyncing: false\n"
                           "Last sync: —\nPending outbox: 3\n"
                           "Unreadable server rows: songs=3 (2 active, 1 in trash)\nInterval: 15 min\n\n"
                           "--- Display ---\nx\n\n"
                           "--- Log around the incident (captured when it happened) ---\ncaptured\n\n"
                           "--- Recent log (newest last) ---\n"));
  EXPECT_THAT(r, HasSubstr("[sync] a line\n\n=== End of report ===\nNote: "));
  // With one area left on, the others are listed. The comma that ends the expected text shows that
  // the list goes on after its second name, without fixing the rest.
  setAdvancedLogAreas({LogArea::general});
  EXPECT_THAT(formatFullReport("bug", std::nullopt, "", "en", "", sync, "c", "a@b.cd"),
              HasSubstr("Disabled log areas: editor, chordproParser,"));
  // The set of areas is still the reduced one, so only the change to the basic level can make the
  // line disappear.
  setDebugLogLevel(DebugLogLevel::basic);
  EXPECT_THAT(formatFullReport("bug", std::nullopt, "", "en", "", sync, "c", "a@b.cd"),
              Not(HasSubstr("Disabled log areas")));
}

TEST(DisplayAndPrintTest, TheSectionSaysWhatDiffersOrThatNothingDoes) {
  DisplayPrintSummary s;
  s.printLine = "a4 portrait scale=100% columns=1 mono=false diagrams=off";
  // Comparing the whole text also proves that an empty font list adds no line.
  EXPECT_EQ(formatDisplayAndPrint(s),
            "--- Display/Print ---\nPrint: a4 portrait scale=100% columns=1 mono=false diagrams=off\n"
            "Song styles and display options: not loaded yet when this report was built (launch) — not reported.\n");
  // Same empty lists, but now loaded: the text changes from "not loaded yet" to "all at defaults".
  s.loaded = true;
  EXPECT_NE(formatDisplayAndPrint(s).find("Song styles and display options: all at defaults.\n"), std::string::npos);
  // Style lines are joined with "; " and display lines with ", ", so two of each are needed to see
  // the separators.
  s.styleLines = {"title: theme/20/bold", "chorus: Inter/12.5/italic"};
  s.displayLines = {"showChords=false", "scale=1.20"};
  s.fonts = {{"Inter", "bundled", "regular+bold"}};
  const std::string text = formatDisplayAndPrint(s);
  EXPECT_NE(text.find("Song styles (non-default): title: theme/20/bold; chorus: Inter/12.5/italic\n"), std::string::npos);
  EXPECT_NE(text.find("Display (non-default): showChords=false, scale=1.20\n"), std::string::npos);
  EXPECT_NE(text.find("Fonts in use: Inter (bundled, regular+bold)\n"), std::string::npos);
  // 200 entries of 31 characters make 6,200 characters before separators, far over the limit of
  // 1,800.
  s.styleLines.assign(200, "verse: Very Long Family Name/12");
  const std::string cut = formatDisplayAndPrint(s);
  EXPECT_TRUE(cut.ends_with("\n… (truncated)\n"));
  // The notice comes on top of the 1,800 and is not counted in them. Its size is measured because
  // "…" takes more than one byte in UTF-8.
  EXPECT_EQ(cut.size(), 1800 + std::string("\n… (truncated)\n").size());
}

}  // namespace
}  // namespace qzv::diagnostics
