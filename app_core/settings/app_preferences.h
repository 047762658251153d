// The in-memory record of the everyday preferences, read by most screens.
//
// One immutable value held by the preferences notifier (preferences_notifier.h) and replaced as a
// whole on every change. The member initialisers are the built-in initial record that the
// notifier holds until the start-up load. The JSON form lives in app_preferences_json.h and the
// field list in preference_list.h, so that including this header stays cheap; code that needs only
// the limits, the UI scale's steps or the chord colours includes preference_limits.h, which an
// edit of the record does not touch.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/preference_enums.h"
#include "settings/preference_limits.h"

namespace qzv::settings {

struct AppPreferences {
  double sidebarWidth = 260;
  double sidebarDividerFraction = 0.6;
  bool setlistPickerVisible = true;
  double setlistSplitFraction = 0.5;
  // Instrument name to the scale of its chord grid (1.0 = normal size).
  std::map<std::string, double> chordGridScalesByInstrument;
  int chordCapo = 0;
  bool chordCapoFollowsSong = true;
  int chordCount = 50;
  std::optional<std::string> lastSongId;
  std::optional<std::string> activeMainTab;
  int activeFormatTabIndex = 0;
  ThemeMode themeMode = ThemeMode::system;
  AutosaveMode autosaveMode = AutosaveMode::debounced;
  ChordProDirectiveStyle chordProDirectiveStyle = ChordProDirectiveStyle::short_;
  int autoSaveSeconds = 2;
  // None follows the system languages.
  std::optional<std::string> localeCode;
  bool chordProInsertSidebarPinned = false;
  bool chordDiagramShowFrame = true;
  bool chordTabShowRootBassDiagramColors = true;
  bool coloredChordDiagramsInSongPreviewAndPdf = false;
  bool showFingerNumbersInSongPreviewAndPdf = false;
  bool capoChartsUseWrittenShape = false;
  bool chordDiagramNameBelow = false;
  bool showVoicingSubscripts = true;
  bool workflowStatusAfterTitle = false;
  bool showHashComments = false;
  bool showInlineLineSpacing = false;
  bool showMainMenu = true;
  bool showVerseLabel = false;
  bool numberSectionLabels = false;
  bool sourceDrivenSpacing = true;
  ChordNotation chordNotation = ChordNotation::western;
  std::optional<std::string> formatOpenSection;
  // A set kept in the order its members were added.
  std::vector<std::string> formatLockedSections;
  double uiScale = 1.0;
  double editorFontScale = 1.0;
  bool keepAwakeDuringTheater = true;
  bool lockChordsInTheater = false;
  bool theaterSingleTapGestures = false;
  bool startSetlistEntersTheater = false;
  TheaterAdvanceMode theaterAdvanceMode = TheaterAdvanceMode::autoscroll;
  bool useTheaterLayout = false;
  std::optional<std::string> theaterLayoutId;
  bool autoCheckForUpdates = true;
  double metronomeVolume = 0.8;
  int metronomeLastBpm = 120;
  bool metronomeEnabled = false;
  // None uses the theme's own colour.
  std::optional<ArgbColor> chordColorRootLight;
  std::optional<ArgbColor> chordColorRootDark;
  std::optional<ArgbColor> chordColorBassLight;
  std::optional<ArgbColor> chordColorBassDark;
  std::optional<ArgbColor> chordColorDotLight;
  std::optional<ArgbColor> chordColorDotDark;
  std::string lightThemeId = "tamberloLight";
  std::string darkThemeId = "tamberloDark";
  std::string defaultSongInstrument = "guitar";
  std::string defaultSongTuningId = "guitar_standard";
  bool showStickyNotesOutsideTheater = false;
  StickyNotePinMode stickyNotePinMode = StickyNotePinMode::screen;
  bool exportArchivedSongs = false;
  bool loopSetlist = true;

  bool operator==(const AppPreferences&) const = default;

  // A copy changed by `edit`: `prefs.copyWith([](AppPreferences& p) { p.localeCode.reset(); })`.
  // Any field can be set or cleared; the rest keep their values.
  template <class F>
  AppPreferences copyWith(F&& edit) const {
    AppPreferences next = *this;
    std::forward<F>(edit)(next);
    return next;
  }

  // Clears the six chord colours together.
  void clearChordColors();
};

// The record with every value brought within its limits (the clamps of the load).
AppPreferences clampedPreferences(AppPreferences prefs);

// Copies the record's six chord colours into the overrides.
void applyChordColorOverrides(const AppPreferences& prefs);

}  // namespace qzv::settings
