// Text forms of times in the storage's files, payloads and logs.
#pragma once

#include <cstdint>
#include <string>

namespace qzv::database {

class DateTime;

// ISO 8601 extended form with milliseconds, and three more digits when the microseconds are not
// zero: "2025-01-05T09:30:07.120" in local time, "2025-01-05T08:30:07.120Z" in UTC.
std::string isoTimeText(std::int64_t microsSinceEpoch, bool utc);
// A row time in its own zone (a local time has no suffix).
std::string isoTimeText(const DateTime& time);
// "20250105T093007" in local time.
std::string compactTimeText(std::int64_t microsSinceEpoch);

}  // namespace qzv::database
