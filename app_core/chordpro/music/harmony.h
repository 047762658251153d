// Harmony over the quality table: the note and quality choices of the chord pickers and their
// labels, the major and natural minor scales with their diatonic chords and numerals, the chords
// that can stand in for a chord, and the MIDI notes a chord sounds as.
//
// Everything here is a pure function of its arguments; unknown roots give empty results and
// unknown qualities read as the major triad, never an error.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/music/notes.h"

namespace qzv::chordpro {

// The 17 note names of the root and bass pickers, each black key sharp first ("C", "C#", "Db", ...).
inline constexpr std::array<std::string_view, 17> chordNoteChoices = {
    "C", "C#", "Db", "D", "D#", "Eb", "E", "F", "F#", "Gb", "G", "G#", "Ab", "A", "A#", "Bb", "B"};

// The 61 quality keys in table order ("major" first, "min13b5" last).
std::vector<std::string_view> chordQualityKeys();
// The key's suffix when it has a non-empty one, else "maj".
std::string_view qualityButtonLabel(std::string_view quality);
// The key's English name; the key itself when the table lacks it.
std::string_view qualityDisplayName(std::string_view quality);
// A chord or note name in the notation: unchanged in western notation, else its root renamed
// (unchanged when the notation has no name for it).
std::string chordNameInNotation(std::string_view name, ChordNotation notation);

// ---- Scales and diatonic chords

enum class KeyMode { major, minor };

struct ScaleSpec {
  std::array<int, 7> steps;
  std::array<std::string_view, 7> triads;
  std::array<std::string_view, 7> sevenths;
};
const ScaleSpec& scaleSpec(KeyMode mode);

// "F", "Bb", "Eb", "Ab", "Db", "Gb", "Cb": keys whose notes are written with flats.
bool isFlatKeyName(std::string_view key);
// The pitch class (taken mod 12) named in the key's spelling: flats for a flat key, else sharps.
std::string_view noteNameInKeySpelling(int pitchClass, std::string_view key);

struct DiatonicChord {
  std::string root;
  std::string quality;
  std::string numeral;  // upper case; lower case for a minor triad; lower case and "°" for a diminished one
  bool operator==(const DiatonicChord&) const = default;
};
// The seven chords of the key, degree 1 first; empty when the key is no note name.
std::vector<DiatonicChord> diatonicChords(std::string_view key, KeyMode mode, bool sevenths);
inline std::vector<DiatonicChord> diatonicTriads(std::string_view key, KeyMode mode) {
  return diatonicChords(key, mode, false);
}
inline std::vector<DiatonicChord> diatonicSevenths(std::string_view key, KeyMode mode) {
  return diatonicChords(key, mode, true);
}
// Starts with "min" or "dim", or is "halfDim7".
bool isMinorQuality(std::string_view quality);

// ---- Substitutions

enum class SubstitutionReason {
  relativeMinor,
  relativeMajor,
  parallelMinor,
  parallelMajor,
  majorSeventh,
  addSixth,
  addNinth,
  addSeventh,
  tritoneSub,
  dominantNine,
  dominantThirteen,
  secondaryDominant,
};

struct ChordSubstitution {
  std::string root;  // always from C C# D Eb E F F# G Ab A Bb B
  std::string quality;
  SubstitutionReason reason = SubstitutionReason::relativeMinor;
  bool operator==(const ChordSubstitution&) const = default;
};
// The chords that can be played in place of the chord, in a fixed order of reasons; never the chord
// itself, never twice the same suggestion; empty when the root is no note name.
std::vector<ChordSubstitution> chordSubstitutions(std::string_view root, std::string_view quality);

// ---- Sound

// The chord's notes as MIDI numbers: the root's octave from 48, compound intervals kept in their
// register, a readable bass note first in the octave from 36, everything moved by `shift` and kept
// within 0..127. Empty when the root is no note name.
std::vector<int> chordMidiNotes(std::string_view root, std::string_view quality,
                                const std::optional<std::string>& bass, int shift = 0);

}  // namespace qzv::chordpro
