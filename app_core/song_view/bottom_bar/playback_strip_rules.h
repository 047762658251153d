// The rules of the song's bottom-bar controls that need no display: what the bar's left group
// holds, which parts of the playback strip show, the time texts of the strip, its width rule, the
// page marks of the position slider, the set-list stepper's position, the panel toggles' look, and
// the key stepper's offset text, enabled parts and chord-root steps.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/playback_transport.h"
#include "library/setlist_quick_menu.h"
#include "settings/navigation_state.h"
#include "settings/state_holders.h"
#include "setlists/setlist_run.h"

namespace qzv::song_view {

// What the bar shows on its left: the chord tools on the chords section; the song's strip on the
// songs section while the song on screen has content; else the set-list stepper while a set list
// is active and this device does not follow a live-session leader; else nothing.
enum class StatusBarLeft { nothing, chordTools, songStrip, setlistStepper };
StatusBarLeft statusBarLeftGroup(settings::TabType section, bool songHasContent, bool setlistActive,
                                 bool followingLeader);

// Which parts of the song's strip show.
struct StripInputs {
  bool theater = false;
  bool stickyNotesFeature = false;
  bool setlistActive = false;
  bool followingLeader = false;
  bool detachedFromLeader = false;
  bool running = false;  // playing or in the lead-in
  bool sheetSong = false;
  bool canUndo = false;
  bool canRedo = false;
};
struct StripParts {
  bool stickyNotesSwitch = false;
  bool setlistStepper = false;
  bool transportButtons = false;
  bool syncToLeader = false;
  bool keyPicker = false;
  bool undoRedo = false;
  bool operator==(const StripParts&) const = default;
};
StripParts stripParts(const StripInputs& in);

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

// The receive-only chip shows while receive-only is in effect and temporary changes wait or
// their discard is still deferred; its dialog offers the switch to manual sync only while the sync
// interval is automatic (neither manual kind).
bool receiveOnlyChipShown(bool receiveOnlyEffective, int pendingCount, bool resetDeferred);
bool syncIntervalAutomatic(settings::SyncInterval interval);

// The library status indicator while a folder import runs: the number of files left to import,
// shown only when it is 1 or more (12 files with 5 done: 7).
std::optional<int> importFilesLeft(int total, int done);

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
