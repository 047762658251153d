// How the voicing list of a chord is narrowed and ordered: slash chords keep the shapes with the
// wanted bass note (generating more when the stored or first shapes have none), favourites are
// marked, and the list is ranked: favourites, shapes of chord tones only, the root in the bass
// (not on ukulele), then the easier shape.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chords/chord_records.h"

namespace qzv::chords {

// The pitch class of the lowest-sounding string with the capo, or none when nothing sounds or the
// shape does not fit the tuning.
std::optional<int> soundingBassPitchClass(const ChordVoicing& voicing, std::span<const int> tuning, int capo);

// Slash chords: the voicings whose sounding bass is the bass note; when none is, up to `limit`
// shapes generated with the bass allowed; when still none, the voicings unchanged.
std::vector<ChordVoicing> diagramVoicingsForChord(std::vector<ChordVoicing> voicings, int capo,
                                                  std::string_view shapeRoot, ChordInstrument instrument,
                                                  std::string_view quality, const std::optional<std::string>& bass,
                                                  const TuningPreset& tuning, int limit = 200);

// Voicings whose id is in the set marked as favourites.
std::vector<ChordVoicing> markFavouriteVoicings(std::vector<ChordVoicing> voicings,
                                                const std::set<std::string, std::less<>>& favourites);

// `ChordVoicing.playabilityScore`: lower for easier shapes (muted strings, a wide fret span, a high
// base fret and a barre raise it; an open shape in the first position lowers it).
int playabilityScore(const ChordVoicing& voicing);
// `ChordVoicing.soundsOnlyChordTones`: every string that is not muted gives a pitch class of
// `chordSet` under the open-string notes `tuning`.
bool soundsOnlyChordTones(const ChordVoicing& voicing, std::span<const int> tuning, const std::set<int>& chordSet);
// `compareChordVoicings`, the chords tab's order: negative when a goes first, positive when b does,
// 0 when equal. A favourite first; then a shape of chord tones only; then the stored place among
// the chord's shapes; then the easier shape.
int compareChordVoicings(const ChordVoicing& a, const ChordVoicing& b, std::span<const int> tuning,
                         const std::set<int>& chordSet);

// Sorts in the ranking order; `chordSet` holds the chord's pitch classes, `rootClass` -1 when unknown.
void rankVoicings(std::vector<ChordVoicing>& voicings, ChordInstrument instrument, std::span<const int> tuning,
                  const std::set<int>& chordSet, int rootClass);

}  // namespace qzv::chords
