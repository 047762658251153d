// The loop-region row's edits and time entry.
#include "audio/region_edits.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "audio/support.h"

namespace qzv::audio {

using std::chrono::microseconds;

// Turns edits of a loop region into new regions, and converts between typed times and
// microseconds. The region functions leave their argument untouched and return a changed copy; an
// empty result means there is nothing to store. Time text with a colon is split and read as whole
// numbers plus a tenth, and text without one is read as decimal seconds.
std::optional<chordpro::MediaRegion> regionWithEnd(const chordpro::MediaRegion& region, std::optional<microseconds> end) {
  if (!end || !(region.start < *end)) return std::nullopt;
  return region.copyWith({.end = *end});
}

// A negative start becomes 0. On a region of 10 s to 20 s, a start of 12 s keeps the end, while 25
// s gives 25 s to 26 s.
std::optional<chordpro::MediaRegion> regionWithStart(const chordpro::MediaRegion& region,
                                                     std::optional<microseconds> start) {
  if (!start) return std::nullopt;
  const auto s = std::max(*start, microseconds(0));
  if (s >= region.end) return region.copyWith({.start = s, .end = s + std::chrono::seconds(1)});
  return region.copyWith({.start = s});
}

chordpro::MediaRegion regionWithLabel(const chordpro::MediaRegion& region, std::string_view label) {
  const auto t = trim(label);
  if (t.empty()) return region.copyWith({.clearLabel = true});
  return region.copyWith({.label = t});
}

namespace {

// One optional sign and then digits only, checked first because stoll alone would accept "12abc".
// A number too large for it gives none.
std::optional<long long> wholeNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') i = 1;
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
  }
  try {
    return std::stoll(std::string(s));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<microseconds> parseTimeEntry(std::string_view text) {
  const auto t = trim(text);
  if (t.empty()) return std::nullopt;
  const auto colon = t.find(':');
  if (colon != std::string::npos) {
    if (t.find(':', colon + 1) != std::string::npos) return std::nullopt;
    const auto minutes = wholeNumber(std::string_view(t).substr(0, colon));
    const auto rest = std::string_view(t).substr(colon + 1);
    const auto dot = rest.find('.');
    const auto seconds = wholeNumber(rest.substr(0, dot));
    if (!minutes || !seconds) return std::nullopt;
    // Only the first digit after the dot counts: "1:02.57" is 62.5 s, and "1:02." is 62 s.
    int tenths = 0;
    if (dot != std::string_view::npos && dot + 1 < rest.size() && std::isdigit(static_cast<unsigned char>(rest[dot + 1]))) {
      tenths = rest[dot + 1] - '0';
    }
    return microseconds((*minutes * 60 + *seconds) * 1000000LL + tenths * 100000LL);
  }
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod has to consume the whole text, so "95s" is refused.
  if (end != t.c_str() + t.size() || std::isnan(v) || std::isinf(v)) return std::nullopt;
  // Rounded to the millisecond: "1.2346" becomes 1.235 s.
  return std::chrono::duration_cast<microseconds>(std::chrono::milliseconds(std::llround(v * 1000)));
}

std::string formatMinutesSecondsTenths(microseconds value) {
  // A negative value shows as 0:00.0. 62,590,000 us is 625 tenths, shown as 1:02.5.
  const long long tenthsTotal = std::max<long long>(0, value.count()) / 100000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld.%lld", tenthsTotal / 600, (tenthsTotal / 10) % 60, tenthsTotal % 10);
  return buf;
}

}  // namespace qzv::audio
