// The progression builder's state holder: options, generation, typed chords, chord-by-chord edits,
// tap tempo and the timed playback of a progression or a section.
//
// Every operation that ends a running playback raises `generation` before it changes the state; a
// playback remembers the value it started with and ends at its next step once it differs. The
// state lives in memory only, as long as its holder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chords/training/progression.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::chords {

class ProgressionBuilderNotifier : public core::Notifier<ProgressionBuilderState> {
 public:
  // Sounds one chord's MIDI notes without waiting for the sound; failures are the sink's to swallow.
  using ChordSound = std::function<void(std::vector<int> notes)>;

  ProgressionBuilderNotifier(ChordSound sound, core::Clock& clock = core::clock());
  ~ProgressionBuilderNotifier() override;

  std::uint64_t generation() const { return generation_; }

  void clear();
  void generate();
  void setGenre(ProgressionGenre genre);
  void setMood(ProgressionMood mood);
  void setComplexity(ProgressionComplexity complexity);
  void setKeyAndMode(std::string key, bool isMinor);
  void useAutomaticKey();
  void setIncludeChorus(bool on);
  void setIncludeBridge(bool on);

  // The typed text becomes the verse; returns the tokens that are no chords.
  std::vector<std::string> applyChordText(const std::string& text);
  void stopPlayback();
  // Clamped to 40..240 and marked as the user's.
  void setBpm(int bpm);
  // Taps within 2 s of each other, the last six, set the tempo from the second tap on.
  void tapTempo();
  void suggestChords(ProgressionSection section);
  void moveChord(ProgressionSection section, int oldPosition, int newPosition);
  void removeChord(const std::string& id);
  void setChordBeats(const std::string& id, int beats);

  // Sounds the chord at the position once; the state does not change.
  void playChordAt(int position);
  // Timed playback, one wait of beats × 60000 / bpm ms per chord; nothing while one runs.
  core::Task<void> playProgression();
  core::Task<void> playSection(ProgressionSection section);
  // The same, run under the holder's own lifetime: it goes on after the screen that started it
  // closes, and ends with the holder.
  void startProgression();
  void startSection(ProgressionSection section);

 private:
  void raiseGeneration() { ++generation_; }
  void setSection(ProgressionSection section, bool included);
  void sound(const ProgressionChord& chord);
  core::Task<void> playPositions(std::optional<std::vector<int>> positions);

  ChordSound sound_;
  core::Clock& clock_;
  std::uint64_t generation_ = 0;
  std::vector<std::int64_t> tapTimes_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
