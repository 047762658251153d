// Small scanners over song texts shared by key detection and transposition.
#pragma once

#include <cstddef>
#include <string_view>

namespace qzv::chordpro::scan {

// ASCII case-insensitive search for a lower-case needle.
bool containsIgnoreCase(std::string_view text, std::string_view lowerNeedle);

// A chord in square brackets at `open` (which holds "["): the position of its "]", or npos when
// the bracket is not closed on its line. A chord never spans a line, so "[Am" left open cannot
// swallow the next line's chord.
inline std::size_t closingBracket(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ']') return i;
    if (c == '\n' || c == '\r') return std::string_view::npos;
  }
  return std::string_view::npos;
}

// Calls fn(open, close) for every bracketed chord in text order.
template <class Fn>
void forEachBracketChord(std::string_view text, Fn&& fn) {
  std::size_t i = text.find('[');
  while (i != std::string_view::npos) {
    const std::size_t close = closingBracket(text, i);
    if (close == std::string_view::npos) {
      i = text.find('[', i + 1);
      continue;
    }
    fn(i, close);
    i = text.find('[', close + 1);
  }
}

}  // namespace qzv::chordpro::scan
