// Small scanners over song texts shared by key detection and transposition.
#include "chordpro/music/text_scan.h"

namespace qzv::chordpro::scan {

namespace {

// ASCII only: a byte of a multi-byte UTF-8 letter counts as a word boundary.
bool isWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The range check matters because setting bit 0x20 blindly would also turn "[" into "{".
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

}  // namespace

// Only the text is folded to lower case, so a name passed with a capital can never match.
std::size_t nameAt(std::string_view text, std::size_t i, std::initializer_list<std::string_view> lowerNames) {
  for (const std::string_view name : lowerNames) {
    // Keeps the reads below in range, also when `i` is the text's end because a "{" was its last
    // byte.
    if (i + name.size() > text.size()) continue;
    std::size_t k = 0;
    while (k < name.size() && lower(text[i + k]) == name[k]) ++k;
    if (k != name.size()) continue;
    const std::size_t after = i + name.size();
    // Rejects "sogx" for "sog" but goes on to the remaining names, as a longer one may still fit.
    if (after < text.size() && isWordChar(text[after])) continue;
    return name.size();
  }
  return 0;
}

// The views point into `text`, which must outlive them. An empty text gives one empty line, and a
// "\r" before the break stays on its line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::vector<Block> findBlocks(std::string_view text, std::initializer_list<std::string_view> startNames,
                              std::initializer_list<std::string_view> endNames, bool unclosedRunsToEnd) {
  std::vector<Block> blocks;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t name = nameAt(text, open + 1, startNames);
    const std::size_t openClose = name ? text.find('}', open + 1 + name) : std::string_view::npos;
    if (openClose == std::string_view::npos) {
      // Steps over this brace only, so a directive starting later is still found.
      pos = open + 1;
      continue;
    }
    // With "sog" and "eog" as names, "{sog}x{eog}" gives start 0, bodyStart 5, bodyEnd 6 and end
    // 11.
    Block block{open, openClose + 1, 0, 0};
    bool closed = false;
    // Only end names are looked for here, so a second start directive is plain body text and
    // blocks do not nest.
    for (std::size_t j = text.find('{', block.bodyStart); j != std::string_view::npos; j = text.find('{', j + 1)) {
      const std::size_t endName = nameAt(text, j + 1, endNames);
      if (!endName) continue;
      const std::size_t endClose = text.find('}', j + 1 + endName);
      if (endClose == std::string_view::npos) continue;
      block.bodyEnd = j;
      block.end = endClose + 1;
      closed = true;
      break;
    }
    if (!closed) {
      // No end directive follows this start, so none follows any later one either.
      if (!unclosedRunsToEnd) break;
      block.bodyEnd = block.end = text.size();
    }
    blocks.push_back(block);
    // Resuming behind the end directive keeps blocks in order and disjoint, which callers copying
    // the text between them rely on.
    pos = block.end;
    if (pos >= text.size()) break;
  }
  return blocks;
}

}  // namespace qzv::chordpro::scan
