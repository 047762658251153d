// The bottom bar's rules.
#include "song_view/bottom_bar/playback_strip_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commands/commands.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"

namespace qzv::song_view {

// The order decides: a song with content wins over an active set list, whose stepper then appears
// inside the strip through stripParts.
StatusBarLeft statusBarLeftGroup(settings::TabType section, bool songHasContent, bool setlistActive,
                                 bool followingLeader) {
  if (section == settings::TabType::chords) return StatusBarLeft::chordTools;
  if (section == settings::TabType::songs && songHasContent) return StatusBarLeft::songStrip;
  if (setlistActive && !followingLeader) return StatusBarLeft::setlistStepper;
  return StatusBarLeft::nothing;
}

StripParts stripParts(const StripInputs& in) {
  StripParts p;
  p.stickyNotesSwitch = in.theater && in.stickyNotesFeature;
  p.setlistStepper = in.setlistActive && !in.followingLeader;
  p.transportButtons = !in.followingLeader;
  p.syncToLeader = in.followingLeader && in.detachedFromLeader;
  p.keyPicker = !in.sheetSong;
  // One part covers both buttons, so either possible action is enough to show it.
  p.undoRedo = !in.running && !in.sheetSong && (in.canUndo || in.canRedo);
  return p;
}

// Cuts to whole seconds, so 59.9 s reads 00:59. Negative durations read 00:00, and minutes run
// past 59 instead of turning into hours.
std::string formatPaddedMinutesSeconds(std::chrono::milliseconds duration) {
  const auto total = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(total / 60), static_cast<long long>(total % 60));
  return buf;
}

std::string playbackTimeText(const audio::PlaybackTransportState& s) {
  if (s.phase == audio::PlaybackPhase::leadIn) {
    // Before the first beat the index is below 1, so the total is shown: with 4 clicks the text
    // starts at "4", then gives the beat's index.
    if (s.countInClicks >= 1) return std::to_string(s.countInIndex < 1 ? s.countInClicks : s.countInIndex);
    return "-" + std::to_string(s.leadInRemainingSeconds) + "s";
  }
  const double d = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(s.settings.playbackDuration).count());
  // The position is a fraction of the duration: 0.5 of 180000 ms is 90000 ms, shown as 01:30.
  return formatPaddedMinutesSeconds(std::chrono::milliseconds(std::llround(s.position * d)));
}

// With 600 available, 400 for the others, a natural button of 30 and scale 1.5, the wide button is
// 78. That leaves 122, at least 96, so the button widens and the slider gets 122.
StripWidths stripWidths(std::optional<double> available, double othersNatural, double playPauseNatural, double uiScale) {
  StripWidths w;
  w.playPause = playPauseNatural;
  // Without a known width the button keeps its natural size, the slider its default 96, and
  // nothing scrolls.
  if (!available) return w;
  const double wide = 52 * uiScale;
  if (*available - (othersNatural + std::max(wide, playPauseNatural)) >= 96) w.playPause = std::max(wide, playPauseNatural);
  const double rest = *available - othersNatural - w.playPause;
  w.slider = std::max(96.0, rest);
  w.scrolls = rest < 96;
  return w;
}

// Marks lie between pages, so the count starts at 1 and the track's two ends get none.
std::vector<double> pageMarkOffsets(int pageCount, double trackWidth) {
  std::vector<double> out;
  for (int j = 1; j < pageCount; ++j) out.push_back(trackWidth * j / pageCount);
  return out;
}

bool receiveOnlyChipShown(bool receiveOnlyEffective, int pendingCount, bool resetDeferred) {
  return receiveOnlyEffective && (pendingCount > 0 || resetDeferred);
}

bool syncIntervalAutomatic(settings::SyncInterval interval) {
  return interval != settings::SyncInterval::off && interval != settings::SyncInterval::offNeverAsk;
}

// More files done than the total also gives none, not a negative number.
std::optional<int> importFilesLeft(int total, int done) {
  const int left = total - done;
  if (left < 1) return std::nullopt;
  return left;
}

std::string transposeOffsetText(int steps) {
  if (steps > 0) return "+" + std::to_string(steps);
  return std::to_string(steps);
}

StepperEnabled songStepperEnabled(bool songHasText, int steps) {
  if (!songHasText) return {};
  // Flat and sharp stop at the limits on either side; reset needs an offset to undo.
  return {steps > -commands::kTransposeSteps, steps != 0, steps < commands::kTransposeSteps};
}

std::optional<std::string> stepChordRoot(std::string_view root, int delta) {
  static constexpr const char* kSharp[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const int p = chordpro::pitchClassOfNoteName(root);
  if (p < 0) return std::nullopt;
  // The sum can leave 0 to 11, so it is wrapped before indexing: C down one is -1, which becomes
  // 11, "B".
  return std::string(kSharp[chordpro::pitchClassMod(p + delta)]);
}

// A root that is no note has a negative class, lifted here to 0, so callers cannot tell it from C.
int chordRootOffset(std::string_view root) { return std::max(0, chordpro::pitchClassOfNoteName(root)); }

}  // namespace qzv::song_view
