// The look of the status-bar metronome button: a 140 ms flash on every beat (the bar's first beat
// amber or the root-note colour, the others green), the primary colour while the metronome is on
// between flashes, nothing while it is off.
#pragma once

#include <optional>

#include "core/color.h"

namespace qzv::audio {

inline constexpr int kBeatFlashMs = 140;

struct BeatFlashColours {
  bool dark = false;
  std::optional<core::Argb> rootNoteColour;  // the chord diagrams' root colour of this brightness
  core::Argb primary = 0;
};

// The highlight behind the icon; none when there is none.
std::optional<core::Argb> beatFlashHighlight(std::optional<int> flashBeat, bool enabled, const BeatFlashColours& c);

}  // namespace qzv::audio
