// The diagnostic report: the header that opens every session log, and the full report a user sends
// (or an incident report sent without user interaction).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/build_info.h"

namespace qzv::diagnostics {

// Rows withheld because they could not be read: active and in-trash counts of one table.
struct WithheldCounts {
  std::int64_t active = 0;
  std::int64_t trash = 0;
  bool operator==(const WithheldCounts&) const = default;
};

struct ReportSyncInfo {
  bool configured = true;
  std::string endpoint;
  bool syncing = false;
  std::optional<std::chrono::system_clock::time_point> lastSuccessAt;
  std::optional<std::string> lastError;
  std::int64_t pendingOutbox = 0;
  std::string interval;
  std::map<std::string, WithheldCounts> unreadableRows;
};

struct FullReportOptions {
  bool autoSubmitted = false;
  std::optional<std::string> incidentBuild;
  std::optional<std::string> incidentLog;
  std::size_t tailSize = 60000;
};

// The maker's support address (a configuration value of the build).
std::string_view supportEmailAddress();

// "2026-03-04T05:06:07.089Z", with three more digits when the microseconds are not zero.
std::string reportTime(std::chrono::system_clock::time_point t);

// "<table>=<total> (<active> active, <trash> in trash)" per table with rows, by name, ", "-joined;
// "none" when there are none.
std::string describeWithheldRows(const std::map<std::string, WithheldCounts>& rows);

// "<physical w>x<physical h> logical=<w>x<h> dpr=<r with two decimals>".
std::string reportScreenText(double logicalWidth, double logicalHeight, double devicePixelRatio);

// The display and print section of a report.
struct FontInUse {
  std::string family, source, faces;
  bool operator==(const FontInUse&) const = default;
};
struct DisplayPrintSummary {
  bool loaded = false;  // the song's display settings were known when the report was built
  std::vector<std::string> styleLines;    // non-default element styles
  std::vector<std::string> displayLines;  // display switches that are off, the scale
  std::string printLine;
  std::vector<FontInUse> fonts;
  bool operator==(const DisplayPrintSummary&) const = default;
};
// "--- Display/Print ---", the print line, the styles and display lines (or that they are at their
// defaults, or were not loaded yet), the fonts in use; each line ending with a new line, cut to
// 1,800 characters with "\n… (truncated)\n".
std::string formatDisplayAndPrint(const DisplayPrintSummary& summary);

// The session log's header.
std::string formatDiagnosticReport(const std::optional<PackageInfo>& info, const std::optional<std::string>& deviceLine);

// The full report; `displayAndPrint` is the display and print section, ending with its new line.
std::string formatFullReport(std::string_view category, const std::optional<std::string>& deviceLine,
                             std::string_view displayAndPrint, std::string_view localeTag,
                             std::string_view screenText, const ReportSyncInfo& sync, std::string_view comment,
                             std::string_view reporterEmail, const FullReportOptions& options = {});

}  // namespace qzv::diagnostics
