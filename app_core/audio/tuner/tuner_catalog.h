// The tuner's fixed catalogue: the instruments it tunes, their tunings (strings as note names and
// MIDI numbers, in the order the tuner shows and matches them) and the chromatic mode.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/enums.h"

namespace qzv::audio {

enum class Instrument {
  allNotes,
  guitar,
  baritoneGuitar,
  bass4,
  bass5,
  bass6,
  ukulele,
  banjo5,
  banjo4,
  mandolin,
  violin,
  viola,
  cello,
  doubleBass,
  dulcimer,
  lute,
  bouzouki,
  cavaquinho,
  cuatro,
  tres,
  oud,
  charango,
  saz,
  balalaika,
  domra,
  shamisen,
};

}  // namespace qzv::audio

template <>
struct qzv::core::EnumNames<qzv::audio::Instrument> {
  static constexpr std::string_view type = "Instrument";
  static constexpr std::array<std::string_view, 26> names{
      "allNotes", "guitar",   "baritoneGuitar", "bass4", "bass5",    "bass6",     "ukulele",
      "banjo5",   "banjo4",   "mandolin",       "violin", "viola",   "cello",     "doubleBass",
      "dulcimer", "lute",     "bouzouki",       "cavaquinho", "cuatro", "tres",   "oud",
      "charango", "saz",      "balalaika",      "domra", "shamisen"};
};

namespace qzv::audio {

struct TunerNote {
  std::string name;  // "E2", "Eb2", "G4 (5th)"
  int midi = 0;      // C4 = 60, A4 = 69
  bool operator==(const TunerNote&) const = default;
};

struct TunerTuning {
  std::string id;
  std::string name;  // English; shown through the catalog's tuning-name localisation
  Instrument instrument = Instrument::guitar;
  std::vector<TunerNote> strings;
  bool operator==(const TunerTuning&) const = default;
};

// Every tuning, the chromatic one first, instruments in their enumeration order.
std::span<const TunerTuning> allTunerTunings();
// The instrument's tunings in catalogue order; the first is its default.
std::vector<const TunerTuning*> tuningsForInstrument(Instrument instrument);
const TunerTuning& defaultTuningFor(Instrument instrument);
// The tuning with that id, or null.
const TunerTuning* findTunerTuning(std::string_view id);

// The tuner tuning id to try for a chord-diagram tuning id: the five that the tuner names
// differently renamed ("guitar_drop_c" is the tuner's "guitar_standard_low_c", the banjo ids gain
// "banjo5"), any other id unchanged.
std::string canonicalTuningId(std::string_view chordTuningId);

// The tuner's instrument and tuning for a song shown on a chord instrument (member name) in a
// chord-diagram tuning. Guitar, ukulele and mandolin map to themselves, banjo to the five-string
// banjo, anything else to the chromatic mode. When the tuner tuning of that id sounds other open
// strings than the song's (compared string by string, a short fifth string first), the
// instrument's tuning with the song's strings is taken, else its default.
struct TunerTarget {
  Instrument instrument = Instrument::allNotes;
  std::string tuningId;
  bool operator==(const TunerTarget&) const = default;
};
TunerTarget tunerTargetForChordTuning(std::string_view chordInstrument, std::string_view chordTuningId);

// "E2" -> 40, "Eb2" -> 39, "G4 (5th)" -> 67; -1 for a text that is not a note name.
int midiForNoteName(std::string_view name);

}  // namespace qzv::audio
