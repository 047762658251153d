// The song on screen as the song actions reach it.
#include "song_view/screen/shown_song_view.h"

#include "core/container.h"
#include "library/transpose_offset_source.h"
#include "song_view/screen/song_display_settings.h"

namespace qzv::song_view {

library::EffectiveTranspose ShownSongOnScreen::transposeInEffect() { return library::effectiveTransposeNow(container_); }

void ShownSongOnScreen::clearDisplayOverride() { container_.get<SongDisplaySettings>().clearPendingDisplaySettings(); }

}  // namespace qzv::song_view
