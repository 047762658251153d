// Error logging's helpers: incident categories of a run, error kinds, and the short data and texts
// that describe errors in log lines.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/log.h"

namespace qzv::diagnostics {

// Merges `category` into this run's incident category: a blank one counts as "crash", the first
// category wins, except that "crash" outranks every other. A change is written into the session's
// ".incident" companion and revokes its clean mark.
void recordIncidentCategory(std::string_view category) noexcept;
// This run's incident category, if any incident happened since the session began.
std::optional<std::string> currentIncidentCategory();

// "<session id>.incident" in `sessionsDir`.
std::filesystem::path incidentFileFor(const std::filesystem::path& sessionsDir, std::string_view sessionId);

// "<message>: <error>" on one line, cut to 197 characters and "…" when longer than 200.
std::string incidentSummary(std::string_view message, const std::exception_ptr& error);

// One of "socket", "timeout", "network", "ssl", "permission", "filesystem", "state", "launch", "other".
std::string classifyErrorKind(const std::exception_ptr& error);
std::string classifyErrorKindOfText(std::string_view errorText, bool platformCall = false);

// {"kind": ...} and, for a failed platform call, "os_status" and "code" when they can be found.
LogData platformErrorLogData(const std::exception_ptr& error);

// "sqlite <primary result code>: <message>".
std::string sqliteErrorSummary(int extendedCode, std::string_view message);
template <class E>
  requires requires(const E& e) {
    e.extendedCode();
    e.message();
  }
std::string sqliteErrorSummary(const E& e) {
  return sqliteErrorSummary(e.extendedCode(), e.message());
}

// The type names that error kinds are told by (the start of the errors' text forms).
inline constexpr std::string_view kSocketErrorTypeName = "SocketException";
inline constexpr std::string_view kPathAccessErrorTypeName = "PathAccessException";
inline constexpr std::string_view kPathNotFoundErrorTypeName = "PathNotFoundException";
inline constexpr std::string_view kPlatformCallErrorTypeName = "PlatformException";
inline constexpr std::string_view kUrlLaunchCallName = "launchUrl";

}  // namespace qzv::diagnostics
