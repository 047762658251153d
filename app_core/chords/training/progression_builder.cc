// The progression builder's state holder.
#include "chords/training/progression_builder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "chordpro/music/harmony.h"
#include "chords/training/progression_generator.h"

namespace qzv::chords {

// Holds the builder's state and turns each user action into a changed copy of it, which is handed
// to set(). Generation, typed text and suggestions produce chord lists, and the section helpers
// merge them back in section order. Playback is a coroutine that reads the state afresh at each
// chord, so edits made meanwhile are heard. The generation counter ties the two together: an
// action that must end playback raises it, and the loop compares it with its own number after
// every wait. Edits to single chords, tempo, mood and key leave the counter alone.
ProgressionBuilderNotifier::ProgressionBuilderNotifier(ChordSound sound, core::Clock& clock)
    : sound_(std::move(sound)), clock_(clock) {}

// A playback in flight ends at its next step.
ProgressionBuilderNotifier::~ProgressionBuilderNotifier() { raiseGeneration(); }

void ProgressionBuilderNotifier::clear() {
  raiseGeneration();
  set(state().copyWith({.chords = std::vector<ProgressionChord>{}, .isPlaying = false, .clearPlayingIndex = true}));
}

void ProgressionBuilderNotifier::generate() {
  raiseGeneration();
  // This refers to the holder's own state; the changed copy is complete before set() receives it.
  const ProgressionBuilderState& s = state();
  const auto millis =
      std::chrono::floor<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();
  std::string key = s.key;
  if (!s.keySetByUser) {
    static constexpr const char* kKeys[] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    std::random_device device;
    // Two draws of the device fill the upper and lower half of the 64-bit seed.
    ProgressionRandom draw((static_cast<std::uint64_t>(device()) << 32) ^ device());
    // The bound must match the number of names in kKeys.
    key = kKeys[draw.nextInt(12)];
  }
  std::vector<ProgressionChord> chords;
  // Sections are generated in list order, so the new chord list is already grouped as the other
  // methods expect. Chords of the previous list are not carried over.
  const auto sections = includedSections(s);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // The section's index shifts the seed, so that sections made in the same millisecond do not
    // start from the same one: the verse uses millis, the next section millis + 7919.
    const ProgressionRequest request{s.genre, s.mood, s.complexity, key, s.isMinor,
                                     millis + static_cast<std::int64_t>(i) * 7919};
    for (ProgressionChord& c : generateSectionChords(request)) {
      c.section = sections[i];
      chords.push_back(std::move(c));
    }
  }
  // A genre change alone leaves the tempo as it is; the genre's default arrives here, with the
  // next generation, unless the user has set a tempo.
  const int bpm = s.bpmSetByUser ? s.bpm : genreDefaultBpm(s.genre);
  set(s.copyWith({.chords = std::move(chords),
                  .bpm = bpm,
                  .isPlaying = false,
                  .key = std::move(key),
                  .clearPlayingIndex = true}));
}

void ProgressionBuilderNotifier::setGenre(ProgressionGenre genre) { set(state().copyWith({.genre = genre})); }

void ProgressionBuilderNotifier::setMood(ProgressionMood mood) {
  // A mode chosen together with a key outlasts a change of mood; otherwise the mood decides it.
  const bool minor = state().keySetByUser ? state().isMinor : isMinorMood(mood);
  set(state().copyWith({.mood = mood, .isMinor = minor}));
}

void ProgressionBuilderNotifier::setComplexity(ProgressionComplexity complexity) {
  set(state().copyWith({.complexity = complexity}));
}

void ProgressionBuilderNotifier::setKeyAndMode(std::string key, bool isMinor) {
  set(state().copyWith({.key = std::move(key), .isMinor = isMinor, .keySetByUser = true}));
}

// C is only a placeholder until the next generate() draws a key, whereas the mode is taken from
// the mood at once.
void ProgressionBuilderNotifier::useAutomaticKey() {
  set(state().copyWith({.key = std::string("C"), .isMinor = isMinorMood(state().mood), .keySetByUser = false}));
}

void ProgressionBuilderNotifier::setSection(ProgressionSection section, bool on) {
  // Any section other than the chorus is treated as the bridge here, so the verse must not be
  // passed in.
  const bool current = section == ProgressionSection::chorus ? state().includeChorus : state().includeBridge;
  // Setting a flag to the value it already has leaves a running playback alone.
  if (on == current) return;
  ProgressionBuilderState::Changes changes;
  if (section == ProgressionSection::chorus) changes.includeChorus = on;
  else changes.includeBridge = on;
  // Switching a section on adds no chords; they come with the next generation or a suggestion.
  if (on) {
    set(state().copyWith(std::move(changes)));
    return;
  }
  // Switching it off deletes the section's chords. The positions of later chords move with that,
  // so playback ends too.
  std::vector<ProgressionChord> kept;
  for (const ProgressionChord& c : state().chords) {
    if (c.section != section) kept.push_back(c);
  }
  changes.chords = std::move(kept);
  changes.isPlaying = false;
  changes.clearPlayingIndex = true;
  set(state().copyWith(std::move(changes)));
  raiseGeneration();
}

void ProgressionBuilderNotifier::setIncludeChorus(bool on) { setSection(ProgressionSection::chorus, on); }
void ProgressionBuilderNotifier::setIncludeBridge(bool on) { setSection(ProgressionSection::bridge, on); }

std::vector<std::string> ProgressionBuilderNotifier::applyChordText(const std::string& text) {
  raiseGeneration();
  // An empty text, or one with no readable chord, empties the verse; chorus and bridge stay.
  ParsedProgressionText parsed = parseProgressionChordText(text);
  set(state().copyWith({.chords = progressionChordsForSection(state(), ProgressionSection::verse, std::move(parsed.items)),
                        .isPlaying = false,
                        .chordText = text,
                        .clearPlayingIndex = true}));
  // A member of a local variable is not moved implicitly on return, so without std::move the list
  // would be copied.
  return std::move(parsed.rejects);
}

// The flag changes at once, while the loop may still be waiting; when it wakes, it sees the new
// generation and leaves without touching the state.
void ProgressionBuilderNotifier::stopPlayback() {
  raiseGeneration();
  set(state().copyWith({.isPlaying = false, .clearPlayingIndex = true}));
}

void ProgressionBuilderNotifier::setBpm(int bpm) {
  set(state().copyWith({.bpm = std::clamp(bpm, 40, 240), .bpmSetByUser = true}));
}

void ProgressionBuilderNotifier::tapTempo() {
  const std::int64_t now =
      std::chrono::floor<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();
  // A longer pause starts a new count, and the present tap becomes its first.
  if (!tapTimes_.empty() && now - tapTimes_.back() > 2000) tapTimes_.clear();
  tapTimes_.push_back(now);
  if (tapTimes_.size() > 6) tapTimes_.erase(tapTimes_.begin());
  if (tapTimes_.size() < 2) return;
  // The mean over the gaps, one fewer than the taps: taps at 0, 500 and 1000 ms give 1000 / 2 =
  // 500 ms, which is 120 bpm.
  const double interval =
      static_cast<double>(tapTimes_.back() - tapTimes_.front()) / static_cast<double>(tapTimes_.size() - 1);
  // Taps in the same millisecond give an interval of 0, which must not reach the division.
  if (interval > 0) setBpm(static_cast<int>(std::lround(60000.0 / interval)));
}

void ProgressionBuilderNotifier::suggestChords(ProgressionSection section) {
  const ProgressionBuilderState& s = state();
  std::vector<ProgressionChord> list = chordsOfSection(s, section);
  auto suggestions = suggestNextChords(list, s.key, s.isMinor, s.complexity != ProgressionComplexity::simple);
  if (suggestions.empty()) return;
  list.insert(list.end(), suggestions.begin(), suggestions.end());
  // The shifts are worked out again over the whole section, so chords that were there before can
  // change octave as well.
  const auto shifts = voiceLeadingOctaveShifts(list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].section = section;
    list[i].octaveShift = shifts[i];
  }
  set(s.copyWith({.chords = progressionChordsForSection(s, section, std::move(list))}));
}

// Both positions count within the section. The new one applies to the list after the chord has
// been taken out: moving 0 to 2 in A B C D gives B C A D, and a position past the end puts the
// chord last.
void ProgressionBuilderNotifier::moveChord(ProgressionSection section, int oldPosition, int newPosition) {
  std::vector<ProgressionChord> list = chordsOfSection(state(), section);
  if (oldPosition < 0 || oldPosition >= static_cast<int>(list.size())) return;
  ProgressionChord moved = list[static_cast<std::size_t>(oldPosition)];
  list.erase(list.begin() + oldPosition);
  const int at = std::clamp(newPosition, 0, static_cast<int>(list.size()));
  list.insert(list.begin() + at, std::move(moved));
  set(state().copyWith({.chords = progressionChordsForSection(state(), section, std::move(list))}));
}

// An unknown id changes nothing in the list. A running playback goes on, since playPositions
// checks its position against the current length at every step.
void ProgressionBuilderNotifier::removeChord(const std::string& id) {
  std::vector<ProgressionChord> kept;
  for (const ProgressionChord& c : state().chords) {
    if (c.id != id) kept.push_back(c);
  }
  set(state().copyWith({.chords = std::move(kept)}));
}

void ProgressionBuilderNotifier::setChordBeats(const std::string& id, int beats) {
  std::vector<ProgressionChord> chords = state().chords;
  for (ProgressionChord& c : chords) {
    // The lower limit of 1 keeps every edited chord at a wait longer than zero.
    if (c.id == id) c.beats = std::clamp(beats, 1, 8);
  }
  set(state().copyWith({.chords = std::move(chords)}));
}

void ProgressionBuilderNotifier::sound(const ProgressionChord& chord) {
  auto notes = chordpro::chordMidiNotes(chord.root, chord.quality, chord.bass, chord.octaveShift);
  // A chord without notes is silent, but in playback it still takes up its beats.
  if (notes.empty() || !sound_) return;
  sound_(std::move(notes));
}

// The position counts through the whole chord list, not within a section.
void ProgressionBuilderNotifier::playChordAt(int position) {
  if (position < 0 || position >= static_cast<int>(state().chords.size())) return;
  sound(state().chords[static_cast<std::size_t>(position)]);
}

core::Task<void> ProgressionBuilderNotifier::playProgression() {
  // playPositions does not test isPlaying itself, so both callers have to refuse a second playback
  // before they reach it.
  if (state().chords.empty() || state().isPlaying) co_return;
  co_await playPositions(std::nullopt);
}

core::Task<void> ProgressionBuilderNotifier::playSection(ProgressionSection section) {
  if (state().isPlaying) co_return;
  auto positions = chordIndicesOfSection(state(), section);
  if (positions.empty()) co_return;
  co_await playPositions(std::move(positions));
}

// lifetime_ is the last member declared, hence the first destroyed, while sound_ and the counter
// that the playback uses still exist.
void ProgressionBuilderNotifier::startProgression() { lifetime_.spawn(playProgression(), "progression playback"); }

void ProgressionBuilderNotifier::startSection(ProgressionSection section) {
  lifetime_.spawn(playSection(section), "progression section playback");
}

// The whole progression (no positions: every position of the current chords, until the end of
// the current list) or the positions taken at the start (one missing now is skipped).
core::Task<void> ProgressionBuilderNotifier::playPositions(std::optional<std::vector<int>> positions) {
  // Raising first ends any older loop; the number taken afterwards belongs to this playback alone.
  raiseGeneration();
  const std::uint64_t mine = generation_;
  set(state().copyWith({.isPlaying = true}));
  // Each chord's wait runs from the previous chord's due time, not from when the loop got to it,
  // so that a late wake-up does not push every later chord back.
  auto due = clock_.now();
  for (std::size_t step = 0;; ++step) {
    // Checked before anything else after each wait, so an ended playback neither sounds another
    // chord nor moves the playing index.
    if (generation_ != mine) break;
    int position = static_cast<int>(step);
    if (positions) {
      if (step >= positions->size()) break;
      position = (*positions)[step];
      // A skipped position costs no time, because the due time has not been advanced for it.
      if (position >= static_cast<int>(state().chords.size())) continue;
    } else if (position >= static_cast<int>(state().chords.size())) {
      break;
    }
    set(state().copyWith({.playingIndex = position}));
    // A copy, so that the chord stays valid even if the sound callback leads to a change of state.
    const ProgressionChord chord = state().chords[static_cast<std::size_t>(position)];
    sound(chord);
    // The tempo is read anew for each chord, so a change takes effect with the next one. Four
    // beats at 100 bpm are 4 * 60000 / 100 = 2400 ms. The divisor is not zero: setBpm gives at
    // least 40 and the genre defaults are higher.
    due += std::chrono::milliseconds(
        std::lround(static_cast<double>(chord.beats) * 60000.0 / static_cast<double>(state().bpm)));
    // Rounded up, so that the wait does not end before the due time. When the loop is late, the
    // next line turns a negative rest into zero and later chords catch up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - clock_.now());
    co_await core::sleepFor(std::max(left, std::chrono::milliseconds(0)), clock_);
  }
  // Only the playback that still owns the generation resets the flags; an older one would
  // otherwise switch off the display of its successor.
  if (generation_ == mine) set(state().copyWith({.isPlaying = false, .clearPlayingIndex = true}));
}

}  // namespace qzv::chords
