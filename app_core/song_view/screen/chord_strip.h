// The song's strip of chord diagrams, as data: one entry per chord name and voicing the song uses
// (grouped by name in order of first use), the numbers that tell a name's voicings apart, the
// labels of the entries, and the strip's measures.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chordpro/music/notes.h"
#include "chordpro/records/display_settings.h"
#include "chords/chord_screen_rules.h"

namespace qzv::song_view {

// One chord occurrence of the song: its symbol, its place in reading order and how many earlier
// occurrences of the symbol precede it.
struct StripOccurrence {
  std::string chord;
  int position = 0;
  int occurrence = 0;
  bool operator==(const StripOccurrence&) const = default;
};

// The song's chord occurrences in reading order (the text as shown).
std::vector<StripOccurrence> stripOccurrences(const std::string& text);

using chords::SidebarChordEntry;
// The sidebar's entries for the text as shown at the transposition: one per distinct chord name
// and assigned fingering (an occurrence without an assignment counts as "default"), in the
// strip's order (a name's first use, then position).
std::vector<SidebarChordEntry> sidebarChordEntries(const std::string& text, const chordpro::DisplaySettings& settings,
                                                   int transposition);

// The symbol, NUL and the occurrence number in decimal: the key of one occurrence's signature.
std::string occurrenceVoicingKey(std::string_view chord, int occurrence);

// The occurrences the strip shows: one per distinct (symbol, signature), the signature of each
// occurrence looked up by `occurrenceVoicingKey` ("default" when it has none); grouped by the first
// use of their symbol, then in order of first use.
std::vector<StripOccurrence> songChordDiagramEntries(const std::vector<StripOccurrence>& occurrences,
                                                     const std::map<std::string, std::string>& signatures);
// The strip's order: the first position of a's symbol, then a's own position.
bool compareStripEntries(const StripOccurrence& a, const StripOccurrence& b,
                         const std::map<std::string, int>& firstPositions);

// For each (symbol, signature) in order: the place of its signature among the symbol's signatures
// in order of first appearance, plus 1.
std::vector<int> distinctVoicingNumbers(const std::vector<std::pair<std::string, std::string>>& uses);
// The voicing number of each occurrence numbered 2 or more, by `occurrenceVoicingKey`.
std::map<std::string, int> songVoicingNumbers(const std::vector<StripOccurrence>& occurrences,
                                              const std::map<std::string, std::string>& signatures);

// Each entry's label: the symbol in the notation, followed by the subscript of its count among the
// entries of that symbol from the second on (when subscripts are on).
std::vector<std::pair<std::string, StripOccurrence>> numberVoicingLabels(const std::vector<StripOccurrence>& entries,
                                                                         chordpro::ChordNotation notation,
                                                                         bool subscripts);

// Cell and strip sizes at s = chordDiagramScale × scale.
struct StripMeasures {
  double cellWidth = 0, cellHeight = 0, labelSize = 0, sideWidth = 0, topHeight = 0;
};
StripMeasures chordStripMeasures(bool piano, double diagramScale, double scale, double fontScale, bool frame);

}  // namespace qzv::song_view
