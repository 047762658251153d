// The chord screens' rules as data, and the tunings and their names as the screens offer them.
#include "chords/chord_screen_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "chords/custom_tunings_notifier.h"
#include "chords/instrument_presets.h"
#include "l10n/app_localizations.h"
#include "settings/app_preferences.h"

namespace qzv::chords {
namespace {

// Checks the screen rules and the tuning helpers with fixed inputs, many of them at the edges
// where a result changes. Most tests need no more than a preferences struct or an English text
// catalog. The preset test also fills the shared registry of custom tunings and has to empty it
// again, because the preset lists include what is registered. The picker test passes its own
// measuring function and records the widths it is asked for.
TEST(ChordScreenRules, LibraryAndEditorLayoutWidths) {
  EXPECT_EQ(chordLibraryLayoutFor(579), (ChordLibraryLayout{false, 0}));
  EXPECT_EQ(chordLibraryLayoutFor(580), (ChordLibraryLayout{true, 260}));
  // 30 % of 600 is only 180, so the lower limit of 260 still decides; at 1000 the share itself,
  // 300, is used.
  EXPECT_EQ(chordLibraryLayoutFor(600), (ChordLibraryLayout{true, 260}));
  EXPECT_EQ(chordLibraryLayoutFor(1000), (ChordLibraryLayout{true, 300}));
  EXPECT_EQ(chordLibraryLayoutFor(2000), (ChordLibraryLayout{true, 360}));
  EXPECT_TRUE(chordEditorAsPage(599));
  EXPECT_FALSE(chordEditorAsPage(600));
  EXPECT_EQ(toolbarReserveFor(120, 40), (ToolbarReserve{120, 32}));
  EXPECT_TRUE(chordColorAreaSideBySide(466));
  EXPECT_FALSE(chordColorAreaSideBySide(465));
  // 5 - 8 is below zero, so the height stops at 0 while the width stays untouched.
  EXPECT_EQ(toolbarReserveFor(120, 5), (ToolbarReserve{120, 0}));
}

TEST(ChordScreenRules, ResetShowsForAnyChangedOption) {
  // A default-constructed filter is the unchanged state, so the defaults in the struct and the
  // values compared in the rule must agree.
  EXPECT_FALSE(chordOptionsChanged({}));
  EXPECT_TRUE(chordOptionsChanged(ChordShapeFilter{}.copyWith({.noBarre = true})));
  EXPECT_TRUE(chordOptionsChanged(ChordShapeFilter{}.copyWith({.minFret = 2})));
  // Narrowing either end of the range counts on its own, even with the switches all off.
  EXPECT_TRUE(chordOptionsChanged(ChordShapeFilter{}.copyWith({.maxFret = 22})));
}

// A song synced from elsewhere may carry a capo above 12: shown and written as 12.
TEST(ChordScreenRules, DiagramCapoFollowsTheSongWithinTwelve) {
  settings::AppPreferences prefs;
  prefs.chordCapoFollowsSong = true;
  prefs.chordCapo = 5;
  // While following the song, a missing song means 0; the stored 5 is not a fallback.
  EXPECT_EQ(chordDiagramCapo(prefs, std::nullopt), 0);
  EXPECT_EQ(chordDiagramCapo(prefs, 3), 3);
  EXPECT_EQ(chordDiagramCapo(prefs, 15), 12);
  EXPECT_EQ(chordDiagramCapo(prefs, -2), 0);
  prefs.chordCapoFollowsSong = false;
  // With following off, the song's 3 is ignored and the stored capo is used.
  EXPECT_EQ(chordDiagramCapo(prefs, 3), 5);
  // The stored capo goes through the same limit as a song's, so 40 comes out as 12.
  prefs.chordCapo = 40;
  EXPECT_EQ(chordDiagramCapo(prefs, 3), 12);
}

TEST(ChordScreenRules, HeadingAndFormula) {
  using chordpro::ChordNotation;
  // The accidental leaves the large root and is put before the quality's suffix: "#" and "m7"
  // become "#m7".
  EXPECT_EQ(chordHeadingParts("F#", "min7", std::nullopt, ChordNotation::western), (ChordHeadingParts{"F", "#m7", ""}));
  EXPECT_EQ(chordHeadingParts("Bb", "major", std::nullopt, ChordNotation::western), (ChordHeadingParts{"B", "b", ""}));
  // German notation names this note "B", which is a whole note name and not a letter with a flat
  // sign, so the suffix stays empty.
  EXPECT_EQ(chordHeadingParts("Bb", "major", std::nullopt, ChordNotation::german), (ChordHeadingParts{"B", "", ""}));
  EXPECT_EQ(chordHeadingParts("C", "major", std::nullopt, ChordNotation::western), (ChordHeadingParts{"C", "", ""}));
  EXPECT_EQ(chordHeadingParts("D", "7sus4", "G", ChordNotation::western), (ChordHeadingParts{"D", "7sus4", "/G"}));
  // An unknown quality still yields a heading with the root alone, whereas the formula of an
  // unknown quality is empty.
  EXPECT_EQ(chordHeadingParts("D", "unknown", std::nullopt, ChordNotation::western), (ChordHeadingParts{"D", "", ""}));
  EXPECT_EQ(chordQualityFormula("major"), "R \u00B7 M3 \u00B7 P5");
  EXPECT_EQ(chordQualityFormula("minor"), "R \u00B7 m3 \u00B7 P5");
  EXPECT_EQ(chordQualityFormula("7b9"), "R \u00B7 M3 \u00B7 P5 \u00B7 m7 \u00B7 13");
  EXPECT_EQ(chordQualityFormula("unknown"), "");
  // The suffix comes between root and bass: "A", "m7", then "/G".
  EXPECT_EQ(selectedChordName("A", "min7", "G"), "Am7/G");
  EXPECT_EQ(selectedChordName("C", "major", std::nullopt), "C");
}

TEST(ChordScreenRules, PanelOptions) {
  // 24 and 200 are the last basic and the first advanced count; 100 stands for the range between
  // them.
  EXPECT_EQ(chordSelectionLevelOf(24), settings::ChordSelectionLevel::basic);
  EXPECT_EQ(chordSelectionLevelOf(100), settings::ChordSelectionLevel::standard);
  EXPECT_EQ(chordSelectionLevelOf(200), settings::ChordSelectionLevel::advanced);
  settings::AppPreferences prefs;
  // The same stored 2.0 is kept for the piano, whose range reaches 2.6, and cut to 1.3 for the
  // guitar. The banjo has no entry and falls back to 1.0.
  prefs.chordGridScalesByInstrument = {{"piano", 2.0}, {"guitar", 2.0}};
  EXPECT_DOUBLE_EQ(clampedChordGridScale(prefs, ChordInstrument::piano), 2.0);
  EXPECT_DOUBLE_EQ(clampedChordGridScale(prefs, ChordInstrument::guitar), 1.3);
  EXPECT_DOUBLE_EQ(clampedChordGridScale(prefs, ChordInstrument::banjo), 1.0);
  // A tuning of another instrument shows the instrument's default without changing the selection.
  EXPECT_EQ(shownTuningId(ChordInstrument::banjo, "guitar_dadgad"), "banjo_open_g");
  EXPECT_EQ(shownTuningId(ChordInstrument::guitar, "guitar_dadgad"), "guitar_dadgad");
}

TEST(ChordScreenRules, FretRowsAndEasyShapes) {
  auto shape = [](std::vector<int> frets, int baseFret) {
    ChordVoicing v;
    v.frets = std::move(frets);
    v.baseFret = baseFret;
    return v;
  };
  // The highest fret is 3, so the minimum of 4 rows applies; the 7 in the next shape is cut to 5
  // rows.
  EXPECT_EQ(diagramFretRows(shape({0, 3, 2, 0, 1, 0}, 1)), 4);
  EXPECT_EQ(diagramFretRows(shape({0, 7, 2, 0, 1, 0}, 1)), 5);
  // The span counts fretted strings only: 5 - 1 = 4 is just allowed, and 6 - 1 = 5 in the next
  // shape is too wide.
  EXPECT_TRUE(isEasyVoicing(shape({-1, 1, 5, 0}, 1)));
  EXPECT_FALSE(isEasyVoicing(shape({-1, 1, 6, 0}, 1)));
  // The span is only 1, but the highest fret is 3 + 6 - 1 = 8 in absolute terms, above the limit
  // of 7.
  EXPECT_FALSE(isEasyVoicing(shape({-1, 3, 2, 0}, 6)));
  // A shape with only open and muted strings has no fretted note and does not count as easy.
  EXPECT_FALSE(isEasyVoicing(shape({-1, 0, 0, 0}, 1)));
}

TEST(InstrumentPresets, TuningsOfAnInstrument) {
  EXPECT_EQ(tuningPresetsFor(ChordInstrument::guitar).size(), 15u);
  EXPECT_EQ(tuningPresetsFor(ChordInstrument::mandolin).size(), 3u);
  // Without the user's tunings every call shares the one built-in list.
  EXPECT_EQ(tuningPresetsFor(ChordInstrument::guitar).data(), tuningPresetsFor(ChordInstrument::guitar).data());
  EXPECT_EQ(defaultTuningFor(ChordInstrument::banjo).id, "banjo_open_g");
  // Two tunings are for the guitar and one is for the ukulele, so the checks below can tell
  // whether each reaches its own instrument only.
  chordpro::setCustomTuningsRegistry({{"custom_a", "Mine", ChordInstrument::guitar, {2, 9, 2, 7, 9, 2}, 0, {}},
                                      {"custom_b", "Mine too", ChordInstrument::guitar, {0, 7, 0, 7, 0, 4}, 0, {}},
                                      {"custom_c", "Uke", ChordInstrument::ukulele, {7, 0, 4, 9}, 0, {}}});
  EXPECT_EQ(tuningPresetsFor(ChordInstrument::guitar).size(), 17u);
  // The 15 built-in tunings keep indexes 0 to 14 and the custom ones follow them.
  EXPECT_EQ(tuningPresetsFor(ChordInstrument::guitar)[15].id, "custom_a");
  EXPECT_EQ(tuningPresetsFor(ChordInstrument::mandolin).size(), 3u);
  // The mandolin has no custom tuning, so its calls still share one list even while the registry
  // is filled.
  EXPECT_EQ(tuningPresetsFor(ChordInstrument::mandolin).data(), tuningPresetsFor(ChordInstrument::mandolin).data());
  EXPECT_EQ(tuningPresetsFor(ChordInstrument::piano).size(), 1u);
  // The registry outlives this test; left filled, it would change the preset lists seen by tests
  // that run later in the same process.
  chordpro::setCustomTuningsRegistry({});

  // Tuning notes are pitch classes counted from C = 0: 2 is D, 9 is A and 7 is G.
  EXPECT_EQ(tuningNotesName({2, 9, 2, 7, 9, 2}), "DADGAD");
  EXPECT_EQ(customTuningInitialState(ChordInstrument::banjo, std::nullopt), (CustomTuningStart{"", {7, 2, 7, 11, 2}}));
  EXPECT_EQ(customTuningInitialState(ChordInstrument::ukulele, std::nullopt).notes, (std::vector<int>{7, 0, 4, 9}));
  // Four notes for a six-string instrument: the editor's start keeps them in order and fills the
  // two missing strings with 0.
  const TuningPreset four{"custom_x", "Four", ChordInstrument::guitar, {4, 9, 2, 7}, 0, {}};
  EXPECT_EQ(customTuningInitialState(ChordInstrument::guitar, four), (CustomTuningStart{"Four", {4, 9, 2, 7, 0, 0}}));
}

TEST(InstrumentPresets, TuningLabelsTranslatePiecesAndKeepTheRest) {
  const auto catalog = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  const std::pair<const char*, const char*> cases[] = {
      {"Whole Step Down / D Standard (DGCFAD)", "Whole Step Down / D Standard (DGCFAD)"},
      {"Open G / Bluegrass (gDGBD)", "Open G / Bluegrass (gDGBD)"},
      {"A (B) (C)", "A (B) (C)"},
      {"", ""},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(formatTuningLabel(*catalog, label), expected);
  EXPECT_EQ(localizeTuningName(*catalog, "Drop C#"), "Drop C#");
  // A name that is not recognised gives nullopt, not the input text, so a caller can tell the two
  // apart.
  EXPECT_EQ(localizeTuningName(*catalog, "Drop H"), std::nullopt);
  // Matching is exact: a trailing space here, and a lower-case first letter further down, are
  // enough to miss.
  EXPECT_EQ(localizeTuningName(*catalog, "Standard "), std::nullopt);
  // The bass picker: the empty entry says so; a note is spelled in the chord notation.
  EXPECT_EQ(bassChoiceLabel(*catalog, "", chordpro::ChordNotation::german), "No bass");
  EXPECT_EQ(bassChoiceLabel(*catalog, "Bb", chordpro::ChordNotation::german), "B");
  EXPECT_EQ(bassChoiceLabel(*catalog, "Bb", chordpro::ChordNotation::western), "Bb");
  EXPECT_EQ(localizeTuningName(*catalog, "standard"), std::nullopt);
  EXPECT_EQ(localizeTuningName(*catalog, "12-Course G"), "12-Course G");
  EXPECT_EQ(localizeTuningName(*catalog, "course 10 octave"), "course 10 octave");
  EXPECT_EQ(localizeTuningName(*catalog, "DADGAD"), std::nullopt);
  EXPECT_EQ(localizeTuningName(*catalog, "Double Drop D"), "Double Drop D");
  EXPECT_EQ(localizeTuningName(*catalog, "Mala 3-string"), "Mala 3-string");
  // The string count may not be arbitrarily long: 12 is accepted above, these eleven digits are
  // not.
  EXPECT_EQ(localizeTuningName(*catalog, "Mala 12345678901-string"), std::nullopt);
  EXPECT_EQ(localizeTuningName(*catalog, "\u20134th"), "\u20134th");

  EXPECT_EQ(instrumentKindLabel(*catalog, ChordInstrument::mandolin), "Mandolin");
  EXPECT_EQ(tuningDisplayLabel(*catalog, {"custom_z", "Half Step Down", ChordInstrument::guitar, {}, 0, {}}),
            "Half Step Down");
}

TEST(ChordScreenRules, SidebarDiagramLabelsAndEmptyBoxes) {
  // Numbering is per name and keeps the input order: the third "C" is "C (3)" although "G" stands
  // between.
  EXPECT_EQ(sidebarChordLabels({"C", "G", "C", "C", "Am"}),
            (std::vector<std::string>{"C", "G", "C (2)", "C (3)", "Am"}));
  // At 0.25 the products 20 and 3 rise to the lower limits, at 3.0 the products 240 and 36 drop to
  // the upper ones, and 1.0 passes through unchanged.
  for (const auto& [size, side, label] : {std::tuple{0.25, 40.0, 8.0}, {1.0, 80.0, 12.0}, {3.0, 160.0, 18.0}}) {
    EXPECT_EQ(sidebarEmptyDiagramSide(size), side) << size;
    EXPECT_EQ(sidebarEmptyLabelSize(size), label) << size;
  }
}

TEST(ChordScreenRules, ChordPickersStackWhenTheirLabelsDoNotFit) {
  // A text "fits" when it is at most as long as the width in tens of pixels.
  std::vector<double> asked;
  // Recording each width shows which labels were measured, in what order and with how much room.
  const auto fits = [&](const std::string& text, double width) {
    asked.push_back(width);
    return static_cast<double>(text.size()) * 10 <= width;
  };
  EXPECT_TRUE(chordPickersSideBySide(std::numeric_limits<double>::infinity(), "Guitar", "Standard", fits));
  EXPECT_TRUE(asked.empty());
  // 300 wide: each picker 147; the instrument's room min(147, 88) - 28 = 60, the tuning's 119.
  EXPECT_TRUE(chordPickersSideBySide(300, "Guitar", "Standard", fits));
  // Exactly two entries: the unbounded call before added none, and the instrument is measured
  // before the tuning.
  EXPECT_EQ(asked, (std::vector<double>{60, 119}));
  // The instrument fits, but the tuning's 22 characters need 220 and have 119.
  EXPECT_FALSE(chordPickersSideBySide(300, "Guitar", "Standard (EADGBE) long", fits));
  EXPECT_FALSE(chordPickersSideBySide(120, "Guitar", "Std", fits));  // the instrument gets 29
  // Without a tuning picker (piano) the instrument alone decides, at up to 88 - 28.
  EXPECT_TRUE(chordPickersSideBySide(120, "Piano", std::nullopt, fits));
}

}  // namespace
}  // namespace qzv::chords
