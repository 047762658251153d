// The spellings of a note name that mean one pitch: the preferred one of each enharmonic pair and
// its twin. Shared by the chord theory and the chord tables' lookups, which must agree on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qzv::core {

// "A#" to "Bb", "D#" to "Eb", "G#" to "Ab", "Db" to "C#", "Gb" to "F#"; other notes unchanged.
std::string preferredSpelling(std::string_view note);
// The preferred spelling, then its enharmonic twin when it has one ("A#" gives Bb, A#; "E" gives E).
std::vector<std::string> enharmonicSpellings(std::string_view note);

}  // namespace qzv::core
