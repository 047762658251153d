// What the print layout needs of the parsed song: its style groups, its localised section names
// and the print items of a line. The print layout itself lives with printing.
#pragma once

#include <optional>
#include <string>

#include "chordpro/parsed_song.h"

namespace qzv::chordpro {

// The print layout's style groups, each bound to a text style of the layout.
enum class SType { title, verse, chorus, preChorus, bridge, intro, outro, tab, grid, lyrics, comment, customBlock, other };

// The print layout's localised names of the section kinds.
struct SectionLabels {
  std::string verse, chorus, preChorus, bridge, intro, outro, tab, grid;
};

// One chord/text item of a printed line.
struct PrintItem {
  std::optional<std::string> chord;
  std::string text;
  int segmentId = 0;
  bool joinsNext = false;  // the next item's chord sits directly against this one (inside a word)
  bool operator==(const PrintItem&) const = default;
};

// True when `next` has a chord and it starts right where `segment` ends: behind its text when it has
// text, or behind its chord when its text is empty.
bool followsDirectly(const LineSegment& segment, const LineSegment& next);

}  // namespace qzv::chordpro
