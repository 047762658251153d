// The chord that the chords tab and the chord editor work on, the history of visited chords, and
// the stored instrument and tunings of the chords tab.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/music/tunings.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::settings {

using chordpro::ChordInstrument;

// The instrument whose member name equals the text; guitar when none does.
ChordInstrument instrumentFromName(std::string_view name);
// "guitar_standard", "ukulele_standard", "mandolin_standard", "banjo_open_g" or "piano".
std::string_view defaultTuningIdOf(ChordInstrument instrument);

struct ChordSelection {
  std::string root = "C";
  std::string quality = "major";
  ChordInstrument instrument = ChordInstrument::guitar;
  std::string tuningId = "guitar_standard";
  // The slash bass note (the part after "/"), none for a plain chord.
  std::optional<std::string> bassNote;

  bool operator==(const ChordSelection&) const = default;
  // `ChordSelection.chordKey`: the root, "_" and the quality (C major: "C_major"), the chord id of
  // the chords tab's piano voicings.
  std::string chordKey() const { return root + "_" + quality; }

  struct Changes {
    std::optional<std::string> root, quality;
    std::optional<ChordInstrument> instrument;
    std::optional<std::string> tuningId, bassNote;
    // Clears the bass note; wins over a bass note given in the same call.
    bool clearBassNote = false;
  };
  ChordSelection copyWith(Changes changes) const;
};

// Holds the current chord selection. Main thread only; one per process through the container.
class ChordSelectionNotifier : public core::Notifier<ChordSelection> {
 public:
  ChordSelectionNotifier() = default;

  // Replaces instrument, tuning and bass note by the stored ones ("chord_instrument", the
  // instrument's "chord_tuning_<name>", "chord_editor_slash_bass_note"; a bass note that is no
  // note name is ignored). Without a stored tuning the instrument's default applies.
  core::Task<void> restoreStored();
  // Stores the instrument, then takes its stored tuning (resolved through the known tunings) or
  // its default, and replaces the selection with both.
  core::Task<void> setInstrument(ChordInstrument instrument);
  // Stores the tuning for the current instrument, then replaces the selection's tuning.
  core::Task<void> setTuning(std::string tuningId);
  // Selects the chord with its slash bass note (none, or a text that is no note name: no bass
  // note), then stores the bass note under "chord_editor_slash_bass_note", or removes the key.
  core::Task<void> setSlashBassNotePreference(std::string root, std::string quality,
                                              std::optional<std::string> bassNote);
  // The same for the bass note alone; root and quality stay.
  core::Task<void> slashBassNoteToggle(std::optional<std::string> bassNote);
};

// Back-and-forward history of visited chords (root, quality, bass note), at most 100 entries.
class ChordLibraryHistory {
 public:
  struct Entry {
    std::string root, quality;
    std::optional<std::string> bassNote;
    bool operator==(const Entry&) const = default;
  };
  struct Flags {
    bool canGoBack = false;
    bool canGoForward = false;
    bool operator==(const Flags&) const = default;
  };
  static constexpr std::size_t kMaxEntries = 100;

  // Records the current selection and follows its changes.
  explicit ChordLibraryHistory(ChordSelectionNotifier& selection);
  ~ChordLibraryHistory();
  ChordLibraryHistory(const ChordLibraryHistory&) = delete;
  ChordLibraryHistory& operator=(const ChordLibraryHistory&) = delete;

  core::Notifier<Flags>& flags() { return flags_; }
  const std::vector<Entry>& entries() const { return entries_; }
  int index() const { return index_; }
  // Selects the previous or next entry (keeping instrument and tuning); false at either end.
  bool goBack();
  bool goForward();

 private:
  void record(const ChordSelection& selection);
  void select(int index);
  void publish();

  ChordSelectionNotifier& selection_;
  std::vector<Entry> entries_;
  int index_ = -1;
  core::Notifier<Flags> flags_;
  sigc::connection watch_;
};

}  // namespace qzv::settings
