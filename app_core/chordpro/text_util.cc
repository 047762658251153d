// Small text helpers shared by the ChordPro reader and the song records.
#include "chordpro/text_util.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>

#include "core/utf16.h"

namespace qzv::chordpro {

std::size_t whiteSpaceAt(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
  auto at = [&](std::size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  switch (b0) {
    case 0xC2:  // U+0085, U+00A0
      return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;
    case 0xE2:
      if (at(1) == 0x80) {
        const unsigned char b2 = at(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      }
      return (at(1) == 0x81 && at(2) == 0x9F) ? 3 : 0;  // U+205F
    case 0xE3:  // U+3000
      return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;
    case 0xEF:  // U+FEFF
      return (at(1) == 0xBB && at(2) == 0xBF) ? 3 : 0;
    default:
      return 0;
  }
}

std::size_t whiteSpaceBefore(std::string_view s, std::size_t end) {
  if (end == 0 || end > s.size()) return 0;
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return (last == ' ' || (last >= 0x09 && last <= 0x0D)) ? 1 : 0;
  for (std::size_t len = 2; len <= 3 && len <= end; ++len) {
    if (whiteSpaceAt(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view trimWhiteSpaceAtEnds(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e) {
    const std::size_t n = whiteSpaceAt(s, b);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    const std::size_t n = whiteSpaceBefore(s, e);
    if (!n || e - n < b) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string_view trimViewAtBlankEnds(std::string_view s) {
  // ASCII white space at the ends ("{title: Song}" has a space after the colon) is taken off here;
  // what is left then takes the full trim only when an end is still not visible ASCII.
  const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (s.empty() || (visible(s.front()) && visible(s.back()))) return s;
  // An end that is not ASCII takes the full trim only when its byte can begin (front) or end
  // (back) a white-space character that is not ASCII: a word of Cyrillic or CJK letters cannot.
  const auto mayStartSpace = [](unsigned char c) {
    return c < 0x80 ? c <= ' ' || c == 0x7F : c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3 || c == 0xEF;
  };
  // Such a character is two bytes from C2 on, or three from E1, E2, E3 or EF on.
  const auto mayEndSpace = [](std::string_view t) {
    const auto at = [&t](std::size_t back) { return back <= t.size() ? static_cast<unsigned char>(t[t.size() - back]) : 0; };
    const unsigned char c = at(1);
    if (c < 0x80) return c <= ' ' || c == 0x7F;
    const unsigned char lead3 = at(3);
    return at(2) == 0xC2 || lead3 == 0xE1 || lead3 == 0xE2 || lead3 == 0xE3 || lead3 == 0xEF;
  };
  if (!mayStartSpace(static_cast<unsigned char>(s.front())) && !mayEndSpace(s)) return s;
  return trimWhiteSpaceAtEnds(s);
}

std::string toLowerCase(std::string_view s) {
  std::string out(s);
  bool ascii = true;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (ascii) return out;
  const std::u16string in = core::toUtf16(s);
  std::u16string lower(in.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                             reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.assign(static_cast<std::size_t>(len), u'\0');
    status = U_ZERO_ERROR;
    len = u_strToLower(reinterpret_cast<UChar*>(lower.data()), len, reinterpret_cast<const UChar*>(in.data()),
                       static_cast<int32_t>(in.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::string(s);
  lower.resize(static_cast<std::size_t>(len));
  return core::toUtf8(lower);
}

void toLowerCase(std::string_view s, std::string& out) {
  out.assign(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = toLowerCase(s);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

namespace {

// Calls `put` with each word of `s`, the words split at white space.
template <class Put>
void forEachWhiteSpaceWord(std::string_view s, Put&& put) {
  // An ASCII byte is looked at here; only the others take the full test.
  const auto spaceAt = [s](std::size_t i) -> std::size_t {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) ? 1 : 0;
    return whiteSpaceAt(s, i);
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t n = spaceAt(i)) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && !spaceAt(i)) ++i;
    put(s.substr(start, i - start));
  }
}

}  // namespace

std::vector<std::string_view> splitWhiteSpace(std::string_view s) {
  std::vector<std::string_view> words;
  if (s.empty()) return words;
  // Room for a word per blank and one more, so that the list is made once (the count is cheap
  // beside growing the list word by word).
  words.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), ' ')) + 1);
  forEachWhiteSpaceWord(s, [&words](std::string_view word) { words.push_back(word); });
  return words;
}

std::span<const std::string_view> splitWhiteSpace(std::string_view s, std::span<std::string_view> room,
                                                  std::vector<std::string_view>& more) {
  more.clear();
  std::size_t count = 0;
  forEachWhiteSpaceWord(s, [&](std::string_view word) {
    if (count < room.size()) {
      room[count++] = word;
      return;
    }
    if (more.empty()) more.assign(room.begin(), room.end());
    more.push_back(word);
  });
  if (!more.empty()) return more;
  return room.first(count);
}

BraceMatches::BraceMatches(std::string_view text) {
  const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'));
  opens_.reserve(count);
  closes_.reserve(count);
  // The "{" still open form a chain through `closes_`: each holds the index of the one opened
  // before it, until its "}" comes.
  std::uint32_t top = kNone;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      opens_.push_back(static_cast<std::uint32_t>(i));
      closes_.push_back(top);
      top = static_cast<std::uint32_t>(opens_.size() - 1);
    } else if (text[i] == '}' && top != kNone) {
      const std::uint32_t below = closes_[top];
      closes_[top] = static_cast<std::uint32_t>(i);
      top = below;
    }
  }
  while (top != kNone) {
    const std::uint32_t below = closes_[top];
    closes_[top] = kNone;
    top = below;
  }
}

std::size_t BraceMatches::closeOf(std::size_t open) const {
  const auto it = std::lower_bound(opens_.begin(), opens_.end(), open);
  if (it == opens_.end() || *it != open) return std::string_view::npos;
  const std::uint32_t close = closes_[static_cast<std::size_t>(it - opens_.begin())];
  return close == kNone ? std::string_view::npos : close;
}

std::size_t BraceMatches::closeOf(std::size_t open, std::size_t& next) const {
  std::size_t i = next < opens_.size() && (next == 0 || opens_[next - 1] < open) ? next : 0;
  // A few steps forward find it at once when the "{" are asked for in order.
  for (const std::size_t stop = std::min(opens_.size(), i + 8); i < stop && opens_[i] < open; ++i) {
  }
  if (i < opens_.size() && opens_[i] < open) {
    i = static_cast<std::size_t>(std::lower_bound(opens_.begin() + static_cast<std::ptrdiff_t>(i), opens_.end(), open) -
                                 opens_.begin());
  }
  next = i;
  if (i == opens_.size() || opens_[i] != open || closes_[i] == kNone) return std::string_view::npos;
  return closes_[i];
}

bool parseInteger(std::string_view s, long long& out) {
  if (s.empty()) return false;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  long long v = 0;
  const auto* first = s.data() + i;
  const auto* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return false;
  out = negative ? -v : v;
  return true;
}

}  // namespace qzv::chordpro
