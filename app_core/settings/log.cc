/*
 * Joins a message and its key/value pairs into one line, then hands warnings to the core report
 * and prints basic events to standard output. Both entry points swallow what formatting or
 * reporting throws, because an exception leaving a noexcept function would end the process.
 */
#include "settings/log.h"

#include <cstdio>

#include "core/report.h"

namespace qzv::settings {

namespace {
// Message "m" with the pairs a=1 and b=2 gives "m | {a: 1, b: 2}"; without pairs it stays "m".
std::string withData(std::string_view message, const LogData& data) {
  std::string out(message);
  if (data.empty()) return out;
  out += " | {";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ", ";
    out += data[i].first + ": " + data[i].second;
  }
  return out + "}";
}
}  // namespace

void logWarning(std::string_view channel, std::string_view message, std::exception_ptr error,
                const LogData& data) noexcept {
  try {
    core::report(core::ReportLevel::warning, channel, withData(message, data), error);
  } catch (...) {
  }
}

void logBasic(std::string_view channel, std::string_view message, const LogData& data) noexcept {
  try {
    // The channel is printed with an explicit length because a string_view need not end in a null
    // character.
    std::fprintf(stdout, "[%.*s] BASIC %s\n", static_cast<int>(channel.size()), channel.data(),
                 withData(message, data).c_str());
  } catch (...) {
  }
}

}  // namespace qzv::settings
