// The tuner's fixed catalogue: the instruments it tunes, their tunings (strings as note names and
// MIDI numbers, in the order the tuner shows and matches them) and the chromatic mode.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_list.h"

namespace qzv::audio {

#define QZV_INSTRUMENT(X)                                                                                             \
  X(allNotes, "allNotes") X(guitar, "guitar") X(baritoneGuitar, "baritoneGuitar") X(bass4, "bass4")                   \
  X(bass5, "bass5") X(bass6, "bass6") X(ukulele, "ukulele") X(banjo5, "banjo5") X(banjo4, "banjo4")                   \
  X(mandolin, "mandolin") X(violin, "violin") X(viola, "viola") X(cello, "cello") X(doubleBass, "doubleBass")         \
  X(dulcimer, "dulcimer") X(lute, "lute") X(bouzouki, "bouzouki") X(cavaquinho, "cavaquinho") X(cuatro, "cuatro")     \
  X(tres, "tres") X(oud, "oud") X(charango, "charango") X(saz, "saz") X(balalaika, "balalaika") X(domra, "domra")     \
  X(shamisen, "shamisen")
enum class Instrument { QZV_INSTRUMENT(QZV_ENUM_MEMBER) };

}  // namespace qzv::audio

namespace qzv::core {
QZV_ENUM_NAMES(audio::Instrument, "Instrument", QZV_INSTRUMENT)
}  // namespace qzv::core
#undef QZV_INSTRUMENT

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
