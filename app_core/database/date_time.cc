// A date-time of the library's rows: an instant with microsecond resolution, held either in local
// time or in UTC.
#include "database/date_time.h"

#include <cstdio>
#include <ctime>

#include "core/clock.h"

namespace qzv::database {

DateTime DateTime::fromSystem(std::chrono::system_clock::time_point t, bool utc) {
  return DateTime(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count(), utc);
}

DateTime DateTime::now() { return fromSystem(core::clock().wallNow()); }

std::chrono::system_clock::time_point DateTime::toSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(micros_)));
}

std::string DateTime::format(char separator) const {
  // Split into whole seconds and a non-negative microsecond part (floor, so that times before
  // 1970 name the right second).
  std::int64_t seconds = micros_ / 1'000'000;
  std::int64_t micros = micros_ % 1'000'000;
  if (micros < 0) {
    micros += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (utc_)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  char buf[96];
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  int n = std::snprintf(buf, sizeof buf, "%s%04lld-%02d-%02d%c%02d:%02d:%02d.%03lld", year < 0 ? "-" : "",
                        year < 0 ? -year : year, tm.tm_mon + 1, tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<long long>(micros / 1000));
  std::string out(buf, static_cast<std::size_t>(n));
  if (micros % 1000 != 0) {
    n = std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(micros % 1000));
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (utc_) out += 'Z';
  return out;
}

}  // namespace qzv::database
