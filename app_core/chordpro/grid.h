// Bar lines and repeat signs in chord grids and rhythm lines.
//
// A grid row such as "|: C . | G . :|" writes its measures between bar tokens. `splitBarLine` cuts
// one line into the bar tokens and the cells between them; at each position the longest sign wins
// (":|:" before ":|", "||" and "|:" and "|." before "|"), and a colon or period that forms no sign
// with an adjacent bar is cell text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::core {
class Regex;
}

namespace qzv::chordpro {

enum class GridBarType {
  repeatBoth,   // ":|:"
  repeatStart,  // "|:"
  repeatStop,   // ":|"
  doubleBar,    // "||"
  endBar,       // "|."
  single,       // "|"
};
std::string_view gridBarTypeName(GridBarType type);

struct BarLineSplit {
  // One per pair of consecutive bars, trimmed; none for a cell written as a single ".", the empty
  // text for an empty cell.
  std::vector<std::optional<std::string>> cells;
  std::vector<GridBarType> bars;  // in text order
  std::string leading;            // trimmed text before the first bar
  std::string trailing;           // trimmed text after the last bar
  bool operator==(const BarLineSplit&) const = default;
};

// None when the text holds no "|".
std::optional<BarLineSplit> splitBarLine(std::string_view text);

// The type of one bar token; anything unknown is `single`.
GridBarType barTypeOf(std::string_view token);

// The bar tokens as a regular expression (":\|:|\|:|:\||\|\||\|\.|\|"), compiled once, for callers
// that search bar marks with other patterns.
const core::Regex& barTokenPattern();

}  // namespace qzv::chordpro
