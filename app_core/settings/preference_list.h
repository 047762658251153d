// The preferences record's one declarative list: for each field in the record's order, its JSON
// member, its preference key, and its rules (the limits a read keeps it within, whether its
// setter skips an unchanged value, and whether it follows the account). The field's type is the
// member's; its default is the member's initialiser in `AppPreferences`.
//
// Everything else follows from this list: the load from the store and the whole-record write
// (app_preferences_store), the JSON form (app_preferences_json), the limits of every read
// (`clampedPreferences`) and of the generic setter, the field watches of the notifier and the
// registry of the keys that follow the account (enrolled_preferences). Internal to the settings
// folder: the rest of the program names a field by its member (`&AppPreferences::chordNotation`).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "settings/app_preferences.h"

namespace qzv::settings::detail {

// The limits a number is kept within; a value that is not a number gives the field's default.
struct Range {
  double lo, hi;
};

struct FieldRules {
  // The place among the keys that follow the account (1 to 15, their order of definition); 0
  // keeps the key on this device.
  int enrolled = 0;
  // The setter writes nothing when the value equals the current one.
  bool guarded = false;
  std::optional<Range> range;
  // The field changes only through a named operation of the notifier (a rule of its own: a
  // threshold, a second field that changes with it, a side effect); the generic setter refuses it.
  bool ownSetter = false;
};

template <class T>
struct PreferenceField {
  using Type = T;
  const char* name;  // the JSON member
  const char* key;   // the preference key
  T AppPreferences::*member;
  FieldRules rules = {};
};
template <class T>
PreferenceField(const char*, const char*, T AppPreferences::*, FieldRules = {}) -> PreferenceField<T>;

namespace list {
using P = AppPreferences;

inline constexpr auto kPreferenceList = std::tuple{
    PreferenceField{"sidebarWidth", "sidebar_width", &P::sidebarWidth, {.range = Range{kSidebarWidthMin, kSidebarWidthMax}, .ownSetter = true}},
    PreferenceField{"sidebarDividerFraction", "sidebar_divider_fraction", &P::sidebarDividerFraction, {.range = Range{kSidebarDividerMin, kSidebarDividerMax}}},
    PreferenceField{"setlistPickerVisible", "setlist_picker_visible", &P::setlistPickerVisible},
    PreferenceField{"setlistSplitFraction", "setlist_split_fraction", &P::setlistSplitFraction, {.range = Range{kSetlistSplitMin, kSetlistSplitMax}, .ownSetter = true}},
    PreferenceField{"chordGridScalesByInstrument", "chord_grid_scales_by_instrument_json", &P::chordGridScalesByInstrument, {.ownSetter = true}},
    PreferenceField{"chordCapo", "chord_capo", &P::chordCapo, {.ownSetter = true}},
    PreferenceField{"chordCapoFollowsSong", "chord_capo_follows_song", &P::chordCapoFollowsSong, {.ownSetter = true}},
    PreferenceField{"chordCount", "chord_count", &P::chordCount},
    PreferenceField{"lastSongId", "last_song_id", &P::lastSongId},
    PreferenceField{"activeMainTab", "active_main_tab", &P::activeMainTab},
    PreferenceField{"activeFormatTabIndex", "active_format_tab_index", &P::activeFormatTabIndex},
    PreferenceField{"themeMode", "theme_mode", &P::themeMode},
    PreferenceField{"autosaveMode", "autosave_mode", &P::autosaveMode},
    PreferenceField{"chordProDirectiveStyle", "chordpro_directive_style", &P::chordProDirectiveStyle, {.enrolled = 4}},
    PreferenceField{"autoSaveSeconds", "auto_save_seconds", &P::autoSaveSeconds},
    PreferenceField{"localeCode", "locale", &P::localeCode},
    PreferenceField{"chordProInsertSidebarPinned", "chordpro_insert_sidebar_pinned", &P::chordProInsertSidebarPinned},
    PreferenceField{"chordDiagramShowFrame", "chord_diagram_show_frame", &P::chordDiagramShowFrame, {.enrolled = 7}},
    PreferenceField{"chordTabShowRootBassDiagramColors", "chord_tab_root_bass_diagram_colors", &P::chordTabShowRootBassDiagramColors, {.enrolled = 8}},
    PreferenceField{"coloredChordDiagramsInSongPreviewAndPdf", "colored_chord_diagrams_song_preview_pdf", &P::coloredChordDiagramsInSongPreviewAndPdf, {.enrolled = 5}},
    PreferenceField{"showFingerNumbersInSongPreviewAndPdf", "show_finger_numbers_song_preview_pdf", &P::showFingerNumbersInSongPreviewAndPdf, {.enrolled = 6}},
    PreferenceField{"capoChartsUseWrittenShape", "capo_charts_use_written_shape", &P::capoChartsUseWrittenShape, {.enrolled = 9}},
    PreferenceField{"chordDiagramNameBelow", "chord_diagram_name_below", &P::chordDiagramNameBelow, {.enrolled = 1}},
    PreferenceField{"showVoicingSubscripts", "show_voicing_subscripts", &P::showVoicingSubscripts, {.enrolled = 2}},
    PreferenceField{"workflowStatusAfterTitle", "workflow_status_after_title", &P::workflowStatusAfterTitle},
    PreferenceField{"showHashComments", "show_hash_comments_render_pdf", &P::showHashComments, {.enrolled = 10}},
    PreferenceField{"showInlineLineSpacing", "show_inline_line_spacing_sliders", &P::showInlineLineSpacing, {.enrolled = 11, .guarded = true}},
    PreferenceField{"showMainMenu", "show_main_menu_linux_windows", &P::showMainMenu, {.guarded = true}},
    PreferenceField{"showVerseLabel", "show_verse_label", &P::showVerseLabel, {.enrolled = 12, .guarded = true}},
    PreferenceField{"numberSectionLabels", "number_section_labels", &P::numberSectionLabels, {.enrolled = 13, .guarded = true}},
    PreferenceField{"sourceDrivenSpacing", "source_driven_spacing", &P::sourceDrivenSpacing, {.enrolled = 14, .guarded = true}},
    PreferenceField{"chordNotation", "chord_notation", &P::chordNotation, {.enrolled = 3, .guarded = true}},
    PreferenceField{"formatOpenSection", "format_open_section", &P::formatOpenSection, {.ownSetter = true}},
    PreferenceField{"formatLockedSections", "format_locked_sections", &P::formatLockedSections, {.ownSetter = true}},
    PreferenceField{"uiScale", "ui_scale", &P::uiScale, {.ownSetter = true}},
    PreferenceField{"editorFontScale", "editor_font_scale", &P::editorFontScale, {.range = Range{kEditorFontScaleMin, kEditorFontScaleMax}}},
    PreferenceField{"keepAwakeDuringTheater", "theater_keep_awake", &P::keepAwakeDuringTheater},
    PreferenceField{"lockChordsInTheater", "theater_lock_chords", &P::lockChordsInTheater, {.guarded = true}},
    PreferenceField{"theaterSingleTapGestures", "theater_single_tap_gestures", &P::theaterSingleTapGestures, {.guarded = true}},
    PreferenceField{"startSetlistEntersTheater", "start_setlist_enters_theater", &P::startSetlistEntersTheater, {.guarded = true}},
    PreferenceField{"theaterAdvanceMode", "theater_advance_mode", &P::theaterAdvanceMode},
    PreferenceField{"useTheaterLayout", "theater_use_specific_layout", &P::useTheaterLayout},
    PreferenceField{"theaterLayoutId", "theater_layout_id", &P::theaterLayoutId},
    PreferenceField{"autoCheckForUpdates", "auto_check_for_updates", &P::autoCheckForUpdates},
    PreferenceField{"metronomeVolume", "metronome_volume", &P::metronomeVolume, {.range = Range{0.0, 1.0}}},
    PreferenceField{"metronomeLastBpm", "metronome_last_bpm", &P::metronomeLastBpm, {.range = Range{kMetronomeBpmMin, kMetronomeBpmMax}}},
    PreferenceField{"metronomeEnabled", "metronome_enabled", &P::metronomeEnabled},
    PreferenceField{"chordColorRootLight", "chord_color_root_light", &P::chordColorRootLight, {.ownSetter = true}},
    PreferenceField{"chordColorRootDark", "chord_color_root_dark", &P::chordColorRootDark, {.ownSetter = true}},
    PreferenceField{"chordColorBassLight", "chord_color_bass_light", &P::chordColorBassLight, {.ownSetter = true}},
    PreferenceField{"chordColorBassDark", "chord_color_bass_dark", &P::chordColorBassDark, {.ownSetter = true}},
    PreferenceField{"chordColorDotLight", "chord_color_dot_light", &P::chordColorDotLight, {.ownSetter = true}},
    PreferenceField{"chordColorDotDark", "chord_color_dot_dark", &P::chordColorDotDark, {.ownSetter = true}},
    PreferenceField{"lightThemeId", "light_theme_id", &P::lightThemeId},
    PreferenceField{"darkThemeId", "dark_theme_id", &P::darkThemeId},
    PreferenceField{"defaultSongInstrument", "default_song_instrument", &P::defaultSongInstrument, {.ownSetter = true}},
    PreferenceField{"defaultSongTuningId", "default_song_tuning_id", &P::defaultSongTuningId, {.ownSetter = true}},
    PreferenceField{"showStickyNotesOutsideTheater", "show_sticky_notes_outside_theater", &P::showStickyNotesOutsideTheater, {.guarded = true}},
    PreferenceField{"stickyNotePinMode", "sticky_note_pin_mode", &P::stickyNotePinMode, {.guarded = true}},
    PreferenceField{"exportArchivedSongs", "export_archived_songs", &P::exportArchivedSongs, {.guarded = true}},
    PreferenceField{"loopSetlist", "loop_setlist", &P::loopSetlist, {.enrolled = 15, .guarded = true}},
};
}  // namespace list

using list::kPreferenceList;
inline constexpr std::size_t kPreferenceCount = std::tuple_size_v<std::remove_const_t<decltype(kPreferenceList)>>;

// Calls f(field) for every field of the list, in the record's order.
template <class F>
constexpr void forEachPreferenceField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, kPreferenceList);
}

// Calls f(field, index) for every field of the list, with its place in the record's order.
template <class F>
constexpr void forEachIndexedPreferenceField(F&& f) {
  std::size_t index = 0;
  forEachPreferenceField([&](const auto& field) { f(field, index++); });
}

// The field of `Member`, found while compiling: `fieldOf<&AppPreferences::chordCapo>().key`.
template <auto Member, std::size_t I = 0>
constexpr const auto& fieldOf() {
  static_assert(I < kPreferenceCount, "the member is not a field of the preference list");
  constexpr const auto& field = std::get<I>(kPreferenceList);
  if constexpr (std::is_same_v<std::remove_cv_t<decltype(field.member)>, decltype(Member)>) {
    if constexpr (field.member == Member) {
      return field;
    } else {
      return fieldOf<Member, I + 1>();
    }
  } else {
    return fieldOf<Member, I + 1>();
  }
}

// `value` within the field's limits, as every read keeps it: a range clamps a number, and a
// floating value that is not a number gives `fallback` (the field's default).
template <class T>
T withinLimits(const PreferenceField<T>& field, T value, const T& fallback) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    if (!field.rules.range) return value;
    const auto [lo, hi] = *field.rules.range;
    if constexpr (std::is_floating_point_v<T>) {
      return std::isnan(value) ? fallback : std::clamp(value, static_cast<T>(lo), static_cast<T>(hi));
    } else {
      return std::clamp(value, static_cast<T>(lo), static_cast<T>(hi));
    }
  } else {
    return value;
  }
}

// Calls f(field) for the field of `member`; false when the list has no such field.
template <class T, class F>
bool withPreferenceField(T AppPreferences::*member, F&& f) {
  bool found = false;
  forEachPreferenceField([&](const auto& field) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(field)>::Type, T>) {
      if (!found && field.member == member) {
        found = true;
        f(field);
      }
    }
  });
  return found;
}

}  // namespace qzv::settings::detail
