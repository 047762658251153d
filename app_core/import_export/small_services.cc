// Small conversions of received values.
#include "import_export/small_services.h"

#include <ctime>
#include <string>

namespace qzv::import_export {

using database::DateTime;

std::optional<DateTime> parseIsoDateTime(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  std::int64_t micros = 0;
  std::size_t i = 0;
  auto digits = [&](int n, int& out) {
    if (i + n > text.size()) return false;
    out = 0;
    for (int k = 0; k < n; ++k) {
      const char c = text[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  auto expect = [&](char c) { return i < text.size() && text[i] == c ? (++i, true) : false; };
  if (!digits(4, y) || !expect('-') || !digits(2, mo) || !expect('-') || !digits(2, d)) return std::nullopt;
  std::optional<int> offsetMinutes;
  if (i < text.size()) {
    if (!expect('T') && !expect(' ')) return std::nullopt;
    if (!digits(2, h) || !expect(':') || !digits(2, mi)) return std::nullopt;
    if (expect(':')) {
      if (!digits(2, sec)) return std::nullopt;
      if (expect('.')) {
        std::int64_t scale = 100000;
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
          micros += (text[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == start) return std::nullopt;
      }
    }
    if (expect('Z')) {
      offsetMinutes = 0;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      const int sign = text[i] == '-' ? -1 : 1;
      ++i;
      int oh = 0, om = 0;
      if (!digits(2, oh) || !expect(':') || !digits(2, om)) return std::nullopt;
      offsetMinutes = sign * (oh * 60 + om);
    }
    if (i != text.size()) return std::nullopt;
  }
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
      sec > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  std::int64_t seconds = 0;
  if (offsetMinutes) {
    seconds = static_cast<std::int64_t>(timegm(&tm)) - *offsetMinutes * 60;
  } else {
    seconds = static_cast<std::int64_t>(mktime(&tm));
  }
  return DateTime::fromMicros(seconds * 1'000'000 + micros);
}

std::optional<DateTime> parseOptionalDate(const core::Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return parseIsoDateTime(text);
}

}  // namespace qzv::import_export
