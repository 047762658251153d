// Which chord shapes the chord panels list, and the chord library view's reset.
#include "chords/chord_shape_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "settings/app_preferences.h"
#include "settings/preferences_notifier.h"

namespace qzv::chords {

// Decides which chord shapes pass the filter, and resets the filter together with the chord level.
// Filters are changed by copying: copyWith overwrites only the fields that are set in the changes,
// so a false or 0 that is set also takes effect. The slider handler builds on it, and passes
// relies on shapePosition for the fret range.
ChordShapeFilter ChordShapeFilter::copyWith(Changes c) const {
  ChordShapeFilter next = *this;
  if (c.favouritesOnly) next.favouritesOnly = *c.favouritesOnly;
  if (c.basicLevel) next.basicLevel = *c.basicLevel;
  if (c.noBarre) next.noBarre = *c.noBarre;
  if (c.ownShapesOnly) next.ownShapesOnly = *c.ownShapesOnly;
  if (c.minFret) next.minFret = *c.minFret;
  if (c.maxFret) next.maxFret = *c.maxFret;
  return next;
}

int shapePosition(const ChordVoicing& voicing) {
  // INT_MAX stands for "nothing fretted yet" and must not reach the sum below, which would
  // overflow for a baseFret above 1.
  int lowest = INT_MAX;
  for (const int fret : voicing.frets) {
    if (fret > 0) lowest = std::min(lowest, fret);
  }
  return lowest == INT_MAX ? 0 : lowest + voicing.baseFret - 1;
}

bool ChordShapeFilter::passes(const ChordVoicing& voicing) const {
  if (favouritesOnly && !voicing.isFavorite) return false;
  if (ownShapesOnly && !voicing.isUserCreated) return false;
  // This has to come before the fret checks: a piano shape with 60 as its lowest value would fall
  // outside a 0..24 range.
  if (voicing.instrument == ChordInstrument::piano) return true;
  if (noBarre && voicing.barreFret) return false;
  const int position = shapePosition(voicing);
  // Both ends are inclusive. An open shape has position 0, so any minimum above 0 drops it.
  return position >= minFret && position <= maxFret;
}

ChordShapeFilter onPositionRangeChanged(const ChordShapeFilter& filter, double start, double end) {
  // lround rounds to the nearest whole fret, halves away from zero: 2.6 and 7.4 become 3 and 7.
  return filter.copyWith({.minFret = static_cast<int>(std::lround(start)), .maxFret = static_cast<int>(std::lround(end))});
}

void resetFingeringFilter(FingeringFilterNotifier& filter) { filter.set(ChordShapeFilter{}); }

core::Task<void> resetChordLibraryView(FingeringFilterNotifier& filter, settings::PreferencesNotifier& preferences) {
  // The filter is reset before the task waits for the preference change. Both references must stay
  // valid until the task has finished.
  resetFingeringFilter(filter);
  co_await preferences.setChordSelectionLevel(settings::ChordSelectionLevel::advanced);
}

double chordGridScaleForInstrument(const settings::AppPreferences& preferences, std::string_view instrumentName) {
  const auto it = preferences.chordGridScalesByInstrument.find(std::string(instrumentName));
  return it == preferences.chordGridScalesByInstrument.end() ? 1.0 : it->second;
}

}  // namespace qzv::chords
