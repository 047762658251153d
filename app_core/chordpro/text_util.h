// Small text helpers shared by the ChordPro reader and the song records.
//
// Song texts are UTF-8. "Trimming" and "blank" use the Unicode white-space set of ECMAScript
// (tab, line feed, vertical tab, form feed, carriage return, space, U+0085, no-break space,
// U+1680, U+2000..U+200A, the line and paragraph separators, U+202F, U+205F, U+3000 and U+FEFF),
// so that a song typed with a no-break space trims the way it does on every other device.
// Lengths that the reader reports are UTF-16 code units (see core/utf16.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf16.h"

namespace qzv::chordpro {

// Byte length of the white-space character that starts at `i` in the UTF-8 text `s`, or 0.
std::size_t whiteSpaceAt(std::string_view s, std::size_t i);
// The same for the white space of regular expressions ("\s"), which leaves out U+0085.
inline std::size_t patternSpaceAt(std::string_view s, std::size_t i) {
  return (i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) == 0x85)
             ? 0
             : whiteSpaceAt(s, i);
}
// Byte length of the white-space character that ends just before `end`, or 0.
std::size_t whiteSpaceBefore(std::string_view s, std::size_t end);

// `s` without white space at either end (a view into `s`).
std::string_view trimWhiteSpaceAtEnds(std::string_view s);
// `trimView` of a text that starts or ends with something other than a visible ASCII character.
std::string_view trimViewAtBlankEnds(std::string_view s);
[[gnu::always_inline]] inline std::string_view trimView(std::string_view s) {
  // Most texts start and end with a visible ASCII character: nothing to trim, decided here.
  const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  return trimViewAtBlankEnds(s);
}
inline std::string trim(std::string_view s) { return std::string(trimView(s)); }
// True when `s` is empty or holds only white space.
inline bool isBlank(std::string_view s) { return trimView(s).empty(); }

// Unicode lower case (locale-independent); ASCII text takes a fast path.
std::string toLowerCase(std::string_view s);
// The same written into `out` (its storage reused).
void toLowerCase(std::string_view s, std::string& out);

// The words of `s` between runs of white space (empty words at the ends are dropped).
std::vector<std::string_view> splitWhiteSpace(std::string_view s);
// The same words without a list made for them while they fit in `room`: a view of `room`, or of
// `more` (all of the words) when there are more.
std::span<const std::string_view> splitWhiteSpace(std::string_view s, std::span<std::string_view> room,
                                                  std::vector<std::string_view>& more);

// Length in UTF-16 code units (`core::utf16Length`).
inline std::size_t utf16Units(std::string_view s) { return core::utf16Length(s); }

// The "{" of a text with the "}" that closes each (the first "}" at which the brace depth counted
// from that "{" returns to zero), found for all of them in one pass. Positions are kept in 32 bits
// (texts up to 4 GiB), eight bytes per "{".
class BraceMatches {
 public:
  explicit BraceMatches(std::string_view text);
  // The position of the "}" closing the "{" at `open`, or npos (no match, or no "{" there).
  std::size_t closeOf(std::size_t open) const;
  // The same for callers that ask in increasing order of `open`: `next` (0 at first) remembers
  // where the previous answer was found, so that a walk through the text costs linear time.
  std::size_t closeOf(std::size_t open, std::size_t& next) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> opens_;   // positions of every "{", ascending
  std::vector<std::uint32_t> closes_;  // index-aligned: the closing "}" or kNone
};

// Parses a whole text (no white space around) as a decimal integer: an optional sign and digits.
// Gives false when the text is not such an integer or does not fit.
bool parseInteger(std::string_view s, long long& out);

}  // namespace qzv::chordpro
