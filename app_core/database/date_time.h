// A date-time of the library's rows: an instant with microsecond resolution, held either in local
// time or in UTC. The database stores whole Unix seconds and reads them back as local times, so
// a time read from the database has whole-second precision; one made in memory keeps its
// microseconds until it is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qzv::database {

class DateTime {
 public:
  // The epoch, in local time.
  DateTime() = default;

  static DateTime fromMicros(std::int64_t microsSinceEpoch, bool utc = false) { return DateTime(microsSinceEpoch, utc); }
  static DateTime fromUnixSeconds(std::int64_t seconds, bool utc = false) { return DateTime(seconds * 1'000'000, utc); }
  static DateTime fromSystem(std::chrono::system_clock::time_point t, bool utc = false);
  // The current time of the service container's clock, in local time.
  static DateTime now();

  std::int64_t microsSinceEpoch() const { return micros_; }
  // Whole milliseconds, rounded toward zero.
  std::int64_t millisSinceEpoch() const { return micros_ / 1000; }
  // The stored form: whole seconds, rounded toward zero (1.9 s gives 1, -1.5 s gives -1).
  std::int64_t unixSeconds() const { return millisSinceEpoch() / 1000; }
  bool isUtc() const { return utc_; }
  DateTime toUtc() const { return DateTime(micros_, true); }
  DateTime toLocal() const { return DateTime(micros_, false); }
  std::chrono::system_clock::time_point toSystem() const;

  // "2024-03-05 14:07:09.000" in the time's own zone, with three more digits when the
  // microseconds are not zero, and "Z" at the end for a UTC time.
  std::string toString() const { return format(' '); }
  // The same with "T" between date and time ("2024-03-05T14:07:09.000"), as payloads carry times.
  std::string toIso8601() const { return format('T'); }

  // The same instant to the microsecond, and both UTC or both local.
  bool operator==(const DateTime&) const = default;

 private:
  std::string format(char separator) const;
  DateTime(std::int64_t micros, bool utc) : micros_(micros), utc_(utc) {}
  std::int64_t micros_ = 0;
  bool utc_ = false;
};

}  // namespace qzv::database
