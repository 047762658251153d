// The logging entry points every part of the application calls.
//
//   logToChannel("sync", "push done", nullptr, {{"rows", 3}, {"ok", true}});
//   logBasic("keyboard", "shortcut", {{"pressed", "ctrl+s"}});
//   logWarning("backup", "backup skipped", std::current_exception());
//   logError("db", "open failed", std::current_exception(), {}, /*serious=*/true);
//   logUserVisible("song_import", "The file could not be read.");
//
// A channel is a short free text ("sync", "lifecycle"); it maps to a log area, and the user's
// debug-log level decides which lines are kept (log_settings.h). Kept lines go to the in-memory
// log and to this run's session log, with e-mail addresses and editor text redacted.
//
// Every call returns nothing and never throws. Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qzv::diagnostics {

// One value of a log data map: null, bool, integer, real, text, list or map.
class LogValue {
 public:
  using List = std::vector<LogValue>;
  using Map = std::vector<std::pair<std::string, LogValue>>;  // insertion order

  LogValue() = default;  // null
  LogValue(std::nullptr_t) {}
  LogValue(bool v) : v_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  LogValue(T v) : v_(static_cast<std::int64_t>(v)) {}
  template <class T>
    requires std::is_floating_point_v<T>
  LogValue(T v) : v_(static_cast<double>(v)) {}
  LogValue(const char* v) : v_(v ? std::string(v) : std::string()) {}
  LogValue(std::string v) : v_(std::move(v)) {}
  LogValue(std::string_view v) : v_(std::string(v)) {}
  LogValue(List v) : v_(std::move(v)) {}
  LogValue(Map v) : v_(std::move(v)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&v_); }
  const double* asDouble() const { return std::get_if<double>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const List* asList() const { return std::get_if<List>(&v_); }
  const Map* asMap() const { return std::get_if<Map>(&v_); }

  // The text form used in log lines: texts without quotes, "null", "true", integers in decimal,
  // reals with ".0" when whole, "[a, b]", "{k: v, k2: v2}".
  std::string toString() const;

  bool operator==(const LogValue&) const = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map> v_;
};

// A log data map: keys and values in the order given.
using LogData = LogValue::Map;

// "{k: v, ...}"; empty text for an empty map.
std::string logDataText(const LogData& data);

// A line on `channel`, kept when the debug-log setting keeps the channel's level ("lifecycle" and
// "auth" are essential, all others basic). `error` may be null; an empty stack means none.
void logToChannel(std::string_view channel, std::string_view message, std::exception_ptr error = nullptr,
                  const LogData& data = {}, std::string_view stack = {}) noexcept;

// The same line, kept whatever the setting.
void logWarning(std::string_view channel, std::string_view message, std::exception_ptr error = nullptr,
                const LogData& data = {}, std::string_view stack = {}) noexcept;

// Debug events (printed to standard output, repeats suppressed). Data values other than numbers,
// booleans and short plain tokens are replaced by "[redacted]".
void logBasic(std::string_view channel, std::string_view message, const LogData& data = {}) noexcept;
void logAdvanced(std::string_view channel, std::string_view message, const LogData& data = {}) noexcept;

// A failure that matters: the line is always kept, the run is marked with an incident of
// `category` (a blank category counts as "crash"), and a support prompt is left for the next start
// with the log around the failure. `serious` asks the user even when no account is signed in.
void logError(std::string_view channel, std::string_view message, std::exception_ptr error,
              std::string_view stack = {}, bool serious = false, std::string_view category = "crash") noexcept;

// A message the user was shown: "<place>: <text>" on the channel "user_visible", always kept.
void logUserVisible(std::string_view place, std::string_view text, std::exception_ptr error = nullptr) noexcept;

// The text of an error for a log line: the exception's text form, or "null".
std::string logErrorText(const std::exception_ptr& error);

}  // namespace qzv::diagnostics
