// Piano voicings of a chord, computed on demand: root position, a shell voicing (bass, third and
// seventh) and a drop-2 voicing. Notes are MIDI numbers (60 is middle C), the bass note first.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chords/chord_records.h"

namespace qzv::chords {

enum class PianoVoicingKind { root, shell, drop2 };

struct PianoVoicing {
  std::vector<int> notes;
  std::vector<int> pitchClasses;
  PianoVoicingKind kind = PianoVoicingKind::root;
  bool operator==(const PianoVoicing&) const = default;
};

// Root position, then shell when the chord has a third and a seventh, then drop-2; empty when no
// note name of the chord has a pitch class. A bass note without pitch class is ignored.
std::vector<PianoVoicing> pianoChordVoicings(const ChordRecord& chord, const std::optional<std::string>& bassNote);

// The quality's intervals when they match the pitch classes exactly (extensions keep their
// height), else the sorted distinct intervals of the pitch classes within one octave.
std::vector<int> chordIntervalsFromNotes(std::string_view quality, int rootPitchClass, std::span<const int> pitchClasses);
// (third, seventh) pitch classes, or none.
std::optional<std::pair<int, int>> shellTones(std::string_view quality, int rootPitchClass,
                                              const std::set<int>& pitchClassSet);
std::vector<int> dropTwoVoicing(std::span<const int> intervals, int rootPitchClass, int bassPitchClass);

// The voicing as a `ChordVoicing` of the piano: id "piano_" + symbol + "_" + kind index.
ChordVoicing pianoVoicingRecord(const PianoVoicing& voicing, std::string_view chordSymbol, std::string_view root,
                                std::string_view quality);

}  // namespace qzv::chords
