// The chord screens' rules.
#include "chords/chord_screen_rules.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/instrument_presets.h"
#include "settings/app_preferences.h"

namespace qzv::chords {

// Turns window widths, stored preferences and chord data into the values the chord screens draw.
// No function here keeps state: results come from the arguments and from lookups of chord
// qualities, note names and tuning presets. Some build on others: the diagram capo passes through
// the general capo clamp, and the shown grid scale is the stored one limited to the instrument's
// range. Out-of-range preferences are corrected in the result only, not written back.
ChordLibraryLayout chordLibraryLayoutFor(double width) {
  if (width < kChordLibraryWideWidth) return {false, 0};
  // The 260 floor holds up to a width of about 867 and the 360 ceiling from 1200 on; in between,
  // 1000 gives 300.
  return {true, std::clamp(0.3 * width, 260.0, 360.0)};
}

bool chordEditorAsPage(double windowWidth) { return windowWidth < kChordEditorDialogWidth; }

ToolbarReserve toolbarReserveFor(double toolbarWidth, double toolbarHeight) {
  return {std::max(0.0, toolbarWidth), std::max(0.0, toolbarHeight - 8)};
}

bool chordColorAreaSideBySide(double width) { return width >= kChordColorAreaSideBySideWidth; }

bool chordOptionsChanged(const ChordShapeFilter& f) {
  return f.favouritesOnly || f.basicLevel || f.noBarre || f.ownShapesOnly || f.minFret != 0 || f.maxFret != 24;
}

int clampChordCapo(int capo) { return std::clamp(capo, 0, kChordCapoMax); }

int chordDiagramCapo(const settings::AppPreferences& prefs, std::optional<int> selectedSongCapo) {
  // The clamp comes after the choice, so a stored 40 and a song's 15 both end at 12, and a song's
  // -2 at 0.
  return clampChordCapo(prefs.chordCapoFollowsSong ? selectedSongCapo.value_or(0) : prefs.chordCapo);
}

ChordHeadingParts chordHeadingParts(std::string_view root, std::string_view quality,
                                    const std::optional<std::string>& bass, chordpro::ChordNotation notation) {
  ChordHeadingParts parts;
  parts.root = chordpro::notationNoteName(root, notation).value_or(std::string(root));
  std::string accidental;
  // The length check keeps a one-letter root whole. "F#" splits into "F" and "#", and the sign
  // then leads the suffix, as in "#m7".
  if (notation != chordpro::ChordNotation::german && parts.root.size() >= 2 &&
      (parts.root.back() == '#' || parts.root.back() == 'b')) {
    accidental = parts.root.back();
    parts.root.pop_back();
  }
  // An unknown quality adds no suffix, but an accidental taken off the root is still kept.
  parts.accidentalAndSuffix = accidental + std::string(chordpro::suffixOfQuality(quality).value_or(""));
  if (bass && !bass->empty()) parts.bass = "/" + chordpro::notationNoteName(*bass, notation).value_or(*bass);
  return parts;
}

std::string chordQualityFormula(std::string_view quality) {
  const chordpro::ChordQuality* q = chordpro::findChordQuality(quality);
  if (!q) return {};
  std::string out;
  for (int interval : q->intervals) {
    // An empty string means no degree has been written yet, so the separator only goes between
    // entries.
    if (!out.empty()) out += " \u00B7 ";
    switch (interval) {
      case 0: out += "R"; break;
      case 2: out += "2"; break;
      case 3: out += "m3"; break;
      case 4: out += "M3"; break;
      case 5: out += "P4"; break;
      case 6: out += "b5"; break;
      case 7: out += "P5"; break;
      case 8: out += "#5"; break;
      case 9: out += "6"; break;
      case 10: out += "m7"; break;
      case 11: out += "M7"; break;
      case 14: out += "9"; break;
      case 17: out += "11"; break;
      case 21: out += "13"; break;
      default: out += std::to_string(interval);
    }
  }
  return out;
}

std::optional<int> chordRootPitchClass(std::string_view chordName) {
  const auto parsed = chordpro::normalizeChordQuality(chordName);
  if (!parsed) return std::nullopt;
  const int pc = chordpro::pitchClassOfNoteName(parsed->root);
  // A negative pitch class marks a root that could not be read; it is turned into nullopt here.
  return pc < 0 ? std::nullopt : std::optional<int>(pc);
}

std::string selectedChordName(std::string_view root, std::string_view quality, const std::optional<std::string>& bass) {
  std::string name = chordpro::chordSuffixForQuality(root, quality);
  if (bass && !bass->empty()) name += "/" + *bass;
  return name;
}

settings::ChordSelectionLevel chordSelectionLevelOf(int chordCount) {
  if (chordCount <= 24) return settings::ChordSelectionLevel::basic;
  if (chordCount >= 200) return settings::ChordSelectionLevel::advanced;
  return settings::ChordSelectionLevel::standard;
}

ScaleRange chordGridScaleRange(ChordInstrument instrument) {
  return instrument == ChordInstrument::piano ? ScaleRange{0.6, 2.6} : ScaleRange{0.6, 1.3};
}

double clampedChordGridScale(const settings::AppPreferences& prefs, ChordInstrument instrument) {
  const double stored = chordGridScaleForInstrument(prefs, chordpro::chordInstrumentName(instrument));
  const ScaleRange range = chordGridScaleRange(instrument);
  return std::clamp(stored, range.min, range.max);
}

std::string shownTuningId(ChordInstrument instrument, std::string_view selectedTuningId) {
  const auto presets = tuningPresetsFor(instrument);
  for (const auto& t : presets) {
    if (t.id == selectedTuningId) return t.id;
  }
  // front() needs a non-empty list, so an instrument must offer at least one preset, with its
  // default first.
  return presets.front().id;
}

int diagramFretRows(const ChordVoicing& voicing) {
  int highest = 0;
  for (int f : voicing.frets) highest = std::max(highest, f);
  // Open and muted strings cannot raise the maximum, which starts at 0. A highest fret of 3 gives
  // 4 rows, and 7 gives 5.
  return std::clamp(highest, 4, 5);
}

bool isEasyVoicing(const ChordVoicing& voicing) {
  int top = 0, bottom = 0;
  bool any = false;
  for (int f : voicing.frets) {
    // Open and muted strings take no part in the span; with nothing fretted, `any` stays false and
    // the shape is not easy.
    if (f <= 0) continue;
    top = any ? std::max(top, f) : f;
    bottom = any ? std::min(bottom, f) : f;
    any = true;
  }
  // Frets count from baseFret, so fret 3 at base 6 is absolute fret 8 and fails. The span needs no
  // shift, since the base cancels out.
  return any && top + voicing.baseFret - 1 <= 7 && top - bottom <= 4;
}

std::vector<std::string> sidebarChordLabels(const std::vector<std::string>& chords) {
  std::map<std::string, int> counts;
  std::vector<std::string> labels;
  labels.reserve(chords.size());
  for (const auto& chord : chords) {
    // A name not yet in the map starts at 0, so its first increment gives 1 and the plain label.
    const int k = ++counts[chord];
    labels.push_back(k == 1 ? chord : chord + " (" + std::to_string(k) + ")");
  }
  return labels;
}

double sidebarEmptyDiagramSide(double size) { return std::clamp(80 * size, 40.0, 160.0); }
double sidebarEmptyLabelSize(double size) { return std::clamp(12 * size, 8.0, 18.0); }

bool chordPickersSideBySide(double width, const std::string& instrumentLabel,
                            const std::optional<std::string>& tuningLabel,
                            const std::function<bool(const std::string& text, double width)>& fitsTwoLines) {
  // An unbounded width returns before the callback is asked, so it is only called with finite
  // widths.
  if (!std::isfinite(width)) return true;
  // With two pickers, 6 comes off before halving: 300 leaves 147 for each.
  const double each = tuningLabel ? (width - 6) / 2 : width;
  const double instrumentWidth = std::min(each, kChordPickerMaxInstrumentWidth);
  if (!fitsTwoLines(instrumentLabel, instrumentWidth - 28)) return false;
  return !tuningLabel || fitsTwoLines(*tuningLabel, each - 28);
}

}  // namespace qzv::chords
