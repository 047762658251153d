// Error logging's helpers: incident categories of a run, error kinds, and the short data and texts
// that describe errors in log lines.
#include "diagnostics/incidents.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/regex.h"
#include "core/utf16.h"
#include "core/container.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/support_session_store.h"
#include "diagnostics/log_state.h"
#include "engine/method_channel.h"

namespace qzv::diagnostics {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned because std::tolower is undefined for negative values, which the
  // bytes of non-ASCII text can be in a plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trimmed(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The parts of a failed platform call, when the error is one.
struct PlatformCall {
  std::string code;
  std::optional<std::string> message;
  engine::Value details;
};

// An exception_ptr cannot be inspected directly, so the error is thrown again and caught by type.
// Null and errors of other types give nullopt.
std::optional<PlatformCall> platformCallOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const engine::MethodCallError& e) {
    return PlatformCall{e.code(), e.message(), e.details()};
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> currentIncidentCategory() { return logState().incidentCategory; }

void recordIncidentCategory(std::string_view category) noexcept {
  try {
    std::string n(trimmed(category));
    if (n.empty()) n = "crash";
    LogState& s = logState();
    std::string merged = n;
    // The earlier category stays unless "crash" meets a different one: "sync" then "shutdown"
    // stays "sync", "sync" then "crash" becomes "crash", and "crash" then "sync" stays "crash".
    if (s.incidentCategory && !(n == "crash" && *s.incidentCategory != "crash")) merged = *s.incidentCategory;
    // Without a change the store is left alone, so a run of repeated errors does not touch it each
    // time.
    if (s.incidentCategory == merged) return;
    // Set before the store is called, so the category holds in memory even when the store throws
    // and the handler below swallows it.
    s.incidentCategory = merged;
    auto& store = core::Container::global().get<SupportSessionStore>();
    store.markIncidentRecorded(merged);
    store.revokeCleanSync();
  } catch (...) {
  }
}

std::filesystem::path incidentFileFor(const std::filesystem::path& sessionsDir, std::string_view sessionId) {
  return sessionsDir / (std::string(sessionId) + ".incident");
}

std::string incidentSummary(std::string_view message, const std::exception_ptr& error) {
  std::string summary = std::string(message) + ": " + logErrorText(error);
  std::replace(summary.begin(), summary.end(), '\n', ' ');
  // Lengths are UTF-16 units, not bytes. A cut text ends up with 197 + 1 = 198 units.
  if (core::utf16Length(summary) > 200) summary = core::utf16Substring(summary, 0, 197) + "…";
  return summary;
}

// The first match wins, so the order of the checks is part of the result: "socket timeout" is
// "timeout" although it also contains "socket", and a refused file access is "permission" before
// "filesystem" is tried.
std::string classifyErrorKindOfText(std::string_view errorText, bool platformCall) {
  const std::string t = lower(errorText);
  auto has = [&](std::string_view needle) { return t.find(needle) != std::string::npos; };
  if (has(lower(kSocketErrorTypeName))) return "socket";
  if (has("timeout")) return "timeout";
  if (has("socket") || has("connection")) return "network";
  if (has("handshake") || has("certificate") || has("ssl")) return "ssl";
  // The closing parenthesis belongs to the match: without it "errno = 1" would also match 13 or
  // 111.
  if (has(lower(kPathAccessErrorTypeName)) || has("operation not permitted") || has("permission denied") ||
      has("errno = 1)") || has("errno = 13)")) {
    return "permission";
  }
  if (has("filesystem") || has("file system") || has(lower(kPathNotFoundErrorTypeName)) ||
      has("no such file or directory")) {
    return "filesystem";
  }
  // StateError prints as "Bad state: ...".
  if (has("bad state:") || has("state error")) return "state";
  if (has(lower(kUrlLaunchCallName)) || has("open failed") || has("could not launch") || has("nsworkspace") ||
      has("bundled manual pdf")) {
    return "launch";
  }
  // Plain text with "not_found" may be about anything, so it counts as a missing file only for a
  // platform call.
  if (platformCall && has("not_found")) return "filesystem";
  return "other";
}

std::string classifyErrorKind(const std::exception_ptr& error) {
  const std::string text = logErrorText(error);
  // The type name in the text counts as well, for a platform failure that arrives wrapped in
  // another error or as text.
  const bool platform =
      platformCallOf(error).has_value() || lower(text).find(lower(kPlatformCallErrorTypeName)) != std::string::npos;
  return classifyErrorKindOfText(text, platform);
}

// The status is looked for in the details first, as a number or as text, and in the message only
// when the details gave none.
LogData platformErrorLogData(const std::exception_ptr& error) {
  LogData data{{"kind", classifyErrorKind(error)}};
  const auto e = platformCallOf(error);
  if (!e) return data;

  std::optional<std::int64_t> status;
  const engine::Value& details = e->details;
  if (details.is<std::int32_t>() || details.is<std::int64_t>()) {
    status = details.asInt();
  } else if (const std::string* text = details.getIf<std::string>()) {
    const auto t = trimmed(*text);
    std::int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole trimmed text must be a number: " 42 " gives 42, while "42x" sets nothing.
    if (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size()) status = v;
  }
  if (!status && e->message) {
    // Finds -34018 in "failed (Code: -34018)". The expression is static, so it is built once, at
    // the first use.
    static const core::Regex code(R"(Code:\s*(-?\d+))");
    if (auto m = code.firstMatch(*e->message)) {
      std::int64_t v = 0;
      const std::string g = m->text(1);
      // Digits too large for 64 bits fail here and leave the status out.
      if (std::from_chars(g.data(), g.data() + g.size(), v).ec == std::errc()) status = v;
    }
  }
  if (status) data.emplace_back("os_status", *status);

  std::string code;
  bool gap = false;
  for (unsigned char c : lower(e->code)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // A run of other characters becomes one underscore, written only once a further letter or
      // digit follows. "Write-Failed now!" gives "write_failed_now", with nothing for the final
      // "!".
      if (gap && !code.empty()) code += '_';
      gap = false;
      code += static_cast<char>(c);
    } else {
      gap = true;
    }
  }
  // Only ASCII is left by now, so the cut cannot split a character.
  if (code.size() > 32) code.resize(32);
  if (!code.empty() && isSafeLogValue(code)) data.emplace_back("code", code);
  return data;
}

std::string sqliteErrorSummary(int extendedCode, std::string_view message) {
  // SQLite keeps the primary result code in the low byte of an extended one: 275 = 256 + 19 gives
  // 19.
  return "sqlite " + std::to_string(extendedCode & 0xff) + ": " + std::string(message);
}

}  // namespace qzv::diagnostics
