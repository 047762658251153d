// The chord that the chords tab and the chord editor work on, the history of visited chords, and
// the stored instrument and tunings of the chords tab.
#include "settings/chord_selection.h"

#include "chordpro/music/notes.h"
#include "core/preference_store.h"

namespace qzv::settings {

using core::PreferenceStore;
using core::Task;

namespace {
// Keeps the selected chord in step with the preference store and with a history that can be walked
// both ways. The notifier's setters clean their input, publish a changed copy of the state and
// store what belongs in the preferences. The history watches that notifier: a new chord arrives in
// record(), while goBack() and goForward() write an old one back through the same notifier. That
// write returns to record(), so the order of steps in select() matters.
constexpr const char* kInstrumentKey = "chord_instrument";
constexpr const char* kBassNoteKey = "chord_editor_slash_bass_note";

// The key carries the instrument's name, so each instrument remembers a tuning of its own, such as
// "chord_tuning_banjo".
std::string tuningKeyOf(ChordInstrument instrument) {
  return "chord_tuning_" + std::string(chordpro::chordInstrumentName(instrument));
}

}  // namespace

ChordInstrument instrumentFromName(std::string_view name) {
  return chordpro::chordInstrumentFromName(name).value_or(ChordInstrument::guitar);
}

std::string_view defaultTuningIdOf(ChordInstrument instrument) {
  switch (instrument) {
    case ChordInstrument::guitar:
      return "guitar_standard";
    case ChordInstrument::ukulele:
      return "ukulele_standard";
    case ChordInstrument::mandolin:
      return "mandolin_standard";
    case ChordInstrument::banjo:
      return "banjo_open_g";
    case ChordInstrument::piano:
      return "piano";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "guitar_standard";
}

ChordSelection ChordSelection::copyWith(Changes c) const {
  ChordSelection next = *this;
  if (c.root) next.root = std::move(*c.root);
  if (c.quality) next.quality = std::move(*c.quality);
  if (c.instrument) next.instrument = *c.instrument;
  if (c.tuningId) next.tuningId = std::move(*c.tuningId);
  // An absent bass note means "leave it as it is", which is why removing one needs the separate
  // flag. The flag is applied last so that it wins.
  if (c.bassNote) next.bassNote = std::move(c.bassNote);
  if (c.clearBassNote) next.bassNote.reset();
  return next;
}

Task<void> ChordSelectionNotifier::restoreStored() {
  auto store = co_await PreferenceStore::obtain();
  // The instrument is settled first because the key of the tuning depends on it.
  const auto instrument = instrumentFromName(store->read<std::string>(kInstrumentKey).value_or(""));
  auto tuning = store->read<std::string>(tuningKeyOf(instrument)).value_or(std::string(defaultTuningIdOf(instrument)));
  auto bass = store->read<std::string>(kBassNoteKey);
  if (bass && chordpro::pitchClassOfNoteName(*bass) < 0) bass.reset();
  set(state().copyWith({.instrument = instrument, .tuningId = std::move(tuning), .bassNote = std::move(bass)}));
}

Task<void> ChordSelectionNotifier::setInstrument(ChordInstrument instrument) {
  auto store = co_await PreferenceStore::obtain();
  // The choice is stored before it is published, so watchers learn of the new instrument only
  // after the write has been awaited.
  co_await store->setString(kInstrumentKey, std::string(chordpro::chordInstrumentName(instrument)));
  std::string tuning;
  if (auto stored = store->read<std::string>(tuningKeyOf(instrument))) {
    tuning = chordpro::findTuning(*stored).id;  // an id nobody knows gives standard guitar tuning
  } else {
    tuning = defaultTuningIdOf(instrument);
  }
  set(state().copyWith({.instrument = instrument, .tuningId = std::move(tuning)}));
}

Task<void> ChordSelectionNotifier::setTuning(std::string tuningId) {
  auto store = co_await PreferenceStore::obtain();
  co_await store->setString(tuningKeyOf(state().instrument), tuningId);
  set(state().copyWith({.tuningId = std::move(tuningId)}));
}

namespace {
// Both bass note setters pass their input through here, so state and store get the same checked
// value.
std::optional<std::string> validBassNote(std::optional<std::string> bass) {
  if (!bass || bass->empty() || chordpro::pitchClassOfNoteName(*bass) < 0) return std::nullopt;
  return bass;
}

// The reference stays valid across the suspensions because the callers await this task while their
// own local note is alive.
Task<void> storeBassNote(const std::optional<std::string>& bass) {
  auto store = co_await PreferenceStore::obtain();
  if (bass) {
    co_await store->setString(kBassNoteKey, *bass);
  } else {
    co_await store->remove(kBassNoteKey);
  }
}
}  // namespace

Task<void> ChordSelectionNotifier::setSlashBassNotePreference(std::string root, std::string quality,
                                                              std::optional<std::string> bassNote) {
  // Here the selection changes first and the write follows. The clear flag is set whenever no note
  // remains; without it, going from C/G to plain C would keep the G.
  auto bass = validBassNote(std::move(bassNote));
  set(state().copyWith(
      {.root = std::move(root), .quality = std::move(quality), .bassNote = bass, .clearBassNote = !bass}));
  co_await storeBassNote(bass);
}

Task<void> ChordSelectionNotifier::slashBassNoteToggle(std::optional<std::string> bassNote) {
  auto bass = validBassNote(std::move(bassNote));
  set(state().copyWith({.bassNote = bass, .clearBassNote = !bass}));
  co_await storeBassNote(bass);
}

ChordLibraryHistory::ChordLibraryHistory(ChordSelectionNotifier& selection) : selection_(selection) {
  // The starting chord becomes entry 0, so the first change already has something to go back to.
  record(selection_.state());
  watch_ = selection_.watch([this](const ChordSelection& s) { record(s); });
}

ChordLibraryHistory::~ChordLibraryHistory() { watch_.disconnect(); }

void ChordLibraryHistory::record(const ChordSelection& s) {
  Entry entry{s.root, s.quality, s.bassNote};
  // Instrument and tuning changes are no history steps.
  if (index_ >= 0 && entries_[static_cast<std::size_t>(index_)] == entry) return;
  // Drops everything after the current entry before adding the new one. With C and G recorded and
  // the index back at 0, recording D shrinks the list to C and then gives C, D. At the start
  // index_ is -1 and the size stays 0.
  entries_.resize(static_cast<std::size_t>(index_ + 1));
  entries_.push_back(std::move(entry));
  // Cuts from the front, so the oldest chords go first: 101 entries lose one and the index becomes
  // 99.
  if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin(), entries_.end() - kMaxEntries);
  index_ = static_cast<int>(entries_.size()) - 1;
  publish();
}

bool ChordLibraryHistory::goBack() {
  if (index_ <= 0) return false;
  select(index_ - 1);
  return true;
}

bool ChordLibraryHistory::goForward() {
  if (index_ + 1 >= static_cast<int>(entries_.size())) return false;
  select(index_ + 1);
  return true;
}

void ChordLibraryHistory::select(int index) {
  // The index must move before the selection is set. Otherwise record() would compare the chord
  // with the entry just left, take it for a new one and cut off the forward end.
  index_ = index;
  publish();
  const auto& e = entries_[static_cast<std::size_t>(index)];
  // The selection's change comes back to `record`, which finds the current entry and does nothing.
  selection_.set(selection_.state().copyWith(
      {.root = e.root, .quality = e.quality, .bassNote = e.bassNote, .clearBassNote = !e.bassNote}));
}

void ChordLibraryHistory::publish() {
  flags_.set({index_ > 0, index_ + 1 < static_cast<int>(entries_.size())});
}

}  // namespace qzv::settings
