// Text forms of times in the storage's files, payloads and logs.
#include "database/time_text.h"

#include <cstdio>
#include <ctime>

#include "database/date_time.h"

namespace qzv::database {

namespace {
std::tm parts(std::int64_t micros, bool utc, long* fraction) {
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t rest = micros % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    --seconds;
  }
  *fraction = static_cast<long>(rest);
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm out{};
  if (utc) {
    gmtime_r(&t, &out);
  } else {
    localtime_r(&t, &out);
  }
  return out;
}
}  // namespace

std::string isoTimeText(std::int64_t micros, bool utc) {
  long fraction = 0;
  const std::tm p = parts(micros, utc, &fraction);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", p.tm_year + 1900, p.tm_mon + 1,
                        p.tm_mday, p.tm_hour, p.tm_min, p.tm_sec, fraction / 1000);
  if (fraction % 1000 != 0) n += std::snprintf(buf + n, sizeof buf - n, "%03ld", fraction % 1000);
  if (utc) std::snprintf(buf + n, sizeof buf - n, "Z");
  return buf;
}

std::string isoTimeText(const DateTime& time) { return isoTimeText(time.microsSinceEpoch(), time.isUtc()); }

std::string compactTimeText(std::int64_t micros) {
  long fraction = 0;
  const std::tm p = parts(micros, false, &fraction);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday, p.tm_hour,
                p.tm_min, p.tm_sec);
  return buf;
}

}  // namespace qzv::database
