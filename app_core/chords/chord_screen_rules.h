// The chord screens' layout and display rules as data: the chord library screen's wide and narrow
// forms, the editor's page form, when the reset of the shape filter shows, the capo the diagrams
// use, the chord heading's parts, an interval formula, the options of the chords tab panel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chordpro/music/notes.h"
#include "chords/chord_records.h"
#include "chords/chord_shape_filter.h"
#include "settings/preference_enums.h"

namespace qzv::settings {
struct AppPreferences;
}

namespace qzv::chords {

// The chord library screen: wide (grid and side panel side by side) from 580 px on, the side
// panel 30 % of the width within 260..360.
struct ChordLibraryLayout {
  bool wide = true;
  double sidePanelWidth = 0;  // 0 in the narrow form
  bool operator==(const ChordLibraryLayout&) const = default;
};
inline constexpr double kChordLibraryWideWidth = 580;
ChordLibraryLayout chordLibraryLayoutFor(double width);

// The chord diagram editor fills the window as a page below 600 px, else it is a dialog.
inline constexpr double kChordEditorDialogWidth = 600;
bool chordEditorAsPage(double windowWidth);

// The header's reserve for the floating toolbar: a box as wide as the toolbar and 8 px less tall
// (never negative).
struct ToolbarReserve {
  double width = 0;
  double height = 0;
  bool operator==(const ToolbarReserve&) const = default;
};
ToolbarReserve toolbarReserveFor(double toolbarWidth, double toolbarHeight);

// The chord diagram settings' colour area: the preview beside the colour table from 466 px on,
// under it below.
inline constexpr double kChordColorAreaSideBySideWidth = 466;
bool chordColorAreaSideBySide(double width);

// Whether the reset of the shape filter shows: any switch on or a range other than 0..24.
bool chordOptionsChanged(const ChordShapeFilter& filter);

// Capos the chord screens show and write lie in 0..12; a song (synced from elsewhere) may carry
// more, which is shown and written as 12.
inline constexpr int kChordCapoMax = 12;
int clampChordCapo(int capo);
// The capo chord diagrams use: the stored one, or the selected song's while it follows the song
// (0 without a song).
int chordDiagramCapo(const settings::AppPreferences& prefs, std::optional<int> selectedSongCapo);

// The chord heading: the root in large type, the accidental and suffix smaller beside it, the
// slash bass after them. In German notation nothing is split off the root.
struct ChordHeadingParts {
  std::string root;
  std::string accidentalAndSuffix;
  std::string bass;  // "/" and the bass, or empty
  bool operator==(const ChordHeadingParts&) const = default;
};
ChordHeadingParts chordHeadingParts(std::string_view root, std::string_view quality,
                                    const std::optional<std::string>& bass, chordpro::ChordNotation notation);

// The quality's intervals as degree names joined by " · " (major: "R · M3 · P5"); empty for an
// unknown quality.
std::string chordQualityFormula(std::string_view quality);

// The pitch class of a chord name's root, or none when the name has no readable root.
std::optional<int> chordRootPitchClass(std::string_view chordName);

// The chord name of root and quality, then "/" and the bass when there is one.
std::string selectedChordName(std::string_view root, std::string_view quality, const std::optional<std::string>& bass);

// The selection level a stored chord count reads as: basic up to 24, advanced from 200.
settings::ChordSelectionLevel chordSelectionLevelOf(int chordCount);

// The diagram size slider's range: 0.6..2.6 for the piano, 0.6..1.3 for fretted instruments.
struct ScaleRange {
  double min = 0.6;
  double max = 1.3;
};
ScaleRange chordGridScaleRange(ChordInstrument instrument);
// The instrument's stored grid scale (1.0 when none) within its range.
double clampedChordGridScale(const settings::AppPreferences& prefs, ChordInstrument instrument);

// The tuning the tuning menu shows: the selection's when the instrument offers it, else the
// instrument's default.
std::string shownTuningId(ChordInstrument instrument, std::string_view selectedTuningId);

// Fret rows a diagram of the shape shows: its highest fret, at least 4 and at most 5.
int diagramFretRows(const ChordVoicing& voicing);

// Whether a fretted shape is easy: its highest fret within 7 (absolute) and a span of at most 4.
bool isEasyVoicing(const ChordVoicing& voicing);

// One diagram of the format sidebar's chord grid: a chord occurrence standing for every occurrence
// of its name with the same assigned fingering, and that fingering (none: the chord's default).
struct SidebarChordEntry {
  std::string chord;
  int occurrence = 0;
  std::optional<std::string> fingeringId;
  bool operator==(const SidebarChordEntry&) const = default;
};

// The labels of the format sidebar's chord diagrams: a name's first entry is the plain name, its
// k-th (k >= 2) the name, " (", k and ")".
std::vector<std::string> sidebarChordLabels(const std::vector<std::string>& chords);
// The box a sidebar diagram shows when the chord has no voicing: its side clamp(80 × size, 40, 160)
// and its label's size clamp(12 × size, 8, 18).
double sidebarEmptyDiagramSide(double size);
double sidebarEmptyLabelSize(double size);

// Whether the sidebar's instrument and tuning pickers stand side by side at the width (unbounded:
// always): the instrument's label fits in 2 lines at min(e, 88) - 28 and the tuning's (when there
// is a tuning picker) at e - 28, with e the width, or half of it less 3 beside a tuning picker.
// `fitsTwoLines` answers for a text and a width.
inline constexpr double kChordPickerMaxInstrumentWidth = 88;
bool chordPickersSideBySide(double width, const std::string& instrumentLabel,
                            const std::optional<std::string>& tuningLabel,
                            const std::function<bool(const std::string& text, double width)>& fitsTwoLines);

}  // namespace qzv::chords
