#include "settings/preferences_notifier.h"

#include <algorithm>
#include <cmath>

#include "core/container.h"
#include "core/preference_store.h"
#include "settings/app_preferences_json.h"
#include "settings/app_preferences_store.h"
#include "diagnostics/log.h"

namespace qzv::settings {

using core::PreferenceStore;
using core::Task;

Task<void> saveSetlistListSort(SetlistSortField field, bool ascending) {
  auto store = co_await PreferenceStore::obtain();
  co_await store->setString("setlist_list_sort_field", std::string(enumName(field)));
  co_await store->setBool("setlist_list_sort_ascending", ascending);
  co_await store->setBool("setlist_list_sort_ascending_" + std::string(enumName(field)), ascending);
}

Task<void> PreferencesNotifier::loadAppPreferences() {
  auto store = co_await PreferenceStore::obtain();
  auto prefs = readAppPreferences(*store);
  set(prefs);
  applyChordColorOverrides(state());

  // The one migration: an older UI scale moves to "ui_scale", in one replacement of the file.
  if (!store->containsKey("ui_scale")) {
    bool legacy = false;
    for (const char* key : kLegacyUiScaleKeys) legacy = legacy || store->containsKey(key);
    if (legacy) {
      std::vector<PreferenceStore::Change> changes{{"ui_scale", core::PreferenceValue(prefs.uiScale)}};
      for (const char* key : kLegacyUiScaleKeys) changes.emplace_back(key, std::nullopt);
      co_await store->apply(std::move(changes));
    }
  }

  diagnostics::logBasic("prefs", "loaded",
                        {{"theme", enumName(prefs.themeMode)},
                         {"locale", prefs.localeCode ? "custom" : "system"},
                         {"autosave_mode", enumName(prefs.autosaveMode)},
                         {"autosave", prefs.autoSaveSeconds}});
}

Task<void> PreferencesNotifier::replaceAllPreferences(std::string jsonText) {
  auto record = appPreferencesFromJsonText(jsonText);
  co_await replaceAllPreferences(std::move(record));
}

Task<void> PreferencesNotifier::replaceAllPreferences(AppPreferences record) {
  co_await storeAllPreferences(record);
  set(std::move(record));
  applyChordColorOverrides(state());
}

Task<void> PreferencesNotifier::storeAllPreferences(AppPreferences record) {
  auto store = co_await PreferenceStore::obtain();
  co_await store->apply(preferenceChanges(record));
}

Task<void> PreferencesNotifier::writeKeys(std::vector<std::string> keys) {
  // The values of the record these keys were changed in, even if another change follows.
  std::vector<PreferenceStore::Change> changes;
  for (const auto& key : keys) changes.push_back(preferenceChange(state(), key));
  auto store = co_await PreferenceStore::obtain();
  for (auto& [key, value] : changes) {
    if (value) {
      co_await store->set(key, std::move(*value));
    } else {
      co_await store->remove(key);
    }
  }
}

template <class T>
Task<void> PreferencesNotifier::setField(T AppPreferences::*field, T value, const char* key, bool guarded, bool mirror) {
  if (guarded && state().*field == value) co_return;
  update([&](const AppPreferences& p) { return p.copyWith([&](AppPreferences& n) { n.*field = std::move(value); }); });
  co_await writeKeys({key});
  if (mirror) co_await mirrorEnrolledPreference(key);
}

Task<void> PreferencesNotifier::mirrorEnrolledPreference(std::string key) {
  const auto prefs = snapshot();
  co_await core::Container::global().get<EnrolledPreferenceMirror>().mirror(*prefs, std::move(key));
}

Task<void> PreferencesNotifier::setChordNotation(ChordNotation value) {
  return setField(&AppPreferences::chordNotation, std::move(value), "chord_notation", true, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setChordProDirectiveStyle(ChordProDirectiveStyle value) {
  return setField(&AppPreferences::chordProDirectiveStyle, std::move(value), "chordpro_directive_style", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setSourceDrivenSpacing(bool value) {
  return setField(&AppPreferences::sourceDrivenSpacing, std::move(value), "source_driven_spacing", true, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setShowHashComments(bool value) {
  return setField(&AppPreferences::showHashComments, std::move(value), "show_hash_comments_render_pdf", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setNumberSectionLabels(bool value) {
  return setField(&AppPreferences::numberSectionLabels, std::move(value), "number_section_labels", true, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setShowVerseLabel(bool value) {
  return setField(&AppPreferences::showVerseLabel, std::move(value), "show_verse_label", true, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setShowInlineLineSpacing(bool value) {
  return setField(&AppPreferences::showInlineLineSpacing, std::move(value), "show_inline_line_spacing_sliders", true, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setLoopSetlist(bool value) {
  return setField(&AppPreferences::loopSetlist, std::move(value), "loop_setlist", true, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setShowVoicingSubscripts(bool value) {
  return setField(&AppPreferences::showVoicingSubscripts, std::move(value), "show_voicing_subscripts", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setChordDiagramNameBelow(bool value) {
  return setField(&AppPreferences::chordDiagramNameBelow, std::move(value), "chord_diagram_name_below", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setCapoChartsUseWrittenShape(bool value) {
  return setField(&AppPreferences::capoChartsUseWrittenShape, std::move(value), "capo_charts_use_written_shape", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setShowFingerNumbersInSongPreviewAndPdf(bool value) {
  return setField(&AppPreferences::showFingerNumbersInSongPreviewAndPdf, std::move(value), "show_finger_numbers_song_preview_pdf", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setColoredChordDiagramsInSongPreviewAndPdf(bool value) {
  return setField(&AppPreferences::coloredChordDiagramsInSongPreviewAndPdf, std::move(value), "colored_chord_diagrams_song_preview_pdf", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setChordTabShowRootBassDiagramColors(bool value) {
  return setField(&AppPreferences::chordTabShowRootBassDiagramColors, std::move(value), "chord_tab_root_bass_diagram_colors", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setChordDiagramShowFrame(bool value) {
  return setField(&AppPreferences::chordDiagramShowFrame, std::move(value), "chord_diagram_show_frame", false, /*mirror=*/true);
}

Task<void> PreferencesNotifier::setExportArchivedSongs(bool value) {
  return setField(&AppPreferences::exportArchivedSongs, std::move(value), "export_archived_songs", true);
}

Task<void> PreferencesNotifier::setStickyNotePinMode(StickyNotePinMode value) {
  return setField(&AppPreferences::stickyNotePinMode, std::move(value), "sticky_note_pin_mode", true);
}

Task<void> PreferencesNotifier::setShowStickyNotesOutsideTheater(bool value) {
  return setField(&AppPreferences::showStickyNotesOutsideTheater, std::move(value), "show_sticky_notes_outside_theater", true);
}

Task<void> PreferencesNotifier::setUseTheaterLayout(bool value) {
  return setField(&AppPreferences::useTheaterLayout, std::move(value), "theater_use_specific_layout", false);
}

Task<void> PreferencesNotifier::setTheaterSingleTapGestures(bool value) {
  return setField(&AppPreferences::theaterSingleTapGestures, std::move(value), "theater_single_tap_gestures", true);
}

Task<void> PreferencesNotifier::setTheaterAdvanceMode(TheaterAdvanceMode value) {
  return setField(&AppPreferences::theaterAdvanceMode, std::move(value), "theater_advance_mode", false);
}

Task<void> PreferencesNotifier::setStartSetlistEntersTheater(bool value) {
  return setField(&AppPreferences::startSetlistEntersTheater, std::move(value), "start_setlist_enters_theater", true);
}

Task<void> PreferencesNotifier::setLockChordsInTheater(bool value) {
  return setField(&AppPreferences::lockChordsInTheater, std::move(value), "theater_lock_chords", true);
}

Task<void> PreferencesNotifier::setKeepAwakeDuringTheater(bool value) {
  return setField(&AppPreferences::keepAwakeDuringTheater, std::move(value), "theater_keep_awake", false);
}

Task<void> PreferencesNotifier::setAutoSaveSeconds(int value) {
  return setField(&AppPreferences::autoSaveSeconds, std::move(value), "auto_save_seconds", false);
}

Task<void> PreferencesNotifier::setAutosaveMode(AutosaveMode value) {
  return setField(&AppPreferences::autosaveMode, std::move(value), "autosave_mode", false);
}

Task<void> PreferencesNotifier::setDarkThemeId(std::string value) {
  return setField(&AppPreferences::darkThemeId, std::move(value), "dark_theme_id", false);
}

Task<void> PreferencesNotifier::setLightThemeId(std::string value) {
  return setField(&AppPreferences::lightThemeId, std::move(value), "light_theme_id", false);
}

Task<void> PreferencesNotifier::setShowMainMenu(bool value) {
  return setField(&AppPreferences::showMainMenu, std::move(value), "show_main_menu_linux_windows", true);
}

Task<void> PreferencesNotifier::setLocaleCode(std::optional<std::string> value) {
  return setField(&AppPreferences::localeCode, std::move(value), "locale", false);
}

Task<void> PreferencesNotifier::setThemeMode(ThemeMode value) {
  return setField(&AppPreferences::themeMode, std::move(value), "theme_mode", false);
}

Task<void> PreferencesNotifier::setWorkflowStatusAfterTitle(bool value) {
  return setField(&AppPreferences::workflowStatusAfterTitle, std::move(value), "workflow_status_after_title", false);
}

Task<void> PreferencesNotifier::setChordCount(int value) {
  return setField(&AppPreferences::chordCount, std::move(value), "chord_count", false);
}

Task<void> PreferencesNotifier::setSidebarDividerFraction(double value) {
  return setField(&AppPreferences::sidebarDividerFraction, std::move(value), "sidebar_divider_fraction", false);
}

Task<void> PreferencesNotifier::setUiScale(double value) {
  return setField(&AppPreferences::uiScale, normaliseUiScale(value), "ui_scale", false);
}

Task<void> PreferencesNotifier::setDefaultSongInstrumentAndTuning(std::string instrument, std::string tuningId) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      n.defaultSongInstrument = std::move(instrument);
      n.defaultSongTuningId = std::move(tuningId);
    });
  });
  co_await writeKeys({"default_song_instrument", "default_song_tuning_id"});
}

Task<void> PreferencesNotifier::setChordCapo(int value) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      n.chordCapo = value;
      n.chordCapoFollowsSong = false;
    });
  });
  co_await writeKeys({"chord_capo", "chord_capo_follows_song"});
}

Task<void> PreferencesNotifier::setChordSelectionLevel(ChordSelectionLevel level) {
  static constexpr int counts[] = {24, 50, 200};
  return setChordCount(counts[static_cast<int>(level)]);
}

Task<void> PreferencesNotifier::setChordCapoFollowsSong() {
  return setField(&AppPreferences::chordCapoFollowsSong, true, "chord_capo_follows_song", false);
}

Task<void> PreferencesNotifier::setSidebarWidth(double value) {
  const double width = std::isnan(value) ? state().sidebarWidth : std::clamp(value, kSidebarWidthMin, kSidebarWidthMax);
  if (std::abs(width - state().sidebarWidth) < 0.5) co_return;
  co_await setField(&AppPreferences::sidebarWidth, width, "sidebar_width", false);
}

Task<void> PreferencesNotifier::setChordColors(ChordColors colors, bool reset) {
  update([&](const AppPreferences& p) {
    return p.copyWith([&](AppPreferences& n) {
      if (reset) {
        n.clearChordColors();
        return;
      }
      if (colors.rootLight) n.chordColorRootLight = colors.rootLight;
      if (colors.rootDark) n.chordColorRootDark = colors.rootDark;
      if (colors.bassLight) n.chordColorBassLight = colors.bassLight;
      if (colors.bassDark) n.chordColorBassDark = colors.bassDark;
      if (colors.dotLight) n.chordColorDotLight = colors.dotLight;
      if (colors.dotDark) n.chordColorDotDark = colors.dotDark;
    });
  });
  applyChordColorOverrides(state());
  co_await writeKeys({"chord_color_root_light", "chord_color_root_dark", "chord_color_bass_light",
                      "chord_color_bass_dark", "chord_color_dot_light", "chord_color_dot_dark"});
}

Task<void> PreferencesNotifier::applySyncedPreferences(std::vector<SyncedPreferenceRow> rows) {
  if (rows.empty()) co_return;
  auto store = co_await PreferenceStore::obtain();
  AppPreferences next = state();
  bool changed = false;
  for (auto& row : rows) {
    const auto* enrolled = findEnrolledPreference(row.key);
    if (!enrolled || !row.value) continue;
    if (enrolled->serialise(next) == *row.value) continue;
    next = co_await enrolled->apply(std::move(next), *store, std::move(*row.value));
    changed = true;
  }
  if (!changed) co_return;
  set(std::move(next));
  applyChordColorOverrides(state());
}

}  // namespace qzv::settings
