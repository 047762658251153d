// Tests of the fingering being edited in the chord diagram editor and the chord finder: one
// immutable record, replaced as a whole by every interaction.
#include "chords/diagram_draft.h"

#include <gtest/gtest.h>

#include "chords/fretboard_math.h"

namespace qzv::chords {
namespace {

using Ints = std::vector<int>;

TEST(DiagramDraftTest, BlankDraftsByInstrument) {
  const auto guitar = ChordDiagramDraft::blank("C_major", "C", ChordInstrument::guitar, "guitar_standard");
  EXPECT_EQ(guitar.frets.size(), 6u);
  EXPECT_FALSE(guitar.hasAnyString());
  EXPECT_EQ(guitar.fingers, Ints(6, 0));
  EXPECT_EQ(guitar.baseFret, 1);
  EXPECT_EQ(ChordDiagramDraft::blank("", "", ChordInstrument::banjo, "").frets.size(), 5u);
  EXPECT_EQ(ChordDiagramDraft::blank("", "", ChordInstrument::mandolin, "").frets.size(), 4u);
  EXPECT_EQ(ChordDiagramDraft::blank("", "", ChordInstrument::piano, "").frets.size(), 3u);
  EXPECT_EQ(guitar.clear(), guitar);
  EXPECT_EQ(guitar.selectFinger(5), guitar);
  EXPECT_EQ(guitar.selectFinger(3).selectedFinger, 3);
}

TEST(DiagramDraftTest, ToVoicingStoresUnsetStringsOpen) {
  auto d = ChordDiagramDraft::blank("E_minor", "Em", ChordInstrument::guitar, "guitar_standard");
  d.frets[1] = 2;
  const auto v = d.toVoicing("id1");
  EXPECT_EQ(v.frets, (Ints{0, 2, 0, 0, 0, 0}));
  EXPECT_TRUE(v.isUserCreated);
  EXPECT_EQ(v.sortOrder, 999);
  EXPECT_EQ(d.clear().frets, d.clear().frets);
  EXPECT_FALSE(d.clear().hasAnyString());
}

TEST(DiagramDraftTest, BaseFretStepMovesTheBarre) {
  auto d = ChordDiagramDraft::blank("F_major", "F", ChordInstrument::guitar, "guitar_standard");
  d.frets = {1, 3, 3, 2, 1, 1};
  d.baseFret = 3;
  d.barreStrings = Ints{0, 5};
  d.barreFret = 3;
  const auto moved = d.stepBaseFret(1).stepBaseFret(1);
  EXPECT_EQ(moved.baseFret, 5);
  EXPECT_EQ(moved.barreFret, 5);
  EXPECT_EQ(moved.frets, d.frets);
  EXPECT_EQ(d.stepBaseFret(-5).baseFret, 1);
  EXPECT_EQ(d.stepBaseFret(100).baseFret, 20);
}

TEST(DiagramDraftTest, FromVoicingFitsFingers) {
  ChordVoicing v;
  v.id = "src";
  v.frets = {-1, 0, 2, 2, 1, 0};
  v.fingers = {0, 0, 2};
  const auto d = ChordDiagramDraft::fromVoicing("Am", v, ChordEditMode::edit);
  EXPECT_EQ(d.fingers, (Ints{0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(d.sourceVoicingId, "src");
  EXPECT_EQ(d.mode, ChordEditMode::edit);
}

using Frets = std::vector<std::optional<int>>;

TEST(DiagramDraftTest, FretTapsSetUnsetAndPickFingers) {
  auto d = ChordDiagramDraft::blank("C_major", "C", ChordInstrument::guitar, "guitar_standard");
  d = setStringFret(d, 1, 3);
  EXPECT_EQ(d.frets[1], 3);
  EXPECT_EQ(d.fingers[1], 1);
  // The same cell again unsets the string (not open) and frees its finger.
  const auto unset = setStringFret(d, 1, 3);
  EXPECT_EQ(unset.frets[1], std::nullopt);
  EXPECT_EQ(unset.fingers[1], 0);
  // Automatic fingers: the lowest free one, 4 when all are in use; a chosen finger wins.
  d = setStringFret(setStringFret(d, 2, 2), 4, 1);
  EXPECT_EQ(d.fingers, (Ints{0, 1, 2, 0, 3, 0}));
  d = setStringFret(d, 3, 9);  // rows are clamped to 1..5
  EXPECT_EQ(d.frets[3], 5);
  EXPECT_EQ(d.fingers[3], 4);
  EXPECT_EQ(setStringFret(d, 5, 2).fingers[5], 4);
  EXPECT_EQ(setStringFret(d.selectFinger(2), 5, 2).fingers[5], 2);
  // A string outside the draft changes nothing.
  EXPECT_EQ(setStringFret(d, 6, 1), d);
  EXPECT_EQ(setStringFret(d, -1, 1), d);
}

TEST(DiagramDraftTest, MarkerTapsCycleOpenAndMuted) {
  auto d = setStringFret(ChordDiagramDraft::blank("", "", ChordInstrument::ukulele, "ukulele_standard"), 0, 2);
  d = toggleOpenMuted(d, 0);
  EXPECT_EQ(d.frets[0], 0);
  EXPECT_EQ(d.fingers[0], 0);
  EXPECT_EQ(toggleOpenMuted(d, 0).frets[0], -1);
  EXPECT_EQ(toggleOpenMuted(toggleOpenMuted(d, 0), 0).frets[0], 0);
  EXPECT_EQ(toggleOpenMuted(d, 1).frets[1], -1);  // an unset string mutes
  EXPECT_EQ(toggleOpenMuted(d, 4), d);
}

TEST(DiagramDraftTest, BarresAreLaidAndBrokenByTaps) {
  auto d = ChordDiagramDraft::blank("F_major", "F", ChordInstrument::guitar, "guitar_standard").stepBaseFret(2);
  d = setStringFret(d, 2, 3);  // fretted above the barre: keeps its fret and finger
  const auto barred = layBarre(d, {3, 0}, 2);
  EXPECT_EQ(barred.barreStrings, Ints({0, 3}));
  EXPECT_EQ(barred.barreFret, 4);  // row 2 under base fret 3, absolute
  EXPECT_EQ(barred.frets, (Frets{2, std::nullopt, 3, 2, std::nullopt, std::nullopt}));
  EXPECT_EQ(barred.fingers, (Ints{1, 0, 1, 1, 0, 0}));
  EXPECT_EQ(barreRowOfDraft(barred), 2);
  EXPECT_EQ(layBarre(d, {2}, 2), d);
  EXPECT_EQ(layBarre(d, {0, 6}, 2), d);
  EXPECT_EQ(layBarre(d.selectFinger(3), {0, 1}, 2).fingers[0], 3);

  // Moving a barre string to another row ends the barre; a string outside it does not.
  EXPECT_EQ(setStringFret(barred, 0, 4).barreFret, std::nullopt);
  EXPECT_EQ(setStringFret(barred, 5, 4).barreStrings, Ints({0, 3}));
  EXPECT_EQ(toggleOpenMuted(barred, 3).barreStrings, std::nullopt);
}

TEST(FretboardMathTest, LowestSoundingString) {
  const Ints guitar{4, 9, 2, 7, 11, 4};
  EXPECT_EQ(openStringMidiNotes(guitar), (Ints{40, 45, 50, 55, 59, 64}));
  EXPECT_EQ(lowestSoundingString(1, guitar, Ints{-1, 3, 2, 0, 1, 0}), 1);
  EXPECT_EQ(lowestSoundingString(1, guitar, Ints{-1, -1, -1}), std::nullopt);  // lengths differ
  EXPECT_EQ(lowestSoundingString(1, guitar, Ints{-1, -1, -1, -1, -1, -1}), std::nullopt);
  // Re-entrant ukulele: the high G string is not the bass.
  const Ints ukulele{7, 0, 4, 9};
  EXPECT_EQ(lowestSoundingString(1, ukulele, Ints{0, 0, 0, 3}, Ints{1, 0, 0, 0}), 1);
  EXPECT_EQ(lowestSoundingString(1, ukulele, Ints{0, 0, 0, 3}), 0);
  EXPECT_EQ(stringPitchClass(1, 0, 4, -1), -1);
  EXPECT_EQ(stringPitchClass(3, -7, 0, 1), 8);
  EXPECT_EQ(relativeFretRows(Ints{5, 7, -1, 0}, 5), (Ints{1, 3, -1, 0}));
}

}  // namespace
}  // namespace qzv::chords
