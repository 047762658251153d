// What a song row holds to show: a score sheet or ChordPro text, and whether there is anything to
// show and play at all.
#pragma once

#include <optional>

#include "library/song_rows.h"

namespace qzv::library {

// The song's content is a score sheet rather than ChordPro text.
bool isSheetSong(const Song& song);
// Something to show and play: a sheet song with its sheet attachment, or a ChordPro text that is
// not blank.
bool songHasContent(const Song& song);
bool songHasContent(const std::optional<Song>& song);

}  // namespace qzv::library
