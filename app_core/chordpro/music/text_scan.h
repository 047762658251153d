// Small scanners over song texts shared by key detection and transposition. They do by hand what
// the block and directive patterns of these rules say, without converting the text for a regular
// expression engine: transposing a song runs them over the whole text for every step.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace qzv::chordpro::scan {

// The length of the first of `lowerNames` that follows at `i` (ASCII, any case), followed by a
// word boundary ("\b": no letter, digit or "_" next); 0 when none does.
std::size_t nameAt(std::string_view text, std::size_t i, std::initializer_list<std::string_view> lowerNames);

// The lines of a text split at "\n" (a text ending in "\n" ends with an empty line).
std::vector<std::string_view> splitLines(std::string_view text);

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

// A block between a start directive and an end directive:
// "\{(?:start names)\b[^}]*\}(.*?)\{(?:end names)\b[^}]*\}", any case, across lines.
struct Block {
  std::size_t start = 0;      // the start directive's "{"
  std::size_t bodyStart = 0;  // just behind its "}"
  std::size_t bodyEnd = 0;    // the end directive's "{" (the text's end for an unclosed block)
  std::size_t end = 0;        // just behind the end directive
};
// `unclosedRunsToEnd`: a block that is never closed runs to the end of the text; otherwise it is
// not a block.
std::vector<Block> findBlocks(std::string_view text, std::initializer_list<std::string_view> startNames,
                              std::initializer_list<std::string_view> endNames, bool unclosedRunsToEnd);

}  // namespace qzv::chordpro::scan
