// Bar lines and repeat signs in chord grids and rhythm lines.
#include "chordpro/grid.h"

#include "chordpro/text_util.h"
#include "core/regex.h"

namespace qzv::chordpro {

namespace {

// Length of the bar token at `i` (0 when none), trying the signs in the pattern's order.
std::size_t barTokenAt(std::string_view s, std::size_t i) {
  // Reading past the end gives a NUL, which is part of no sign, so the tests below need no bounds
  // checks.
  auto at = [&](std::size_t k) { return i + k < s.size() ? s[i + k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != '|') return 0;
    return at(2) == ':' ? 3 : 2;
  }
  if (at(0) != '|') return 0;
  const char next = at(1);
  return (next == ':' || next == '|' || next == '.') ? 2 : 1;
}

}  // namespace

std::string_view gridBarTypeName(GridBarType type) {
  // The order must follow the enum's declaration, since the value is used as the index.
  static constexpr std::string_view names[] = {"repeatBoth", "repeatStart", "repeatStop", "doubleBar", "endBar", "single"};
  return names[static_cast<std::size_t>(type)];
}

GridBarType barTypeOf(std::string_view token) {
  if (token == ":|:") return GridBarType::repeatBoth;
  if (token == "|:") return GridBarType::repeatStart;
  if (token == ":|") return GridBarType::repeatStop;
  if (token == "||") return GridBarType::doubleBar;
  if (token == "|.") return GridBarType::endBar;
  return GridBarType::single;
}

std::optional<BarLineSplit> splitBarLine(std::string_view text) {
  // Every "|" is at least a bar by itself, so from here on one token is sure to be found and
  // `lastEnd` is set before the final `substr`.
  if (text.find('|') == std::string_view::npos) return std::nullopt;
  BarLineSplit out;
  std::size_t i = 0;
  std::size_t lastEnd = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t len = barTokenAt(text, i);
    if (!len) {
      ++i;
      continue;
    }
    // Text before the first bar is no cell, so there is one cell fewer than bars.
    if (lastEnd == std::string_view::npos) {
      out.leading = trim(text.substr(0, i));
    } else {
      const std::string_view cell = trimView(text.substr(lastEnd, i - lastEnd));
      // The test follows the trimming: " . " gives none, while "   " gives an empty text.
      if (cell == ".") {
        out.cells.emplace_back(std::nullopt);
      } else {
        out.cells.emplace_back(std::string(cell));
      }
    }
    out.bars.push_back(barTypeOf(text.substr(i, len)));
    i += len;
    lastEnd = i;
  }
  out.trailing = trim(text.substr(lastEnd));
  return out;
}

const core::Regex& barTokenPattern() {
  // The alternatives follow the order of `barTokenAt`; with "|" first, "||" would match as two
  // bars.
  static const core::Regex pattern(R"(:\|:|\|:|:\||\|\||\|\.|\|)");
  return pattern;
}

}  // namespace qzv::chordpro
