// The preferences notifier: holds the current `AppPreferences` record, loads it from the
// preference store, and changes it one field at a time through its setters.
//
// Every change replaces the record first (watchers see it at once) and then writes the field's
// key; a setter's task completes once the key is on disk and lets a store failure reach its
// caller, the new value staying in effect for the run. Setters of fields that the preference list
// (preference_list.h) marks guarded do nothing when the value equals the current one; those of
// keys that follow the account then mirror the key into the synced settings.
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

  // The setters: each replaces its field and writes its key through `setPreference`, which takes
  // from the preference list whether an unchanged value is skipped and whether the key follows
  // the account.
  core::Task<void> setChordNotation(ChordNotation v) { return setPreference(&P::chordNotation, v); }
  core::Task<void> setChordProDirectiveStyle(ChordProDirectiveStyle v) { return setPreference(&P::chordProDirectiveStyle, v); }
  core::Task<void> setSourceDrivenSpacing(bool v) { return setPreference(&P::sourceDrivenSpacing, v); }
  core::Task<void> setShowHashComments(bool v) { return setPreference(&P::showHashComments, v); }
  core::Task<void> setNumberSectionLabels(bool v) { return setPreference(&P::numberSectionLabels, v); }
  core::Task<void> setShowVerseLabel(bool v) { return setPreference(&P::showVerseLabel, v); }
  core::Task<void> setShowInlineLineSpacing(bool v) { return setPreference(&P::showInlineLineSpacing, v); }
  core::Task<void> setLoopSetlist(bool v) { return setPreference(&P::loopSetlist, v); }
  core::Task<void> setSetlistPickerVisible(bool v) { return setPreference(&P::setlistPickerVisible, v); }
  core::Task<void> setChordProInsertSidebarPinned(bool v) { return setPreference(&P::chordProInsertSidebarPinned, v); }
  // Clamped to 0.1..0.9; a change under 0.001 stores nothing.
  core::Task<void> setSetlistSplitFraction(double v);
  core::Task<void> setShowVoicingSubscripts(bool v) { return setPreference(&P::showVoicingSubscripts, v); }
  core::Task<void> setChordDiagramNameBelow(bool v) { return setPreference(&P::chordDiagramNameBelow, v); }
  core::Task<void> setCapoChartsUseWrittenShape(bool v) { return setPreference(&P::capoChartsUseWrittenShape, v); }
  core::Task<void> setShowFingerNumbersInSongPreviewAndPdf(bool v) {
    return setPreference(&P::showFingerNumbersInSongPreviewAndPdf, v);
  }
  core::Task<void> setColoredChordDiagramsInSongPreviewAndPdf(bool v) {
    return setPreference(&P::coloredChordDiagramsInSongPreviewAndPdf, v);
  }
  core::Task<void> setChordTabShowRootBassDiagramColors(bool v) {
    return setPreference(&P::chordTabShowRootBassDiagramColors, v);
  }
  core::Task<void> setChordDiagramShowFrame(bool v) { return setPreference(&P::chordDiagramShowFrame, v); }
  core::Task<void> setExportArchivedSongs(bool v) { return setPreference(&P::exportArchivedSongs, v); }
  core::Task<void> setStickyNotePinMode(StickyNotePinMode v) { return setPreference(&P::stickyNotePinMode, v); }
  core::Task<void> setShowStickyNotesOutsideTheater(bool v) { return setPreference(&P::showStickyNotesOutsideTheater, v); }
  core::Task<void> setAutoCheckForUpdates(bool v) { return setPreference(&P::autoCheckForUpdates, v); }
  // The display layout theater mode uses; none removes the key.
  core::Task<void> setTheaterLayoutId(std::optional<std::string> v) { return setPreference(&P::theaterLayoutId, std::move(v)); }
  core::Task<void> setUseTheaterLayout(bool v) { return setPreference(&P::useTheaterLayout, v); }
  core::Task<void> setTheaterSingleTapGestures(bool v) { return setPreference(&P::theaterSingleTapGestures, v); }
  core::Task<void> setTheaterAdvanceMode(TheaterAdvanceMode v) { return setPreference(&P::theaterAdvanceMode, v); }
  core::Task<void> setStartSetlistEntersTheater(bool v) { return setPreference(&P::startSetlistEntersTheater, v); }
  core::Task<void> setLockChordsInTheater(bool v) { return setPreference(&P::lockChordsInTheater, v); }
  core::Task<void> setKeepAwakeDuringTheater(bool v) { return setPreference(&P::keepAwakeDuringTheater, v); }
  core::Task<void> setAutoSaveSeconds(int v) { return setPreference(&P::autoSaveSeconds, v); }
  core::Task<void> setAutosaveMode(AutosaveMode v) { return setPreference(&P::autosaveMode, v); }
  core::Task<void> setDarkThemeId(std::string v) { return setPreference(&P::darkThemeId, std::move(v)); }
  core::Task<void> setLightThemeId(std::string v) { return setPreference(&P::lightThemeId, std::move(v)); }
  core::Task<void> setShowMainMenu(bool v) { return setPreference(&P::showMainMenu, v); }
  // None follows the system languages and removes the key.
  core::Task<void> setLocaleCode(std::optional<std::string> v) { return setPreference(&P::localeCode, std::move(v)); }
  core::Task<void> setThemeMode(ThemeMode v) { return setPreference(&P::themeMode, v); }
  core::Task<void> setWorkflowStatusAfterTitle(bool v) { return setPreference(&P::workflowStatusAfterTitle, v); }
  core::Task<void> setChordCount(int v) { return setPreference(&P::chordCount, v); }
  core::Task<void> setSidebarDividerFraction(double v) { return setPreference(&P::sidebarDividerFraction, v); }
  // The name of the main tab the user chose last.
  core::Task<void> setActiveMainTab(std::string v) { return setPreference(&P::activeMainTab, std::optional(std::move(v))); }
  // The song shown last; none removes the key.
  core::Task<void> setLastSongId(std::optional<std::string> v) { return setPreference(&P::lastSongId, std::move(v)); }
  core::Task<void> setEditorFontScale(double v) { return setPreference(&P::editorFontScale, v); }
  // Lets the capo follow the song again; the capo value stays.
  core::Task<void> setChordCapoFollowsSong() { return setPreference(&P::chordCapoFollowsSong, true); }
  core::Task<void> setMetronomeEnabled(bool v) { return setPreference(&P::metronomeEnabled, v); }
  core::Task<void> setMetronomeVolume(double v) { return setPreference(&P::metronomeVolume, v); }
  core::Task<void> setMetronomeLastBpm(int v) { return setPreference(&P::metronomeLastBpm, v); }
  core::Task<void> setActiveFormatTabIndex(int v) { return setPreference(&P::activeFormatTabIndex, v); }

  // The setters with rules of their own.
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
  // The generic setter: replaces the field (an unchanged value does nothing when the list marks
  // the field guarded), writes its key, then mirrors a key that follows the account.
  template <class T>
  core::Task<void> setPreference(T AppPreferences::*member, T value);
  // Mirrors an enrolled key of the current record into the account's synced settings.
  core::Task<void> mirrorEnrolledPreference(std::string key);
  core::Task<void> writeKeys(std::vector<std::string> keys);
};

}  // namespace qzv::settings
