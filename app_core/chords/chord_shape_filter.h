// Which chord shapes the chord panels list: favourites only, no barre shapes, own shapes only and
// a fret-position range, held once for the whole program; and the view settings that the chord
// library screen's reset button and the per-instrument diagram sizes change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chords/chord_records.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::settings {
struct AppPreferences;
class PreferencesNotifier;
}  // namespace qzv::settings

namespace qzv::chords {

struct ChordShapeFilter {
  bool favouritesOnly = false;
  // Part of the settings' level choice (basic when on and the chord count is at most 24); it
  // takes no part in the filter itself.
  bool basicLevel = false;
  bool noBarre = false;
  bool ownShapesOnly = false;
  int minFret = 0;
  int maxFret = 24;

  bool operator==(const ChordShapeFilter&) const = default;

  struct Changes {
    std::optional<bool> favouritesOnly, basicLevel, noBarre, ownShapesOnly;
    std::optional<int> minFret, maxFret;
  };
  ChordShapeFilter copyWith(Changes changes) const;

  // Favourites only, own shapes only; then a piano shape passes; then no barre and the position
  // (the lowest fret above 0 as an absolute fret, 0 when nothing is fretted) within the range.
  bool passes(const ChordVoicing& voicing) const;
};

// The position of a fretted shape: its lowest fretted string as an absolute fret, 0 when none is.
int shapePosition(const ChordVoicing& voicing);

// The position slider (0..24 as reals) moved: the range's ends rounded to whole frets.
ChordShapeFilter onPositionRangeChanged(const ChordShapeFilter& filter, double start, double end);

// The app-wide filter of the chord screens (`fingeringFilterProvider`); one per process.
class FingeringFilterNotifier : public core::Notifier<ChordShapeFilter> {
 public:
  FingeringFilterNotifier() = default;
};

// Sets the filter back to its defaults: switches off, range 0 to 24.
void resetFingeringFilter(FingeringFilterNotifier& filter);

// The chord library screen's reset: the default filter, then the advanced chord level (200).
core::Task<void> resetChordLibraryView(FingeringFilterNotifier& filter, settings::PreferencesNotifier& preferences);

// The diagram grid scale stored for the instrument, 1.0 when there is none.
double chordGridScaleForInstrument(const settings::AppPreferences& preferences, std::string_view instrumentName);

}  // namespace qzv::chords
