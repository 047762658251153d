// The instruments' tunings as the chord screens offer them: the tunings of an instrument (built-in
// ones, then the user's own), its default tuning and string count, the localised names of
// instruments and built-in tunings, the note names of a tuning and a new tuning's first notes.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/music/notes.h"
#include "chordpro/music/tunings.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::chords {

using chordpro::ChordInstrument;
using chordpro::TuningPreset;

// Guitar, ukulele, mandolin, banjo, piano: the order of every instrument menu.
inline constexpr ChordInstrument kChordInstruments[] = {ChordInstrument::guitar, ChordInstrument::ukulele,
                                                        ChordInstrument::mandolin, ChordInstrument::banjo,
                                                        ChordInstrument::piano};

// The tunings a menu offers for an instrument: the immutable built-in list itself, shared and never
// copied, or a list of its own when the user's tunings are appended to it.
class TuningPresetList {
 public:
  explicit TuningPresetList(std::span<const TuningPreset> builtIn) : items_(builtIn) {}
  explicit TuningPresetList(std::vector<TuningPreset> own)
      : own_(std::make_shared<const std::vector<TuningPreset>>(std::move(own))), items_(*own_) {}
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const TuningPreset& front() const { return items_.front(); }
  const TuningPreset& operator[](std::size_t i) const { return items_[i]; }
  const TuningPreset* data() const { return items_.data(); }

 private:
  std::shared_ptr<const std::vector<TuningPreset>> own_;
  std::span<const TuningPreset> items_;
};

// The built-in tunings of the instrument in table order, then the user's tunings of that
// instrument in stored order (never for the piano).
TuningPresetList tuningPresetsFor(ChordInstrument instrument);
// The first built-in tuning of the instrument.
TuningPreset defaultTuningFor(ChordInstrument instrument);
// Guitar 6, ukulele 4, mandolin 4, banjo 5, piano 3.
int instrumentStringCount(ChordInstrument instrument);

std::string instrumentKindLabel(const l10n::AppLocalizations& catalog, ChordInstrument instrument);
// One piece of a built-in tuning's name in the user's language, or none when it is a name of its
// own (note letters, "DADGAD") that stays as written.
std::optional<std::string> localizeTuningName(const l10n::AppLocalizations& catalog, std::string_view piece);
// A built-in tuning's name in the user's language: the main name split at " / ", the part in
// parentheses at the end split at ", ", each piece translated or kept.
std::string formatTuningLabel(const l10n::AppLocalizations& catalog, std::string_view label);
// A custom tuning keeps its own name; a built-in one is localised.
std::string tuningDisplayLabel(const l10n::AppLocalizations& catalog, const TuningPreset& tuning);

// An entry of the bass picker: the catalog's no-bass text for the empty entry, else the note
// spelled in the chord notation.
std::string bassChoiceLabel(const l10n::AppLocalizations& catalog, std::string_view entry,
                            chordpro::ChordNotation notation);

// The sharp name of a pitch class (reduced mod 12): C, C#, D, D#, E, F, F#, G, G#, A, A#, B.
std::string sharpNoteName(int pitchClass);

// The custom tuning dialog's first name and notes: the edited tuning's, else an empty name and the
// instrument's standard notes; the notes fitted to the instrument's string count (missing strings C).
struct CustomTuningStart {
  std::string name;
  std::vector<int> notes;
  bool operator==(const CustomTuningStart&) const = default;
};
CustomTuningStart customTuningInitialState(ChordInstrument instrument, const std::optional<TuningPreset>& editing);

}  // namespace qzv::chords
