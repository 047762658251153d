// The progression builder's records: a progression chord, the builder's whole state and its
// options, the reading of typed chord text, the sections of a progression and its ChordPro text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::chords {

enum class ProgressionGenre { pop, rock, blues, jazz, folk, funk, country };
enum class ProgressionMood { happy, sad, powerful, dreamy, dark, uplifting };
enum class ProgressionComplexity { simple, extended, complex };
// Also the order in which sections follow each other.
enum class ProgressionSection { verse, chorus, bridge };

inline constexpr ProgressionGenre kProgressionGenres[] = {
    ProgressionGenre::pop,  ProgressionGenre::rock, ProgressionGenre::blues,  ProgressionGenre::jazz,
    ProgressionGenre::folk, ProgressionGenre::funk, ProgressionGenre::country};
inline constexpr ProgressionMood kProgressionMoods[] = {ProgressionMood::happy,  ProgressionMood::sad,
                                                        ProgressionMood::powerful, ProgressionMood::dreamy,
                                                        ProgressionMood::dark,   ProgressionMood::uplifting};
inline constexpr ProgressionComplexity kProgressionComplexities[] = {
    ProgressionComplexity::simple, ProgressionComplexity::extended, ProgressionComplexity::complex};
inline constexpr ProgressionSection kProgressionSections[] = {ProgressionSection::verse, ProgressionSection::chorus,
                                                              ProgressionSection::bridge};

// "verse", "chorus", "bridge".
std::string_view progressionSectionName(ProgressionSection section);

struct ProgressionChord {
  std::string id;  // random UUID text; edits find a chord by it
  std::string root;
  std::string quality;  // a quality key
  std::optional<std::string> bass;
  ProgressionSection section = ProgressionSection::verse;
  int beats = 4;
  int octaveShift = 0;  // -12, 0 or 12 semitones when the chord sounds

  bool operator==(const ProgressionChord&) const = default;

  struct Changes {
    std::optional<ProgressionSection> section;
    std::optional<int> beats, octaveShift;
  };
  ProgressionChord copyWith(Changes changes) const;
};

// A new chord with a fresh id, in the verse, 4 beats, no octave shift.
ProgressionChord newProgressionChord(std::string root, std::string quality, std::optional<std::string> bass = {});

struct ProgressionBuilderState {
  std::vector<ProgressionChord> chords;  // sections in the order verse, chorus, bridge
  int bpm = 100;
  bool bpmSetByUser = false;
  bool isPlaying = false;
  std::optional<int> playingIndex;
  ProgressionGenre genre = ProgressionGenre::pop;
  ProgressionMood mood = ProgressionMood::happy;
  ProgressionComplexity complexity = ProgressionComplexity::simple;
  std::string key = "C";
  bool isMinor = false;
  bool keySetByUser = false;  // false: each generation draws a key, the mode follows the mood
  std::string chordText;      // the text last applied to the verse
  bool includeChorus = false;
  bool includeBridge = false;

  bool operator==(const ProgressionBuilderState&) const = default;

  struct Changes {
    std::optional<std::vector<ProgressionChord>> chords;
    std::optional<int> bpm;
    std::optional<bool> bpmSetByUser, isPlaying;
    std::optional<int> playingIndex;
    std::optional<ProgressionGenre> genre;
    std::optional<ProgressionMood> mood;
    std::optional<ProgressionComplexity> complexity;
    std::optional<std::string> key;
    std::optional<bool> isMinor, keySetByUser;
    std::optional<std::string> chordText;
    std::optional<bool> includeChorus, includeBridge;
    // Empties playingIndex, also when one is given.
    bool clearPlayingIndex = false;
  };
  ProgressionBuilderState copyWith(Changes changes) const;
};

// Sad, dreamy and dark are minor moods.
bool isMinorMood(ProgressionMood mood);

// Typed chord text split at runs of blanks, commas and bars, one pair of brackets taken off each.
std::vector<std::string> splitProgressionChordTokens(std::string_view text);
struct ParsedProgressionText {
  std::vector<ProgressionChord> items;  // verse chords of 4 beats
  std::vector<std::string> rejects;     // tokens that are no chords, in input order
};
ParsedProgressionText parseProgressionChordText(std::string_view text);

// The whole chord list with the section's chords replaced by the items (moved to that section);
// sections come out in the order verse, chorus, bridge.
std::vector<ProgressionChord> progressionChordsForSection(const ProgressionBuilderState& state,
                                                          ProgressionSection section,
                                                          std::vector<ProgressionChord> items);
// Verse, then chorus and bridge when included.
std::vector<ProgressionSection> includedSections(const ProgressionBuilderState& state);
std::vector<ProgressionChord> chordsOfSection(const ProgressionBuilderState& state, ProgressionSection section);
std::vector<int> chordIndicesOfSection(const ProgressionBuilderState& state, ProgressionSection section);

// ---- ChordPro text

// The sections that hold at least one chord, in section order.
std::vector<ProgressionSection> progressionSectionsInUse(const ProgressionBuilderState& state);
// The chord symbol ("Am7"), with "/" and the bass when it has one.
std::string progressionChordLabel(const ProgressionChord& chord);
// Lines of four bracketed chords, each ending in a line feed.
void progressionChordLines(std::string& out, const std::vector<ProgressionChord>& chords);
// The title directive, an empty line and the chord lines; section blocks when a section other than
// the verse holds chords.
std::string progressionToChordPro(const ProgressionBuilderState& state, std::string_view title);
// The chord symbols of the chords (for key detection).
std::vector<std::string> progressionChordNames(const std::vector<ProgressionChord>& chords);

}  // namespace qzv::chords
