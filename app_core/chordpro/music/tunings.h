// Instrument tunings: the built-in tunings, the piano and the user's own tunings, found by id.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::chordpro {

enum class ChordInstrument { guitar, ukulele, mandolin, banjo, piano };
std::string_view chordInstrumentName(ChordInstrument instrument);
// The member whose name equals the text, or none.
std::optional<ChordInstrument> chordInstrumentFromName(std::string_view name);

struct TuningPreset {
  std::string id;    // built-in ids as "guitar_drop_d"; the user's own begin with "custom_"
  std::string name;  // shown to the user
  ChordInstrument instrument = ChordInstrument::guitar;
  std::vector<int> openNotes;  // pitch class per open string, low string first; empty for the piano
  int octaveShift = 0;         // octaves added to every string when sounding
  std::optional<std::vector<int>> stringOctaveShifts;  // per string, index-aligned with openNotes
  // Two presets with the same id are the same tuning, whatever their names and notes.
  bool operator==(const TuningPreset& other) const { return id == other.id; }
  // Every field alike (holders compare this, so an edited preset is not taken for the old one).
  bool sameContent(const TuningPreset& other) const {
    return id == other.id && name == other.name && instrument == other.instrument && openNotes == other.openNotes &&
           octaveShift == other.octaveShift && stringOctaveShifts == other.stringOctaveShifts;
  }
};

std::span<const TuningPreset> builtInTunings();
const TuningPreset& pianoTuning();

// The user's own tunings, replaced as a whole whenever the settings load or edit them.
void setCustomTuningsRegistry(std::vector<TuningPreset> tunings);
std::shared_ptr<const std::vector<TuningPreset>> customTuningsRegistry();

// The tuning with that id: built-in first, then the piano, then the user's; standard guitar tuning
// for an id that none of them knows. Never fails.
TuningPreset findTuning(std::string_view id);

}  // namespace qzv::chordpro
