// Text forms of records and errors, and the exception types of the runtime.
#include "core/errors.h"

#include "core/regex.h"

#include <cmath>
#include <cstdio>

namespace qzv::core {

// Turns numbers, durations and caught exceptions into the fixed text forms used in messages, and
// recognises such texts again by pattern. The exception constructors here build their whole what()
// text up front, through durationText or TextForm, and keep the separate parts for their getters.
std::string doubleToText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const double a = std::fabs(v);
  // Zero is kept out of the exponent form and prints as "0.0".
  if (a >= 1e21 || (a != 0 && a < 1e-6)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1.5e-07" -> "1.5e-7"
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string digits = s.substr(e + 2);
    // Strips leading zeros but keeps at least one digit: "07" has its first non-zero at 1 and
    // becomes "7", while "21" is unchanged.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return mant + "e" + sign + digits;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string durationText(std::chrono::microseconds d) {
  const bool negative = d.count() < 0;
  // The sign is taken off first so that no part comes out negative. For 3,725,000,042 the steps
  // give 1 hour, 2 minutes, 5 seconds and 42 microseconds, printed as "1:02:05.000042".
  long long us = negative ? -d.count() : d.count();
  const long long hours = us / 3'600'000'000LL;
  us %= 3'600'000'000LL;
  const long long minutes = us / 60'000'000LL;
  us %= 60'000'000LL;
  const long long seconds = us / 1'000'000LL;
  us %= 1'000'000LL;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld.%06lld", negative ? "-" : "", hours, minutes, seconds, us);
  return buf;
}

TimeoutException::TimeoutException(std::chrono::milliseconds after, const std::string& message)
    : Exception("TimeoutException after " + durationText(after) + ": " + message), after_(after) {}

GioError::GioError(std::string domain, int code, std::string message)
    : Exception(TextForm("GioError").field("domain", domain).field("code", code).field("message", message)),
      domain_(std::move(domain)),
      code_(code),
      message_(std::move(message)) {}

bool looksLikeTechnicalError(std::string_view text) {
  // Compiled once, on first call. "GioError(domain" matches, but "An Error occurred" does not,
  // because no "(" or ":" follows the word.
  static const Regex technical(R"(\b[A-Za-z_]*(Exception|Error)\b\s*[(:])");
  return text.starts_with("Bad state:") || text.starts_with("Instance of ") || technical.hasMatch(text);
}

std::string errorText(const std::exception_ptr& e) {
  if (!e) return "null";
  try {
    // Rethrowing is how the type behind an exception_ptr is found; the handlers also cover thrown
    // strings.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "null";
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace qzv::core
