// The preferences notifier: holds the current `AppPreferences` record, loads it from the
// preference store, and changes it one field at a time through its setters.
//
// A field is named by its member: `set(&AppPreferences::loopSetlist, false)` changes it,
// `watch(&AppPreferences::loopSetlist, slot)` wakes a screen only when it changed. Every change
// replaces the record first (watchers see it at once) and then writes the field's key; a setter's
// task completes once the key is on disk and lets a store failure reach its caller, the new value
// staying in effect for the run. Fields that the preference list (preference_list.h) marks
// guarded skip a value equal to the current one; those of keys that follow the account then
// mirror the key into the synced settings.
//
// One per process: `core::Container::global().get<PreferencesNotifier>()`. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/notifier.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "settings/app_preferences.h"
#include "settings/enrolled_preferences.h"

namespace qzv::settings {

namespace detail {
template <class T>
struct PreferenceField;
}

// A set of fields of the record, for a watch that wakes only for them.
class PreferenceFieldSet {
 public:
  constexpr PreferenceFieldSet() = default;
  constexpr PreferenceFieldSet operator|(PreferenceFieldSet other) const { return PreferenceFieldSet(bits_ | other.bits_); }
  constexpr bool intersects(PreferenceFieldSet other) const { return (bits_ & other.bits_) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  // The set of the field at `index` in the record's order.
  static constexpr PreferenceFieldSet at(std::size_t index) { return PreferenceFieldSet(std::uint64_t{1} << index); }
  constexpr bool operator==(const PreferenceFieldSet&) const = default;

 private:
  explicit constexpr PreferenceFieldSet(std::uint64_t bits) : bits_(bits) {}
  std::uint64_t bits_ = 0;
};

// The set of one field: `preferenceField(&AppPreferences::chordNotation)`; a member that is no
// field of the record throws a state error. Defined for every field type of the record.
template <class T>
PreferenceFieldSet preferenceField(T AppPreferences::*member);
// The set of several fields: `preferenceFields(&AppPreferences::showVerseLabel, &AppPreferences::chordNotation)`.
template <class... T>
PreferenceFieldSet preferenceFields(T AppPreferences::*... members) {
  return (PreferenceFieldSet{} | ... | preferenceField(members));
}
// The fields whose values differ between two records.
PreferenceFieldSet changedPreferenceFields(const AppPreferences& before, const AppPreferences& after);

// Stores the sort of the set-list list: "setlist_list_sort_field" = the field's name,
// "setlist_list_sort_ascending" = the direction, and the field's own direction under
// "setlist_list_sort_ascending_<field>", in this order.
core::Task<void> saveSetlistListSort(SetlistSortField field, bool ascending);

// Screens read the record and watch it; they change it only through the operations below, each
// of which also stores what it changed (the record's replacement itself is not theirs to call).
class PreferencesNotifier : private core::Notifier<AppPreferences> {
  using P = AppPreferences;

 public:
  PreferencesNotifier() = default;

  using Notifier::Slot;
  using Notifier::snapshot;
  using Notifier::state;
  using Notifier::watch;

  // Reads every key (defaults and limits applied; a key of the wrong type falls back alone),
  // replaces the record, applies the chord colours, then moves an older UI scale to "ui_scale"
  // once, and logs "loaded".
  core::Task<void> loadAppPreferences();

  // Replaces the whole record from a backup's preferences JSON text: every key is written in one
  // replacement of the store, then the record is replaced. Text that is not a JSON object throws
  // and changes nothing.
  core::Task<void> replaceAllPreferences(std::string jsonText);
  // The same with a record already read.
  core::Task<void> replaceAllPreferences(AppPreferences record);

  // Writes every field to its key in one replacement of the store file: after a crash the store
  // holds either all of them or none.
  static core::Task<void> storeAllPreferences(AppPreferences record);

  // The generic setter: `set(&AppPreferences::chordNotation, ChordNotation::german)` replaces the
  // field with the value brought within the field's limits (those of a load), writes its key,
  // then mirrors a key that follows the account; a field the preference list marks guarded
  // skips a value equal to the current one. A field with an operation of its own below (the
  // sidebar width, the set-list split, the UI scale, the capo, the default instrument and tuning,
  // the format sections, the grid scales and the chord colours) is refused with a state error.
  // Defined for the field types bool, int, double, text, optional text and the enumerations.
  template <class T>
  core::Task<void> set(T AppPreferences::*member, std::type_identity_t<T> value);

  // Tells `slot` about a replacement of the record only when one of `fields` changed in it;
  // `watch(Slot)` tells every replacement. Screens that read a few fields watch those.
  sigc::connection watch(PreferenceFieldSet fields, Slot slot);
  template <class T>
  sigc::connection watch(T AppPreferences::*member, Slot slot) {
    return watch(preferenceField(member), std::move(slot));
  }

  // The setters with rules of their own.
  // Clamped to 0.1..0.9; a change under 0.001 stores nothing.
  core::Task<void> setSetlistSplitFraction(double v);
  // Lets the capo follow the song again; the capo value stays.
  core::Task<void> setChordCapoFollowsSong();
  // Stores the value snapped to the UI scale's steps.
  core::Task<void> setUiScale(double value);
  // Both fields in one replacement of the record, then both keys.
  core::Task<void> setDefaultSongInstrumentAndTuning(std::string instrument, std::string tuningId);
  // The format sidebar's open section (none removes the key) and pinned sections, in one
  // replacement of the record, then both keys.
  core::Task<void> setFormatSections(std::optional<std::string> open, std::vector<std::string> locked);
  // Sets the capo and stops it following the song.
  core::Task<void> setChordCapo(int value);
  // The size of the chord library offered: 24, 50 or 200 chords.
  core::Task<void> setChordSelectionLevel(ChordSelectionLevel level);
  // Clamped to 130..390; a change below 0.5 does nothing.
  core::Task<void> setSidebarWidth(double value);
  // The chord diagram grid scale of one instrument; the other instruments' scales stay.
  core::Task<void> setChordGridScaleForInstrument(std::string instrumentName, double scale);

  // The six chord colours: each given colour replaces its field, the others stay; `reset` clears
  // all six. The overrides are applied and all six keys written (a none removes its key).
  struct ChordColors {
    std::optional<ArgbColor> rootLight, rootDark, bassLight, bassDark, dotLight, dotDark;
  };
  core::Task<void> setChordColors(ChordColors colors, bool reset = false);

  // Applies rows of the synced user settings that arrived from the account's other devices: each
  // enrolled key whose value differs from the record's is written to the store, then the record is
  // replaced once. Nothing is written back to the rows, so nothing echoes.
  core::Task<void> applySyncedPreferences(std::vector<SyncedPreferenceRow> rows);

 private:
  // Replaces the field of the descriptor with the value within its limits (an unchanged value
  // does nothing when the field is guarded), writes its key, then mirrors a key that follows the
  // account. The named operations reach their fields through it too.
  template <class T>
  core::Task<void> setPreference(const detail::PreferenceField<T>& field, T value);
  // Mirrors an enrolled key of the current record into the account's synced settings.
  core::Task<void> mirrorEnrolledPreference(const EnrolledPreference& enrolled);
  core::Task<void> writeChanges(std::vector<core::PreferenceStore::Change> changes);
  // Stores the fields of these members as the record holds them now.
  template <auto... Members>
  core::Task<void> writeFields();

  // The field watches: one watch of the whole record tells them, with the fields that changed
  // since the record they were told last.
  sigc::connection fieldsWatch_;
  AppPreferences told_;
  sigc::signal<void(const AppPreferences&, PreferenceFieldSet)> fieldsChanged_;
};

}  // namespace qzv::settings
