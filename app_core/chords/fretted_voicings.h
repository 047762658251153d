// Playable shapes of a chord on a fretted instrument, generated from the tuning's open strings:
// every combination of muted, open and fretted strings inside a window of five frets, kept when
// at least three strings sound, the root sounds, three pitch classes sound and four fingers can
// hold it; best first. Strings on one fret that a barre cannot hold (an open or lower string lies
// between them) get a finger each; the lowest string of a six-string instrument is left open only
// when it sounds the root; a shape with the root in the bass scores 15 more than its inversions
// (except on ukulele), and every muted string between sounding ones costs 10.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chords/chord_records.h"

namespace qzv::chords {

// Shapes of the chord whose strings sound only the allowed pitch classes, best first, at most
// `limit`. Empty for an empty allowed list, a root without pitch class or a tuning without strings.
std::vector<ChordVoicing> generateFrettedVoicings(std::string_view chordId, std::span<const int> allowedPitchClasses,
                                                  ChordInstrument instrument, std::string_view root,
                                                  const TuningPreset& tuning, int limit = 12);

// A shape as the generator gives it (`ChordVoicing::fromShape`), except that strings on one fret
// that a barre cannot hold get a finger each (counted up from the lowest fret and string) and the
// barre is the first fret whose strings share a finger.
ChordVoicing generatedShape(int baseFret, std::string chordId, ChordInstrument instrument, std::vector<int> frets,
                            const TuningPreset& tuning);

// Whether a sounding string of the voicing plays the root's pitch class.
bool voicingHasPitchClass(const ChordVoicing& voicing, std::span<const int> tuning, std::string_view root);
// Whether every pair of strings held by one finger on one fret has only muted strings or strings
// fretted at that fret or higher between them.
bool isBarrePlayable(const ChordVoicing& voicing);
// 10 per open string, -2 per muted string, -3 per fret of the mean fretted position, -5 per base fret.
int voicingScore(const ChordVoicing& voicing);

}  // namespace qzv::chords
