// The rules of the song's bottom-bar controls that need no display: the time texts of the
// playback strip, its width rule, the page marks of the position slider, and the key stepper's
// offset text, enabled parts and chord-root steps.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/playback_transport.h"

namespace qzv::song_view {

// Whole minutes padded to two digits, ":", the remaining seconds padded to two (03:05, 75:00).
std::string formatPaddedMinutesSeconds(std::chrono::milliseconds duration);

// The strip's time: the position's time; in the lead-in the count-in beat (the beat count before
// the first beat) or "-" and the seconds left with "s".
std::string playbackTimeText(const audio::PlaybackTransportState& state);

// How the strip shares a width: the play/pause button widened to 52 × scale when that leaves the
// slider 96, the slider the rest (at least 96), and whether the row must scroll.
struct StripWidths {
  double playPause = 0;
  double slider = 96;
  bool scrolls = false;
};
StripWidths stripWidths(std::optional<double> available, double othersNatural, double playPauseNatural, double uiScale);

// The x of each page boundary mark on a slider track, from its left edge (none for one page).
std::vector<double> pageMarkOffsets(int pageCount, double trackWidth);

// "0", "-3", "+5".
std::string transposeOffsetText(int steps);

// The song-mode stepper: which of flat, reset and sharp are enabled.
struct StepperEnabled {
  bool flat = false, reset = false, sharp = false;
  bool operator==(const StepperEnabled&) const = default;
};
StepperEnabled songStepperEnabled(bool songHasText, int steps);

// A chord root one semitone up or down, named in the sharp list; none for a root that is no note.
std::optional<std::string> stepChordRoot(std::string_view root, int delta);
// The root's pitch class above C (0 for a root that is no note).
int chordRootOffset(std::string_view root);

}  // namespace qzv::song_view
