// The rules of the fingering chooser, the dialog in which the user picks the voicing a song's chord
// diagrams draw for one chord occurrence, for the occurrences one diagram stands for, or for every
// occurrence of the chord: which voicings it lists, the size of their tiles, what it selects by
// itself, what its header says, and the display settings each of its buttons produces.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "chords/chord_records.h"
#include "chords/chord_shape_filter.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::song_view {

// What the chooser is opened for.
struct FingeringChooserRequest {
  std::string chord;
  chordpro::DisplaySettings settings;
  int tappedOccurrence = 0;
  // The occurrences one diagram stands for; empty when the chooser serves the tapped one alone.
  std::vector<int> linkedOccurrences;
  // Offers "apply to every occurrence of the chord".
  bool offerApplyToAll = true;
  int transposition = 0;
  // Receives new settings while the chooser stays open (its reset).
  std::function<void(const chordpro::DisplaySettings&)> onSettings;
};

// The voicings that pass the filter, in order.
std::vector<chords::ChordVoicing> filterVoicings(const std::vector<chords::ChordVoicing>& voicings,
                                                 const chords::ChordShapeFilter& filter);

// The chooser's own filter when it opens: the defaults with the shared filter's fret range (its
// switches are not taken over).
chords::ChordShapeFilter chooserOpeningFilter(const chords::ChordShapeFilter& shared);

// The fingering drawn at the tapped occurrence now, or none.
std::optional<std::string> chooserOpeningSelection(const FingeringChooserRequest& request);

// What the chooser selects by itself after showing the list while nothing is selected: the first
// favourite, else the first voicing; none for an empty list.
std::optional<std::string> automaticFingeringSelection(const std::vector<chords::ChordVoicing>& filtered);

// The size of one tile's cell: at most `maxWidth` wide and exactly `height` high.
struct ChooserCellSize {
  double maxWidth = 0;
  double height = 0;
};
ChooserCellSize fingeringChooserCellSize(bool piano, double scale, double nameStyleSize, double nameFontScale);

// Why the list is empty.
enum class ChooserEmptyKind {
  noCandidateCanCreate,     // nothing at all, and a fingering can be created
  noCandidateCannotCreate,  // nothing at all, and none can be (piano, or a symbol that is no chord)
  filterHidesAll,           // candidates exist but the filter hides each of them
};
ChooserEmptyKind chooserEmptyKind(bool anyCandidate, bool canCreate);
// Whether the user may create a fingering of the chord: a fretted instrument and a readable chord.
bool chooserCanCreate(std::string_view chord, std::string_view instrumentName);

// The header's second text: "· " and the instrument's name, with the tuning's name in parentheses
// for a fretted instrument whose tuning is not its standard one.
std::string fingeringChooserInstrumentText(const l10n::AppLocalizations& catalog,
                                           const chordpro::DisplaySettings& settings);
// The transposition badge: "+2", "-3"; none for 0.
std::optional<std::string> transpositionBadgeText(int transposition);

// The settings each button closes or stays with.
// Apply: the selected fingering for the tapped occurrence (or for every linked occurrence that
// shows what the tapped one shows).
chordpro::DisplaySettings chooserApply(const FingeringChooserRequest& request, const std::string& fingeringId);
// Apply to all: the chord-level choice at this transposition.
chordpro::DisplaySettings chooserApplyToAll(const FingeringChooserRequest& request, const std::string& fingeringId);
// Reset: the tapped (and linked) occurrences' choices removed; unscoped keys moved under the scope
// first, so that a choice held only by one is removed too.
chordpro::DisplaySettings chooserReset(const FingeringChooserRequest& request);

// The occurrence numbers of every occurrence of the chord in the song's text (a strip cell's
// linked occurrences).
std::vector<int> occurrenceNumbersOf(const std::string& text, std::string_view chord);

}  // namespace qzv::song_view
