// The diagnostic report: the header that opens every session log, and the full report a user sends
// (or an incident report sent without user interaction).
#include "diagnostics/diagnostic_report.h"

#include <cmath>
#include <ctime>

#include "core/clock.h"
#include "core/product.h"
#include "diagnostics/file_io.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"

#ifndef QZV_SUPPORT_EMAIL
#define QZV_SUPPORT_EMAIL ""
#endif

namespace qzv::diagnostics {

namespace {

std::string titleLine() { return std::string("=== ") + core::kProductName + " — diagnostic report ==="; }

struct Lines {
  std::string text;
  // Returns itself so that calls chain: `l(title)("")` writes the title and then a blank line.
  Lines& operator()(std::string_view line) {
    text += line;
    text += '\n';
    return *this;
  }
};
}  // namespace

std::string_view supportEmailAddress() { return QZV_SUPPORT_EMAIL; }

std::string reportTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  long long secs = us / 1'000'000;
  long long frac = us % 1'000'000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder. One
  // microsecond before the epoch gives 0 seconds and -1, which becomes -1 seconds and 999,999:
  // 1969-12-31T23:59:59.999999Z.
  if (frac < 0) {
    frac += 1'000'000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac / 1000);
  std::string out = buf;
  // Milliseconds are always written, microseconds only when there are some: 1,500,000 µs ends in
  // "01.500Z", 1,500,250 µs in "01.500250Z".
  if (frac % 1000) {
    std::snprintf(buf, sizeof buf, "%03lld", frac % 1000);
    out += buf;
  }
  return out + "Z";
}

std::string describeWithheldRows(const std::map<std::string, WithheldCounts>& rows) {
  std::string out;
  for (const auto& [table, c] : rows) {
    // Tables with nothing withheld are left out. Three active rows and two in the trash of a table
    // `songs` give "songs=5 (3 active, 2 in trash)"; the map keeps the tables in name order.
    if (c.active + c.trash <= 0) continue;
    if (!out.empty()) out += ", ";
    out += table + "=" + std::to_string(c.active + c.trash) + " (" + std::to_string(c.active) + " active, " +
           std::to_string(c.trash) + " in trash)";
  }
  return out.empty() ? "none" : out;
}

// The physical size is multiplied first and rounded after, so rounding the logical size does not
// add to its error. 1280 by 720 at a ratio of 1.5 gives "1920x1080 logical=1280x720 dpr=1.50".
std::string reportScreenText(double logicalWidth, double logicalHeight, double devicePixelRatio) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%lldx%lld logical=%lldx%lld dpr=%.2f",
                static_cast<long long>(std::llround(logicalWidth * devicePixelRatio)),
                static_cast<long long>(std::llround(logicalHeight * devicePixelRatio)),
                static_cast<long long>(std::llround(logicalWidth)), static_cast<long long>(std::llround(logicalHeight)),
                devicePixelRatio);
  return buf;
}

std::string formatDiagnosticReport(const std::optional<PackageInfo>& info,
                                   const std::optional<std::string>& deviceLine) {
  Lines l;
  l(titleLine())("");
  l("App version: " + appVersionOrUnknown(info));
  if (info && !info->buildNumber.empty()) l("Build: " + info->buildNumber);
  l("Git: " + std::string(gitRevision()));
  l("Platform: " + std::string(kPlatformName));
  l("Distribution: " + std::string(distributionLabel(distributionChannel())));
  if (deviceLine) {
    const auto device = fileio::trim(*deviceLine);
    if (!device.empty()) l("Device: " + std::string(device));
  }
  l("Session started: " + reportTime(core::clock().wallNow()));
  l("App debug log level: " + std::string(debugLogLevelName(currentDebugLogLevel())));
  l("Support contact: " + std::string(supportEmailAddress()));
  l("");
  // The header ends with this heading because the session's log lines are to follow it directly.
  l("--- Recent log (newest last) ---");
  return l.text;
}

std::string formatFullReport(std::string_view category, const std::optional<std::string>& deviceLine,
                             std::string_view displayAndPrint, std::string_view localeTag,
                             std::string_view screenText, const ReportSyncInfo& sync, std::string_view comment,
                             std::string_view reporterEmail, const FullReportOptions& options) {
  const PackageInfo& info = packageInfo();
  Lines l;
  l(titleLine())("");
  l("App version: " + appVersionOrUnknown(info));
  if (!info.buildNumber.empty()) l("Build: " + info.buildNumber);
  l("Git: " + std::string(gitRevision()));
  if (deviceLine) {
    const auto device = fileio::trim(*deviceLine);
    if (!device.empty()) l("Device: " + std::string(device));
  }
  l("Locale: " + std::string(localeTag));
  l("Screen: " + std::string(screenText));
  if (options.autoSubmitted) {
    l("Auto-submitted: yes (no user interaction; minimized log tail)");
    l("Incident build: " + (options.incidentBuild && !options.incidentBuild->empty()
                                ? *options.incidentBuild
                                : std::string("unknown (the run that armed it did not record one)")));
  }
  const DebugLogLevel level = currentDebugLogLevel();
  l("App debug log level: " + std::string(debugLogLevelName(level)));
  // The areas matter only at the advanced level. Those not chosen are listed: with areas a, b and
  // c and only b chosen, the line reads "a, c".
  if (level == DebugLogLevel::advanced) {
    const LogAreaSet chosen = advancedLogAreas();
    std::string disabled;
    for (LogArea a : allLogAreas()) {
      if (chosen.count(a)) continue;
      if (!disabled.empty()) disabled += ", ";
      disabled += logAreaName(a);
    }
    l("Disabled log areas: " + (disabled.empty() ? std::string("(none)") : disabled));
  }
  l("Support contact: " + std::string(supportEmailAddress()))("");
  l("--- User ---");
  l("Email: " + (reporterEmail.empty() ? std::string("(not provided)") : std::string(reporterEmail)));
  l("Category: " + std::string(category));
  l("Comment:");
  // Trimming only decides whether there is a comment; one that has text is reported exactly as
  // written, with its line breaks and indentation.
  l(fileio::trim(comment).empty() ? std::string_view("(empty)") : comment)("");
  l("--- Sync ---");
  l(std::string("Supabase configured: ") + (sync.configured ? "true" : "false"));
  if (const auto endpoint = fileio::trim(sync.endpoint); !endpoint.empty()) l("Supabase URL: " + std::string(endpoint));
  l(std::string("Syncing: ") + (sync.syncing ? "true" : "false"));
  l("Last sync: " + (sync.lastSuccessAt ? reportTime(*sync.lastSuccessAt) : std::string("—")));
  l("Pending outbox: " + std::to_string(sync.pendingOutbox));
  l("Unreadable server rows: " + describeWithheldRows(sync.unreadableRows));
  l("Interval: " + sync.interval);
  if (sync.lastError && !sync.lastError->empty()) l("Last error: " + *sync.lastError);
  l("");
  // Added without `l`, as the section made by `formatDisplayAndPrint` already ends in a new line;
  // the empty line after it is the separator.
  l.text += displayAndPrint;
  l("");
  // The incident log is given whole and ahead of the recent tail, which is taken from memory when
  // the report is built and may no longer reach back to the incident.
  if (options.incidentLog && !options.incidentLog->empty()) {
    l("--- Log around the incident (captured when it happened) ---");
    l(*options.incidentLog)("");
  }
  l("--- Recent log (newest last) ---");
  l(inMemoryLogTail(options.tailSize))("");
  l("=== End of report ===");
  l("Note: crashes of the operating system's native side (the launcher, the window system, the graphics driver) "
    "are not included in this report; the application's errors and logged events appear above.");
  return l.text;
}

std::string formatDisplayAndPrint(const DisplayPrintSummary& s) {
  const auto join = [](const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
  };
  std::string out = "--- Display/Print ---\nPrint: " + s.printLine + "\n";
  // Settings that were not loaded are reported as such, so that a reader does not take missing
  // lines for "all at defaults". The fonts below are listed in either case.
  if (!s.loaded) {
    out += "Song styles and display options: not loaded yet when this report was built (launch) — not reported.\n";
  } else if (s.styleLines.empty() && s.displayLines.empty()) {
    out += "Song styles and display options: all at defaults.\n";
  } else {
    if (!s.styleLines.empty()) out += "Song styles (non-default): " + join(s.styleLines, "; ") + "\n";
    if (!s.displayLines.empty()) out += "Display (non-default): " + join(s.displayLines, ", ") + "\n";
  }
  if (!s.fonts.empty()) {
    std::vector<std::string> fonts;
    for (const auto& f : s.fonts) fonts.push_back(f.family + " (" + f.source + ", " + f.faces + ")");
    out += "Fonts in use: " + join(fonts, "; ") + "\n";
  }
  // 1,800 characters, counted in UTF-16 units, never splitting a character.
  std::size_t units = 0, cut = 0;
  for (std::size_t i = 0; i < out.size();) {
    const unsigned char lead = static_cast<unsigned char>(out[i]);
    // The length of a UTF-8 character follows from its first byte. A four-byte character takes two
    // UTF-16 units, any shorter one takes one.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t cost = len == 4 ? 2 : 1;
    // At 1,799 units a four-byte character would reach 1,801, so the cut falls before it. At
    // exactly 1,800 nothing is cut.
    if (units + cost > 1800) {
      cut = i;
      break;
    }
    units += cost;
    i += len;
  }
  // A `cut` of 0 can only mean that everything fitted, since the first character always does. The
  // marker comes on top of the 1,800 units and ends in a new line, as the uncut text does.
  if (cut) out = out.substr(0, cut) + "\n… (truncated)\n";
  return out;
}

}  // namespace qzv::diagnostics
