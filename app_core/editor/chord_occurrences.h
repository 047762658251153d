// The chord occurrences of a song in reading order: the chords that per-occurrence fingering
// choices ("occ:<chord>:<n>") and voicing numbers refer to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/parsed_song.h"

namespace qzv::core {
class Container;
}

namespace qzv::editor {

struct ChordOccurrence {
  std::string chord;
  int serial = 0;      // the line segment's serial; −1, −2, ... for chords of grid lines
  int occurrence = 0;  // earlier chords of the same name in this numbering
  bool operator==(const ChordOccurrence&) const = default;
};

// Bracketed chords first count per name; grid chords then follow the bracketed ones of their name.
std::vector<ChordOccurrence> listChordOccurrences(const chordpro::ParsedSong& song);
// The chord names of a text that could not be parsed: every "[...]" that holds a chord name.
std::vector<ChordOccurrence> listChordOccurrencesInText(std::string_view text);
// The tokens of a grid line's cells ("." and empty ones left out); none without a bar.
std::vector<std::string> gridChordTokens(std::string_view line);
// The occurrences of a shown text through a cache of the 8 most recently shown texts (parsed
// through the parser's cache; a text that fails to parse gives its bracketed chords).
std::vector<ChordOccurrence> cachedChordOccurrences(const std::string& text);

// The transposition the current song is shown with: the one in effect (the song's own, or that of
// the set-list entry being performed); 0 without a song.
int shownSongTransposeSteps(core::Container& container);
// The current song's text as the song screen shows it: the text the screen handled last when that
// is the current song's, else the stored text; moved by the transposition it is shown with. None
// without a song.
std::optional<std::string> shownSongTransposedText(core::Container& container);
// The chord occurrences of that text (empty without one), through the cache of recent texts.
std::vector<ChordOccurrence> shownSongChordOccurrences(core::Container& container);

}  // namespace qzv::editor
