// The fields of the preferences record in their fixed order, with the JSON key and the
// preference key of each: the one list that the store load, the whole-record write and the JSON
// form walk. Internal to the settings folder.
#pragma once

#include "settings/app_preferences.h"

namespace qzv::settings::detail {

// Calls f(jsonKey, preferenceKey, field) for every field, in the record's order. `Prefs` is
// AppPreferences or const AppPreferences.
template <class Prefs, class F>
void forEachPreferenceField(Prefs& p, F&& f) {
  // f gets two names and a reference into p, so a const record offers its fields read-only and a
  // mutable one lets f assign them. The field types differ (bools, numbers, enumerations,
  // optionals, a list, a map), so f has to be generic or overloaded for them. No limits are
  // applied on the way: a sidebar width of 500 would be passed on as 500.
  f("sidebarWidth", "sidebar_width", p.sidebarWidth);
  f("sidebarDividerFraction", "sidebar_divider_fraction", p.sidebarDividerFraction);
  f("setlistPickerVisible", "setlist_picker_visible", p.setlistPickerVisible);
  f("setlistSplitFraction", "setlist_split_fraction", p.setlistSplitFraction);
  // The scales of all instruments travel as one value under one key, so a change for a single
  // instrument rewrites the whole map.
  f("chordGridScalesByInstrument", "chord_grid_scales_by_instrument_json", p.chordGridScalesByInstrument);
  // The capo and the next field belong together: choosing a capo by hand turns following the song
  // off, so a copy of one without the other can show a state that the setters do not produce.
  f("chordCapo", "chord_capo", p.chordCapo);
  f("chordCapoFollowsSong", "chord_capo_follows_song", p.chordCapoFollowsSong);
  // Holds the number of chords, not the level's name: the notifier's setChordSelectionLevel stores
  // 24, 50 or 200 here.
  f("chordCount", "chord_count", p.chordCount);
  f("lastSongId", "last_song_id", p.lastSongId);
  f("activeMainTab", "active_main_tab", p.activeMainTab);
  f("activeFormatTabIndex", "active_format_tab_index", p.activeFormatTabIndex);
  // Enumerations arrive as enum values, so f has to turn them into their names, and back, itself.
  f("themeMode", "theme_mode", p.themeMode);
  f("autosaveMode", "autosave_mode", p.autosaveMode);
  f("chordProDirectiveStyle", "chordpro_directive_style", p.chordProDirectiveStyle);
  f("autoSaveSeconds", "auto_save_seconds", p.autoSaveSeconds);
  // The preference key cannot be derived from the member's name: here it is "locale", and further
  // down keepAwakeDuringTheater is kept as "theater_keep_awake". Saved values are found by these
  // strings, so renaming a member must leave them alone.
  f("localeCode", "locale", p.localeCode);
  f("chordProInsertSidebarPinned", "chordpro_insert_sidebar_pinned", p.chordProInsertSidebarPinned);
  f("chordDiagramShowFrame", "chord_diagram_show_frame", p.chordDiagramShowFrame);
  f("chordTabShowRootBassDiagramColors", "chord_tab_root_bass_diagram_colors", p.chordTabShowRootBassDiagramColors);
  f("coloredChordDiagramsInSongPreviewAndPdf", "colored_chord_diagrams_song_preview_pdf", p.coloredChordDiagramsInSongPreviewAndPdf);
  f("showFingerNumbersInSongPreviewAndPdf", "show_finger_numbers_song_preview_pdf", p.showFingerNumbersInSongPreviewAndPdf);
  f("capoChartsUseWrittenShape", "capo_charts_use_written_shape", p.capoChartsUseWrittenShape);
  f("chordDiagramNameBelow", "chord_diagram_name_below", p.chordDiagramNameBelow);
  f("showVoicingSubscripts", "show_voicing_subscripts", p.showVoicingSubscripts);
  f("workflowStatusAfterTitle", "workflow_status_after_title", p.workflowStatusAfterTitle);
  f("showHashComments", "show_hash_comments_render_pdf", p.showHashComments);
  f("showInlineLineSpacing", "show_inline_line_spacing_sliders", p.showInlineLineSpacing);
  f("showMainMenu", "show_main_menu_linux_windows", p.showMainMenu);
  f("showVerseLabel", "show_verse_label", p.showVerseLabel);
  f("numberSectionLabels", "number_section_labels", p.numberSectionLabels);
  f("sourceDrivenSpacing", "source_driven_spacing", p.sourceDrivenSpacing);
  f("chordNotation", "chord_notation", p.chordNotation);
  f("formatOpenSection", "format_open_section", p.formatOpenSection);
  f("formatLockedSections", "format_locked_sections", p.formatLockedSections);
  // The presence of this key also tells loadAppPreferences that no older UI scale has to be moved,
  // so the two places must use the same string.
  f("uiScale", "ui_scale", p.uiScale);
  f("editorFontScale", "editor_font_scale", p.editorFontScale);
  f("keepAwakeDuringTheater", "theater_keep_awake", p.keepAwakeDuringTheater);
  f("lockChordsInTheater", "theater_lock_chords", p.lockChordsInTheater);
  f("theaterSingleTapGestures", "theater_single_tap_gestures", p.theaterSingleTapGestures);
  f("startSetlistEntersTheater", "start_setlist_enters_theater", p.startSetlistEntersTheater);
  f("theaterAdvanceMode", "theater_advance_mode", p.theaterAdvanceMode);
  f("useTheaterLayout", "theater_use_specific_layout", p.useTheaterLayout);
  f("theaterLayoutId", "theater_layout_id", p.theaterLayoutId);
  f("autoCheckForUpdates", "auto_check_for_updates", p.autoCheckForUpdates);
  f("metronomeVolume", "metronome_volume", p.metronomeVolume);
  f("metronomeLastBpm", "metronome_last_bpm", p.metronomeLastBpm);
  f("metronomeEnabled", "metronome_enabled", p.metronomeEnabled);
  // The six colours are optionals, and f has to handle the empty state, in which no colour of the
  // user's own is set.
  f("chordColorRootLight", "chord_color_root_light", p.chordColorRootLight);
  f("chordColorRootDark", "chord_color_root_dark", p.chordColorRootDark);
  f("chordColorBassLight", "chord_color_bass_light", p.chordColorBassLight);
  f("chordColorBassDark", "chord_color_bass_dark", p.chordColorBassDark);
  f("chordColorDotLight", "chord_color_dot_light", p.chordColorDotLight);
  f("chordColorDotDark", "chord_color_dot_dark", p.chordColorDotDark);
  f("lightThemeId", "light_theme_id", p.lightThemeId);
  f("darkThemeId", "dark_theme_id", p.darkThemeId);
  // Instrument and tuning are changed by one operation of the notifier, since a tuning is chosen
  // along with its instrument.
  f("defaultSongInstrument", "default_song_instrument", p.defaultSongInstrument);
  f("defaultSongTuningId", "default_song_tuning_id", p.defaultSongTuningId);
  f("showStickyNotesOutsideTheater", "show_sticky_notes_outside_theater", p.showStickyNotesOutsideTheater);
  f("stickyNotePinMode", "sticky_note_pin_mode", p.stickyNotePinMode);
  f("exportArchivedSongs", "export_archived_songs", p.exportArchivedSongs);
  // The sequence and both names agree with kPreferenceList in preference_list.h; a field added to
  // one needs the same entry at the same place in the other to keep them alike.
  f("loopSetlist", "loop_setlist", p.loopSetlist);
}

}  // namespace qzv::settings::detail
