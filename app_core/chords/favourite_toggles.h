// The three switches of a shape's favourite mark: each writes the opposite of the flag of the
// voicing its caller holds.
#pragma once

#include "chords/chord_records.h"
#include "chords/chords_dao.h"
#include "core/task.h"

namespace qzv::chords {

// `toggleFingeringFavorite` (the chords tab's list) and `toggleFingeringFavoriteFromList` (the
// chord diagrams of the song view): a failure is logged ("toggle favorite failed") and not shown.
core::Task<void> toggleFingeringFavorite(ChordsDao dao, ChordVoicing voicing);
core::Task<void> toggleFingeringFavoriteFromList(ChordsDao dao, ChordVoicing voicing);
// The display options panel's switch: a failure reaches the caller.
core::Task<void> toggleFavoriteFromDisplayOptions(ChordsDao dao, ChordVoicing voicing);

}  // namespace qzv::chords
