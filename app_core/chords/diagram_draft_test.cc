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
