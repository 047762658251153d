// Key detection: the key a song is most likely in, estimated from the chords it uses.
//
// Every major and minor key is scored against the song's chords (diatonic chords count, repeated
// ones more, the first and last chord and a dominant chord add weight); the winner is spelt with
// flats or sharps after the song's own habit: "C", "F#", "Bb", "Am", "C#m", "Ebm".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::chordpro {

enum class TriadQuality { major, minor, diminished, augmented };

struct ChordTriad {
  int root = 0;  // pitch class
  TriadQuality quality = TriadQuality::major;
  bool operator==(const ChordTriad&) const = default;
};

// The triad a chord name stands for: "(Am7)" is A minor, "C/G" C major, "Csus4" C major; none for
// texts without a root ("N.C.", "*Riff").
std::optional<ChordTriad> parseChordForKey(std::string_view text);

std::optional<std::string> detectKeyFromChords(const std::vector<std::string>& chords);

// The chords of the bracketed chords (in text order) and then of the chord grids of a ChordPro text.
// Not cached.
std::optional<std::string> detectKeyFromChordProText(std::string_view text);

// The key of a song text from the chords of its parsed song, cached by text (the 4096 most recently
// used texts). None for an empty text.
std::optional<std::string> detectSongKey(std::string_view chordProText);

// The key shown for a song: its stored key when that is not empty (blanks included), else the key
// detected from its text.
std::optional<std::string> songDisplayKey(const std::optional<std::string>& storedKey,
                                          const std::optional<std::string>& chordProText);

// The chord names of a text in reading order, duplicates included, grid sections left out; when
// the text cannot be parsed, the bracketed chords that are chord names. Never fails.
std::vector<std::string> chordNamesOfText(std::string_view chordProText);

// The grid blocks of a text, "{start_of_grid ...} ... {end_of_grid}" (start_of_grid or sog,
// end_of_grid or eog; any case, across lines). A block that is never closed is none.
struct GridBlock {
  std::size_t start = 0;      // byte offsets: the start directive's "{"
  std::size_t bodyStart = 0;  // just behind the start directive
  std::size_t bodyEnd = 0;    // the end directive's "{"
  std::size_t end = 0;        // just behind the end directive
};
std::vector<GridBlock> findGridBlocks(std::string_view text);
}  // namespace qzv::chordpro
