// Pitch arithmetic of a fretboard diagram: which pitch class a string sounds, the MIDI notes of the
// open strings and the lowest sounding string of a shape.
#include "chords/fretboard_math.h"

#include <algorithm>
#include <array>

#include "chordpro/music/chord_theory.h"

namespace qzv::chords {

int stringPitchClass(int baseFret, int pitchOffset, int tuningPitchClass, int fret) {
  if (fret < 0) return -1;
  // Fret 0 is the open string and ignores the base fret; fret 2 at base fret 3 is absolute fret 4.
  const int absolute = fret < 1 ? fret : fret + baseFret - 1;
  return chordpro::pitchClassMod(tuningPitchClass + absolute + pitchOffset);
}

std::vector<int> openStringMidiNotes(std::span<const int> tuning) {
  static constexpr std::array<int, 6> kReferenceClasses = {4, 9, 2, 7, 11, 4};
  static constexpr std::array<int, 6> kReferenceNotes = {40, 45, 50, 55, 59, 64};
  std::vector<int> out;
  out.reserve(tuning.size());
  for (std::size_t j = 0; j < tuning.size(); ++j) {
    const int refClass = j <= 5 ? kReferenceClasses[j] : 4;
    const int refNote = j <= 5 ? kReferenceNotes[j] : 64;
    // d counts 0..11 semitones up from the reference; from 7 on, the octave below is nearer. Class
    // 2 at the first position gives d = 10, so 40 - 2 = 38.
    const int d = chordpro::pitchClassMod(tuning[j] - refClass);
    out.push_back(std::clamp(refNote + (d < 7 ? d : d - 12), 0, 127));
  }
  return out;
}

std::optional<int> lowestSoundingString(int baseFret, std::span<const int> tuning, std::span<const int> frets,
                                        std::span<const int> octaveOffsets) {
  // The loop indexes the open notes by fret position, so the lengths must match.
  if (tuning.size() != frets.size()) return std::nullopt;
  const auto open = openStringMidiNotes(tuning);
  std::optional<int> best;
  int bestPitch = 0;
  for (std::size_t j = 0; j < frets.size(); ++j) {
    if (frets[j] < 0) continue;
    const int octave = j < octaveOffsets.size() ? octaveOffsets[j] : 0;
    const int absolute = frets[j] == 0 ? 0 : frets[j] + baseFret - 1;
    // The pitch offset is left out: one shift shared by all strings cannot change which is lowest.
    const int pitch = open[j] + 12 * octave + absolute;
    if (!best || pitch < bestPitch) {
      best = static_cast<int>(j);
      bestPitch = pitch;
    }
  }
  return best;
}

std::vector<int> relativeFretRows(std::span<const int> frets, int baseFret) {
  std::vector<int> out(frets.begin(), frets.end());
  for (int& f : out) {
    // Open strings (0) and negative marks pass through unchanged. Fret 5 at base fret 3 becomes
    // row 3, the inverse of fret + baseFret - 1 above.
    if (f > 0) f = f - baseFret + 1;
  }
  return out;
}

}  // namespace qzv::chords
