// The chord finder's rules: the chords that a set of picked notes makes, best first, and the notes
// a finder state picks (tapped strings on a fretted instrument, note chips on the piano).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chords/diagram_draft.h"

namespace qzv::chords {

enum class ChordMatchKind { exact, extraTones, missingTones, partial };

struct ChordMatch {
  std::string rootName;  // from the flat-preferring names
  std::string quality;   // a quality id
  std::optional<std::string> bassName;  // an inversion's bass
  ChordMatchKind kind = ChordMatchKind::exact;
  int score = 0;

  bool operator==(const ChordMatch&) const = default;
  // "C/E (exact, 1014)".
  std::string toString() const;
};

// The chord name of root and quality, then "/" and the bass name when there is one.
std::string slashChordName(const ChordMatch& match);

// The flat-preferring name of a pitch class (C, C#, D, Eb, E, F, F#, G, Ab, A, Bb, B).
std::string finderNoteName(int pitchClass);

// At most eight candidates, highest score first (ties: shorter name, then name order); none for
// fewer than two distinct pitch classes.
std::vector<ChordMatch> findChordMatches(const std::vector<int>& notes, std::optional<int> bass = std::nullopt);

// What one open finder holds.
struct ChordFinderState {
  ChordDiagramDraft draft;           // the tapped strings on a fretted instrument
  std::set<int> pickedPitchClasses;  // the piano's note chips
  std::optional<int> bassPitchClass;  // one of the picked pitch classes

  // The blank diagram for chord id "finder" on that instrument and tuning.
  static ChordFinderState open(ChordInstrument instrument, std::string tuningId);
  // A tap on a piano note chip: picks or drops it (dropping the bass clears the bass).
  ChordFinderState togglePitchClass(int pitchClass) const;
  // A long press on a picked chip: makes it the bass, or clears the bass when it already is.
  ChordFinderState toggleBass(int pitchClass) const;
  ChordFinderState cleared() const;
};

struct FinderNotes {
  std::vector<int> notes;
  std::optional<int> bass;
  bool operator==(const FinderNotes&) const = default;
};

// Piano: the picked set and bass as they are. Fretted: the pitch class of every sounding string
// and the lowest-sounding string's pitch class as the bass.
FinderNotes chordFinderNotes(const ChordFinderState& state);

}  // namespace qzv::chords
