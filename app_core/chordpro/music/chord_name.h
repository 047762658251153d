// Chord names: whether a text is a chord, and its root, canonical quality id and bass note.
//
// The quality ids ("major", "min7", "halfDim7", ...) and their written suffixes form one constant
// vocabulary shared with the chord library, which stores a chord as a root and a quality id.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qzv::chordpro {

// The semitones of a chord's tones above its root, in the order the tones are listed; extensions
// above the octave keep their height (a ninth is 14, an eleventh 17, a thirteenth 21).
class ChordIntervals {
 public:
  constexpr ChordIntervals(std::initializer_list<int> tones) {
    for (const int t : tones) tones_[size_++] = static_cast<signed char>(t);
  }
  constexpr std::size_t size() const { return size_; }
  constexpr int operator[](std::size_t i) const { return tones_[i]; }
  constexpr const signed char* begin() const { return tones_.data(); }
  constexpr const signed char* end() const { return tones_.data() + size_; }

 private:
  std::array<signed char, 7> tones_{};
  std::size_t size_ = 0;
};

// The 61 quality ids in their fixed order, each with the suffix written after the root (ASCII "#"
// and "b"), its intervals and its English name (with the musical signs "♯" and "♭").
struct ChordQuality {
  std::string_view id;
  std::string_view suffix;
  ChordIntervals intervals;
  std::string_view name;
};
std::span<const ChordQuality> chordQualitySuffixes();
// The quality with that id, or null for an id outside the table.
const ChordQuality* findChordQuality(std::string_view qualityId);
// The written suffix of a quality id ("min7" gives "m7"), or none for an unknown id.
std::optional<std::string_view> suffixOfQuality(std::string_view qualityId);
// The intervals of a quality id; the major triad's for an id outside the table.
const ChordIntervals& qualityIntervals(std::string_view qualityId);

struct ParsedChord {
  std::string root;     // one of the 17 root spellings, as written
  std::string quality;  // a quality id
  // Absent: no bass. Empty: the chord ended in "/". Otherwise a note name with a pitch class.
  std::optional<std::string> bass;
  bool operator==(const ParsedChord&) const = default;
};

// "Am7" gives (A, min7, none), "C/E" (C, major, E), "Cm/maj7" (C, minMaj7, none); none for texts
// that are not chords ("N.C.", "*Riff", "H7", " C").
std::optional<ParsedChord> normalizeChordQuality(std::string_view chordText);

// The suffix after the root brought to the spelling of the vocabulary ("m7-5" gives "m7b5").
std::string cleanQualitySuffix(std::string_view suffix);

// Whether the text is a chord name; "*" marks an annotation. Answers are cached process-wide.
bool isChordName(std::string_view text);

// The height in PDF points of one chord-diagram cell of a printed song at the given diagram scale.
constexpr double pdfChordDiagramHeight(double scale) { return 20 * scale + 32.5 * scale + 6 * scale; }

}  // namespace qzv::chordpro
