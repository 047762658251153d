// UTF-8 text measured in UTF-16 code units.
#include "core/utf16.h"

#include <cstring>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qzv::core {

namespace {

// Visits each character of `s` as (byte start, byte end, UTF-16 units); stops when `f` returns false.
template <class F>
void forEachChar(std::string_view s, F f) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    if (p[i] < 0x80) {
      ++i;
      if (!f(start, i, 1)) return;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    const std::size_t units = (c > 0xFFFF) ? 2 : 1;  // ill-formed (c < 0) becomes one U+FFFD
    if (!f(start, i, units)) return;
  }
}

// The end byte and the UTF-16 units of the character that starts at `i` (< s.size()).
inline void nextChar(std::string_view s, std::size_t& i, std::size_t& units) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  if (p[i] < 0x80) {
    ++i;
    units = 1;
    return;
  }
  auto k = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, k, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(k);
  units = (c > 0xFFFF) ? 2 : 1;
}

// Moves (byte, unit) on character by character until the end of `s` or until the next character
// would end past the goal (`past` of the byte and unit offsets behind it).
template <class Past>
void walk(std::string_view s, std::size_t& byte, std::size_t& unit, Past past) {
  while (byte < s.size()) {
    std::size_t end = byte;
    std::size_t units = 0;
    nextChar(s, end, units);
    if (past(end, unit + units)) return;
    byte = end;
    unit += units;
  }
}

}  // namespace

const Utf16Cursor::Mark& Utf16Cursor::nearestBefore(bool byByte, std::size_t target) const {
  static constexpr Mark kStart{};
  const Mark* best = &kStart;
  for (const Mark* m : {&last_, &previous_}) {
    const std::size_t at = byByte ? m->byte : m->unit;
    if (at <= target && at > (byByte ? best->byte : best->unit)) best = m;
  }
  return *best;
}

void Utf16Cursor::remember(Mark m) {
  if (m.byte == last_.byte) return;
  previous_ = last_;
  last_ = m;
}

std::size_t Utf16Cursor::unitOf(std::size_t byte) {
  byte = std::min(byte, s_.size());
  if (valid_) {
    // The start of the character the byte is in.
    while (byte > 0 && byte < s_.size() && (static_cast<unsigned char>(s_[byte]) & 0xC0) == 0x80) --byte;
    Mark m;
    if (last_.byte <= byte) m = last_;
    if (previous_.byte <= byte && previous_.byte > m.byte) m = previous_;
    const std::size_t gap = byte - m.byte;
    if (gap >= 16) {
      m.unit += utf16LengthOfValidUtf8(s_.substr(m.byte, gap));
    } else {
      // Each byte but a continuation byte starts a character; a four-byte one counts two units.
      for (std::size_t i = m.byte; i < byte; ++i) {
        const auto c = static_cast<unsigned char>(s_[i]);
        m.unit += static_cast<std::size_t>((c & 0xC0) != 0x80) + static_cast<std::size_t>(c >= 0xF0);
      }
    }
    m.byte = byte;
    remember(m);
    return m.unit;
  }
  Mark m = nearestBefore(true, byte);
  walk(s_, m.byte, m.unit, [&](std::size_t nextByte, std::size_t) { return nextByte > byte; });
  remember(m);
  return m.unit;
}

std::size_t Utf16Cursor::byteOf(std::size_t unit) {
  Mark m = nearestBefore(false, unit);
  walk(s_, m.byte, m.unit, [&](std::size_t, std::size_t nextUnit) { return nextUnit > unit; });
  remember(m);
  return m.byte;
}

std::size_t utf16Length(std::string_view s) {
  std::size_t units = 0;
  forEachChar(s, [&](int32_t, int32_t, std::size_t u) {
    units += u;
    return true;
  });
  return units;
}

std::size_t utf16LengthOfValidUtf8(std::string_view s) {
  // Every byte but a continuation byte (10xxxxxx) starts a character of one unit; a four-byte
  // character's first byte (11110xxx) adds the second unit of its surrogate pair.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const char* p = s.data();
  std::size_t n = s.size();
  std::size_t units = n;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & kHigh) == 0) continue;
    const std::uint64_t continuation = w & ~(w << 1) & kHigh;
    const std::uint64_t fourByteLead = w & (w << 1) & (w << 2) & (w << 3) & kHigh;
    units = units - static_cast<std::size_t>(std::popcount(continuation)) + static_cast<std::size_t>(std::popcount(fourByteLead));
  }
  for (; n > 0; ++p, --n) {
    const auto c = static_cast<unsigned char>(*p);
    if ((c & 0xC0) == 0x80) --units;
    else if (c >= 0xF0) ++units;
  }
  return units;
}

std::size_t utf16Offset(std::string_view s, std::size_t byte) {
  byte = std::min(byte, s.size());
  std::size_t units = 0;
  forEachChar(s, [&](int32_t, int32_t end, std::size_t u) {
    if (static_cast<std::size_t>(end) > byte) return false;
    units += u;
    return true;
  });
  return units;
}

std::size_t byteOffset(std::string_view s, std::size_t unit) {
  std::size_t units = 0;
  std::size_t result = s.size();
  forEachChar(s, [&](int32_t start, int32_t, std::size_t u) {
    if (units + u > unit) {
      result = static_cast<std::size_t>(start);
      return false;
    }
    units += u;
    return true;
  });
  return result;
}

std::string utf16Substring(std::string_view s, std::size_t startUnit, std::size_t endUnit) {
  const std::size_t b = byteOffset(s, startUnit);
  const std::size_t e = endUnit == std::string::npos ? s.size() : byteOffset(s, endUnit);
  if (e <= b) return {};
  return sanitizeUtf8(s.substr(b, e - b));
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char16_t>(p[i++]));
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) c = 0xFFFD;
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U16_NEXT(s.data(), i, n, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, err);
    (void)err;  // four bytes always fit one code point
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

bool isValidUtf8(std::string_view s) { return classifyUtf8(s) != Utf8Kind::invalid; }

Utf8Kind classifyUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  bool ascii = true;
  while (i < n) {
#ifdef __SSE2__
    // Runs of ASCII sixteen bytes at a time, up to the first byte that is not ASCII.
    if (n - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (high == 0) {
        i += 16;
        continue;
      }
      // Sixteen bytes of ASCII and whole two-byte characters (accented Latin, Cyrillic, Greek...):
      // every byte with the high bit set is a lead C2..DF with a continuation byte (80..BF) right
      // after it inside the sixteen, or that continuation byte. A lead as the sixteenth byte has
      // its continuation in the next block: the fifteen before it are passed over, the next block
      // starts with it.
      const auto continuation = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
      const auto lead = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));
      if (high == (continuation | lead) && continuation == ((lead << 1) & 0xFFFF)) {
        ascii = false;
        i += (lead & 0x8000) ? 15 : 16;
        continue;
      }
      i += static_cast<int32_t>(std::countr_zero(high));
    } else
#endif
    // Runs of ASCII eight bytes at a time, up to the first byte that is not ASCII.
    if (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      const uint64_t high = word & 0x8080808080808080ull;
      if (high == 0) {
        i += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        i += static_cast<int32_t>(std::countr_zero(high) >> 3);  // the first bytes are the low ones
      } else {
        while (p[i] < 0x80) ++i;
      }
    } else if (p[i] < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    // A run of characters that are not ASCII (a word of accented or non-Latin letters) one after
    // the other; two-byte ones (C2..DF, then a continuation byte) and three-byte ones whose lead
    // allows any two continuations (E1..EC, EE, EF: CJK, Devanagari, symbols) without the general
    // reading.
    do {
      if (p[i] >= 0xC2 && p[i] <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      if (p[i] >= 0xE1 && p[i] <= 0xEF && p[i] != 0xED && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
          (p[i + 2] & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
      UChar32 c;
      U8_NEXT(p, i, n, c);
      if (c < 0) return Utf8Kind::invalid;
    } while (i < n && p[i] >= 0x80);
  }
  return ascii ? Utf8Kind::ascii : Utf8Kind::valid;
}

std::string sanitizeUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

}  // namespace qzv::core
