// The preferences notifier: holds the current `AppPreferences` record, loads it from the
// preference store, and changes it one field at a time through its setters.
//
// Every change replaces the record first (watchers see it at once) and then writes the field's
// key; a setter's task completes once the key is on disk and lets a store failure reach its
// caller, the new value staying in effect for the run. "Guarded" setters do nothing when the
// value equals the current one.
//
// One per process: `core::Container::global().get<PreferencesNotifier>()`. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "settings/app_preferences.h"
#include "settings/enrolled_preferences.h"

namespace qzv::settings {

// Stores the sort of the set-list list: "setlist_list_sort_field" = the field's name,
// "setlist_list_sort_ascending" = the direction, and the field's own direction under
// "setlist_list_sort_ascending_<field>", in this order.
core::Task<void> saveSetlistListSort(SetlistSortField field, bool ascending);

class PreferencesNotifier : public core::Notifier<AppPreferences> {
 public:
  PreferencesNotifier() = default;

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

  // Setters (each writes its own key).
  core::Task<void> setChordNotation(ChordNotation value);                    // guarded
  core::Task<void> setChordProDirectiveStyle(ChordProDirectiveStyle value);
  core::Task<void> setSourceDrivenSpacing(bool value);                      // guarded
  core::Task<void> setShowHashComments(bool value);
  core::Task<void> setNumberSectionLabels(bool value);                      // guarded
  core::Task<void> setShowVerseLabel(bool value);                           // guarded
  core::Task<void> setShowInlineLineSpacing(bool value);                    // guarded
  core::Task<void> setLoopSetlist(bool value);                              // guarded
  core::Task<void> setShowVoicingSubscripts(bool value);
  core::Task<void> setChordDiagramNameBelow(bool value);
  core::Task<void> setCapoChartsUseWrittenShape(bool value);
  core::Task<void> setShowFingerNumbersInSongPreviewAndPdf(bool value);
  core::Task<void> setColoredChordDiagramsInSongPreviewAndPdf(bool value);
  core::Task<void> setChordTabShowRootBassDiagramColors(bool value);
  core::Task<void> setChordDiagramShowFrame(bool value);
  core::Task<void> setExportArchivedSongs(bool value);                      // guarded
  core::Task<void> setStickyNotePinMode(StickyNotePinMode value);           // guarded
  core::Task<void> setShowStickyNotesOutsideTheater(bool value);            // guarded
  core::Task<void> setUseTheaterLayout(bool value);
  core::Task<void> setTheaterSingleTapGestures(bool value);                 // guarded
  core::Task<void> setTheaterAdvanceMode(TheaterAdvanceMode value);
  core::Task<void> setStartSetlistEntersTheater(bool value);                // guarded
  core::Task<void> setLockChordsInTheater(bool value);                      // guarded
  core::Task<void> setKeepAwakeDuringTheater(bool value);
  core::Task<void> setAutoSaveSeconds(int value);
  core::Task<void> setAutosaveMode(AutosaveMode value);
  core::Task<void> setDarkThemeId(std::string value);
  core::Task<void> setLightThemeId(std::string value);
  // Stores the value snapped to the UI scale's steps.
  core::Task<void> setUiScale(double value);
  core::Task<void> setShowMainMenu(bool value);                             // guarded
  // None follows the system languages and removes the key.
  core::Task<void> setLocaleCode(std::optional<std::string> value);
  core::Task<void> setThemeMode(ThemeMode value);
  // Both fields in one replacement of the record, then both keys.
  core::Task<void> setDefaultSongInstrumentAndTuning(std::string instrument, std::string tuningId);
  core::Task<void> setWorkflowStatusAfterTitle(bool value);
  // Sets the capo and stops it following the song.
  core::Task<void> setChordCapo(int value);
  // Lets the capo follow the song again; the capo value stays.
  core::Task<void> setChordCapoFollowsSong();
  core::Task<void> setChordCount(int value);
  // The size of the chord library offered: 24, 50 or 200 chords.
  core::Task<void> setChordSelectionLevel(ChordSelectionLevel level);
  // Clamped to 130..390; a change below 0.5 does nothing.
  core::Task<void> setSidebarWidth(double value);
  core::Task<void> setSidebarDividerFraction(double value);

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
  template <class T>
  core::Task<void> setField(T AppPreferences::*field, T value, const char* key, bool guarded, bool mirror = false);
  // Mirrors an enrolled key of the current record into the account's synced settings.
  core::Task<void> mirrorEnrolledPreference(std::string key);
  core::Task<void> writeKeys(std::vector<std::string> keys);
};

}  // namespace qzv::settings
