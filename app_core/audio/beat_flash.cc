// The status-bar metronome button's highlight colours.
#include "audio/beat_flash.h"

namespace qzv::audio {

// Picks a colour by precedence: a running flash wins over `enabled`, and without either there is
// no highlight.
std::optional<core::Argb> beatFlashHighlight(std::optional<int> flashBeat, bool enabled, const BeatFlashColours& c) {
  if (flashBeat) {
    if (*flashBeat == 0) return c.rootNoteColour.value_or(c.dark ? 0xFFFCD34Du : 0xFFF59E0Bu);
    return 0xFF4D8B6Fu;
  }
  if (enabled) return c.primary;
  return std::nullopt;
}

}  // namespace qzv::audio
