// The chord shapes of a printed song's diagrams: the song's fingering choices (for a chord name, or
// for one occurrence of a chord) where they fit the instrument and tuning, the chord library's first
// voicing everywhere else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "chords/chords_dao.h"
#include "core/task.h"
#include "database/library_database.h"
#include "printing/output/song_pdf_output.h"

namespace qzv::printing {

struct ChordOccurrence {
  std::string name;
  int occurrence = 0;  // earlier segments with the same chord name
  int id = -1;         // the segment's running id; -1 for a {chord:} definition without a shape
  bool operator==(const ChordOccurrence&) const = default;
};

// The chords of the text in reading order; empty when the text cannot be walked.
std::vector<ChordOccurrence> listChordOccurrencesForPrint(std::string_view text);

// The voicing for a fingering id: the first of the list without one; the list's voicing with that
// id; else the stored fingering when it belongs to the display settings' instrument and tuning;
// else the first of the list. `voicings` is not empty.
core::Task<chords::ChordVoicing> pickVoicingForFingering(chords::ChordsDao& dao, const std::vector<chords::ChordVoicing>& voicings,
                                                         const std::optional<std::string>& fingeringId,
                                                         const chordpro::DisplaySettings& display);

// By chord name and by occurrence id, for the song's text (already transposed by `steps`). A book's
// entry gives the favourite fingerings, which rank the generated shapes; a single song gives none.
core::Task<PrintChordVoicings> collectPrintChordVoicings(database::LibraryDatabase& database, std::string text, int steps,
                                                         int capo, const chordpro::DisplaySettings& display,
                                                         bool capoChartsUseWrittenShape,
                                                         chords::FavouriteSet favourites = {});

}  // namespace qzv::printing
