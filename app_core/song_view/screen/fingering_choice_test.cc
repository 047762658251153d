// The fingering chooser's rules (which voicings it lists, what it selects, what each button
// writes) and the voicing identity of a song's chord occurrences.
#include "song_view/screen/fingering_choice.h"

#include <gtest/gtest.h>

#include "chordpro/music/print_voicings.h"
#include "l10n/app_localizations.h"
#include "song_view/screen/chord_strip.h"
#include "song_view/screen/voicing_identity.h"
#include "styles/fingering_keys.h"

namespace qzv::song_view {
namespace {

using chords::ChordShapeFilter;
using chords::ChordVoicing;
using chordpro::ChordInstrument;

ChordVoicing shape(std::string id, std::vector<int> frets, int baseFret = 1) {
  ChordVoicing v;
  v.id = std::move(id);
  v.frets = std::move(frets);
  v.baseFret = baseFret;
  return v;
}

std::vector<std::string> ids(const std::vector<ChordVoicing>& voicings) {
  std::vector<std::string> out;
  for (const auto& v : voicings) out.push_back(v.id);
  return out;
}

TEST(FingeringChooser, FilterKeepsOrderAndTestsSwitchesThenThePosition) {
  ChordVoicing low = shape("low", {-1, 3, 2, 0, 1, 0});           // position 1
  ChordVoicing high = shape("high", {-1, 3, 2, 0, 1, 0}, 5);      // position 5
  ChordVoicing open = shape("open", {0, 0, 0, -1, 0, 0});         // position 0
  ChordVoicing barre = shape("barre", {1, 3, 3, 2, 1, 1}, 5);     // position 5, barre
  barre.barreFret = 5;
  barre.isFavorite = true;
  ChordVoicing own = shape("own", {-1, -1, 2, 2, 2, 0}, 5);
  own.isUserCreated = true;
  ChordVoicing piano = shape("piano", {60, 64, 67});
  piano.instrument = ChordInstrument::piano;
  const std::vector<ChordVoicing> all{low, high, open, barre, own, piano};

  struct Case {
    ChordShapeFilter filter;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {ChordShapeFilter{}, {"low", "high", "open", "barre", "own", "piano"}},
      // A range of 5 to 7 hides the shape at position 1 and the open one; the piano always passes.
      {ChordShapeFilter{}.copyWith({.minFret = 5, .maxFret = 7}), {"high", "barre", "own", "piano"}},
      {ChordShapeFilter{}.copyWith({.noBarre = true}), {"low", "high", "open", "own", "piano"}},
      {ChordShapeFilter{}.copyWith({.favouritesOnly = true}), {"barre"}},
      {ChordShapeFilter{}.copyWith({.ownShapesOnly = true}), {"own"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(filterVoicings(all, c.filter)), c.kept);

  // The chooser opens with the shared range only: the shared switches stay the chords tab's.
  const auto opening = chooserOpeningFilter(ChordShapeFilter{}.copyWith({.favouritesOnly = true, .noBarre = true,
                                                                         .minFret = 3, .maxFret = 9}));
  EXPECT_EQ(opening, ChordShapeFilter{}.copyWith({.minFret = 3, .maxFret = 9}));

  // It selects the first favourite by itself, else the first voicing.
  EXPECT_EQ(automaticFingeringSelection(all), "barre");
  EXPECT_EQ(automaticFingeringSelection({low, high}), "low");
  EXPECT_EQ(automaticFingeringSelection({}), std::nullopt);
}

chordpro::DisplaySettings guitar(std::vector<std::pair<std::string, std::string>> assignments) {
  return chordpro::DisplaySettings::defaults()->copyWith(
      {.instrument = "guitar", .tuningId = "guitar_standard", .chordFingeringAssignments = std::move(assignments)});
}

std::map<std::string, std::string> asMap(const chordpro::DisplaySettings& s) {
  return {s.chordFingeringAssignments.begin(), s.chordFingeringAssignments.end()};
}

TEST(FingeringChooser, ButtonsWriteScopedKeysAndResetFallsBackToTheChordChoice) {
  const std::string scope = "tu/guitar/guitar_standard/::";
  FingeringChooserRequest r;
  r.chord = "G";
  r.settings = guitar({{"Am", "a1"}, {scope + "G", "g-all"}});
  r.tappedOccurrence = 2;
  EXPECT_EQ(chooserOpeningSelection(r), "g-all");

  // Apply: the tapped occurrence only, every other entry kept.
  auto applied = asMap(chooserApply(r, "X"));
  EXPECT_EQ(applied.at(scope + "occ:G:2"), "X");
  EXPECT_EQ(applied.at(scope + "G"), "g-all");
  EXPECT_EQ(applied.at("Am"), "a1");

  // Made while transposed by -3: read only at -3.
  r.transposition = -3;
  const auto transposed = chooserApply(r, "X");
  EXPECT_EQ(asMap(transposed).at(scope + "t-3::occ:G:2"), "X");
  EXPECT_EQ(styles::fingeringForChordOccurrence(styles::scopedFingeringAssignments(transposed, 0), "G", 2), "g-all");
  r.transposition = 0;

  // Apply to all: the chord-level key replaces the occurrence keys of the chord.
  r.settings = chooserApply(r, "X");
  auto all = asMap(chooserApplyToAll(r, "Y"));
  EXPECT_EQ(all.at(scope + "G"), "Y");
  EXPECT_FALSE(all.contains(scope + "occ:G:2"));

  // Reset on the occurrence removes its key only: it shows the chord-level choice again.
  r.settings = chooserReset(r);
  EXPECT_EQ(chooserOpeningSelection(r), "g-all");
  EXPECT_EQ(asMap(r.settings).at(scope + "G"), "g-all");

  // A choice held only by an old unscoped key is removed by the reset too.
  r.settings = guitar({{"occ:G:2", "old"}});
  r.settings.chordFingeringAssignmentsScoped = false;
  EXPECT_EQ(chooserOpeningSelection(r), "old");
  r.settings = chooserReset(r);
  EXPECT_EQ(chooserOpeningSelection(r), std::nullopt);

  // Linked occurrences: those showing what the tapped one shows follow it, the others keep theirs.
  r.settings = guitar({{scope + "Am", "A"}, {scope + "occ:Am:0", "A"}, {scope + "occ:Am:1", "C"}});
  r.chord = "Am";
  r.tappedOccurrence = 0;
  r.linkedOccurrences = {0, 1, 3};
  auto linked = asMap(chooserApply(r, "B"));
  EXPECT_EQ(linked.at(scope + "occ:Am:0"), "B");
  EXPECT_EQ(linked.at(scope + "Am"), "B");
  EXPECT_EQ(linked.at(scope + "occ:Am:1"), "C");
}

TEST(FingeringChooser, CellSizesHeaderTextsAndWhatCanBeCreated) {
  const auto fretted = fingeringChooserCellSize(false, 1.0, 14, 0);
  EXPECT_DOUBLE_EQ(fretted.maxWidth, 160);
  EXPECT_DOUBLE_EQ(fretted.height, 156 + 40 + 8);  // the name height never drops below 8
  const auto piano = fingeringChooserCellSize(true, 2.0, 20, 0.5);
  EXPECT_DOUBLE_EQ(piano.maxWidth, 480);
  EXPECT_DOUBLE_EQ(piano.height, 2 * 82 + 42 + std::max(8.0, 2 * (20 * 1.5 - 14) * 1.4 + 8));

  EXPECT_EQ(transpositionBadgeText(2), "+2");
  EXPECT_EQ(transpositionBadgeText(-3), "-3");
  EXPECT_EQ(transpositionBadgeText(0), std::nullopt);

  const auto catalog = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  auto text = [&](const char* instrument, const char* tuning) {
    return fingeringChooserInstrumentText(
        *catalog, chordpro::DisplaySettings::defaults()->copyWith({.instrument = instrument, .tuningId = tuning}));
  };
  EXPECT_EQ(text("banjo", "banjo_open_g"), "· Banjo");
  EXPECT_EQ(text("banjo", "banjo_double_c"), "· Banjo (Double C (gCGCD))");
  EXPECT_EQ(text("guitar", "guitar_standard"), "· Guitar");
  EXPECT_EQ(text("piano", "piano"), "· Piano");

  EXPECT_TRUE(chooserCanCreate("Am7", "guitar"));
  EXPECT_FALSE(chooserCanCreate("Am7", "piano"));
  EXPECT_FALSE(chooserCanCreate("N.C.", "guitar"));
  EXPECT_EQ(chooserEmptyKind(false, true), ChooserEmptyKind::noCandidateCanCreate);
  EXPECT_EQ(chooserEmptyKind(false, false), ChooserEmptyKind::noCandidateCannotCreate);
  EXPECT_EQ(chooserEmptyKind(true, true), ChooserEmptyKind::filterHidesAll);

  EXPECT_EQ(occurrenceNumbersOf("[G]a [C]b [G]c [G]d", "G"), (std::vector<int>{0, 1, 2}));
}

TEST(VoicingIdentity, SignaturesNumberAndGroupTheVoicingsOfAName) {
  const std::vector<StripOccurrence> song{{"G", 0, 0}, {"C", 1, 0}, {"G", 2, 1}, {"G", 3, 2}, {"D", 4, 0}};
  std::map<std::string, ChordVoicing> stored{{"g-open", shape("g-open", {3, 2, 0, 0, 0, 3})},
                                             {"g-barre", shape("g-barre", {1, 3, 3, 2, 1, 1}, 3)}};
  const auto defaultOf = [&](const std::string& chord) {
    return chord == "G" ? chordpro::voicingSignature(stored.at("g-open")) : "default:" + chord;
  };

  // No choice anywhere: every occurrence is "default", nothing numbered, each name once.
  auto none = voicingSignatureByOccurrence(song, {}, stored, defaultOf);
  EXPECT_EQ(none.at(occurrenceVoicingKey("G", 1)), "default");
  EXPECT_TRUE(songVoicingNumbers(song, none).empty());
  EXPECT_EQ(songChordDiagramEntries(song, none).size(), 3u);

  // Occurrence 1 of G on the barre shape: it gets number 2; 0 and 2 (the default shape) none.
  const styles::FingeringMap one{{"occ:G:1", "g-barre"}};
  EXPECT_EQ(assignedFingeringIds(song, one), (std::set<std::string>{"g-barre"}));
  auto sig = voicingSignatureByOccurrence(song, one, stored, defaultOf);
  EXPECT_EQ(songVoicingNumbers(song, sig), (std::map<std::string, int>{{occurrenceVoicingKey("G", 1), 2}}));
  EXPECT_EQ(songChordDiagramEntries(song, sig),
            (std::vector<StripOccurrence>{{"G", 0, 0}, {"G", 2, 1}, {"C", 1, 0}, {"D", 4, 0}}));

  // Choosing the default shape itself for an occurrence makes no second voicing.
  sig = voicingSignatureByOccurrence(song, {{"occ:G:2", "g-open"}}, stored, defaultOf);
  EXPECT_TRUE(songVoicingNumbers(song, sig).empty());

  // A missing (deleted) fingering is a voicing of its own; a failed read makes all "default".
  sig = voicingSignatureByOccurrence(song, {{"occ:G:2", "gone"}}, stored, defaultOf);
  EXPECT_EQ(sig.at(occurrenceVoicingKey("G", 2)), "id:gone");
  EXPECT_EQ(songVoicingNumbers(song, sig).at(occurrenceVoicingKey("G", 2)), 2);
  sig = voicingSignatureByOccurrence(song, one, std::nullopt, defaultOf);
  EXPECT_TRUE(songVoicingNumbers(song, sig).empty());
}

}  // namespace
}  // namespace qzv::song_view
