// The rules of the fingering chooser.
#include "song_view/screen/fingering_choice.h"

#include <algorithm>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/tunings.h"
#include "chords/instrument_presets.h"
#include "editor/chord_occurrences.h"
#include "styles/fingering_keys.h"

namespace qzv::song_view {

std::vector<chords::ChordVoicing> filterVoicings(const std::vector<chords::ChordVoicing>& voicings,
                                                 const chords::ChordShapeFilter& filter) {
  std::vector<chords::ChordVoicing> out;
  for (const auto& v : voicings) {
    if (filter.passes(v)) out.push_back(v);
  }
  return out;
}

chords::ChordShapeFilter chooserOpeningFilter(const chords::ChordShapeFilter& shared) {
  return chords::ChordShapeFilter{}.copyWith({.minFret = shared.minFret, .maxFret = shared.maxFret});
}

std::optional<std::string> chooserOpeningSelection(const FingeringChooserRequest& request) {
  return styles::fingeringForChordOccurrence(styles::scopedFingeringAssignments(request.settings, request.transposition),
                                             request.chord, request.tappedOccurrence);
}

std::optional<std::string> automaticFingeringSelection(const std::vector<chords::ChordVoicing>& filtered) {
  for (const auto& v : filtered) {
    if (v.isFavorite) return v.id;
  }
  if (filtered.empty()) return std::nullopt;
  return filtered.front().id;
}

ChooserCellSize fingeringChooserCellSize(bool piano, double scale, double nameStyleSize, double nameFontScale) {
  const double nameHeight = std::max(8.0, scale * (nameStyleSize * (nameFontScale + 1) - 14) * 1.4 + 8);
  return {(piano ? 240.0 : 160.0) * scale, scale * (piano ? 82.0 : 156.0) + (piano ? 42.0 : 40.0) + nameHeight};
}

ChooserEmptyKind chooserEmptyKind(bool anyCandidate, bool canCreate) {
  if (anyCandidate) return ChooserEmptyKind::filterHidesAll;
  return canCreate ? ChooserEmptyKind::noCandidateCanCreate : ChooserEmptyKind::noCandidateCannotCreate;
}

bool chooserCanCreate(std::string_view chord, std::string_view instrumentName) {
  const auto instrument = chordpro::chordInstrumentFromName(instrumentName).value_or(chordpro::ChordInstrument::guitar);
  return instrument != chordpro::ChordInstrument::piano && chordpro::normalizeChordQuality(chord).has_value();
}

std::string fingeringChooserInstrumentText(const l10n::AppLocalizations& catalog,
                                           const chordpro::DisplaySettings& settings) {
  const auto instrument =
      chordpro::chordInstrumentFromName(settings.instrument).value_or(chordpro::ChordInstrument::guitar);
  std::string text = "· " + chords::instrumentKindLabel(catalog, instrument);
  if (instrument == chordpro::ChordInstrument::piano) return text;
  const chordpro::TuningPreset tuning = chordpro::findTuning(settings.tuningId);
  if (tuning.id != chords::defaultTuningFor(instrument).id) {
    text += " (" + chords::tuningDisplayLabel(catalog, tuning) + ")";
  }
  return text;
}

std::optional<std::string> transpositionBadgeText(int transposition) {
  if (transposition == 0) return std::nullopt;
  return (transposition > 0 ? "+" : "") + std::to_string(transposition);
}

chordpro::DisplaySettings chooserApply(const FingeringChooserRequest& request, const std::string& fingeringId) {
  const int n = request.transposition;
  const auto effective = styles::assignFingeringToOccurrences(
      styles::scopedFingeringAssignments(request.settings, n), request.chord, request.tappedOccurrence,
      request.linkedOccurrences, fingeringId);
  return styles::writeScopedFingeringAssignments(request.settings, n, effective);
}

chordpro::DisplaySettings chooserApplyToAll(const FingeringChooserRequest& request, const std::string& fingeringId) {
  return styles::assignFingeringToChord(request.settings, request.chord, fingeringId, request.transposition);
}

chordpro::DisplaySettings chooserReset(const FingeringChooserRequest& request) {
  return styles::resetFingeringChoice(request.settings, request.transposition, request.chord,
                                      request.tappedOccurrence, request.linkedOccurrences);
}

std::vector<int> occurrenceNumbersOf(const std::string& text, std::string_view chord) {
  std::vector<int> out;
  for (const auto& o : editor::cachedChordOccurrences(text)) {
    if (o.chord == chord) out.push_back(o.occurrence);
  }
  return out;
}

}  // namespace qzv::song_view
