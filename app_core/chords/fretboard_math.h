// Pitch arithmetic of a fretboard diagram: which pitch class a string sounds, the MIDI notes of
// the open strings and the lowest sounding string of a shape. Pure; the diagram painter, the root
// and bass marks and the chord preview sound share it.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace qzv::chords {

// -1 for a muted string; else the pitch class (0..11) the string sounds. `fret` is relative to the
// base fret (0 open).
int stringPitchClass(int baseFret, int pitchOffset, int tuningPitchClass, int fret);

// The MIDI note of each open string: the pitch class placed nearest the standard guitar's string
// at the same position (E2 A2 D3 G3 B3 E4; strings past the sixth near E4), clamped to 0..127.
std::vector<int> openStringMidiNotes(std::span<const int> tuning);

// The index of the lowest-sounding string of a shape (the lower index on equal pitch); none when
// tuning and frets differ in length or nothing sounds. `octaveOffsets` raises strings by whole
// octaves (re-entrant tunings); missing entries count 0.
std::optional<int> lowestSoundingString(int baseFret, std::span<const int> tuning, std::span<const int> frets,
                                        std::span<const int> octaveOffsets = {});

// Absolute frets made relative to the base fret: each f > 0 becomes f - baseFret + 1.
std::vector<int> relativeFretRows(std::span<const int> frets, int baseFret);

}  // namespace qzv::chords
