// Tests of the voicings of a chord named in a song.
#include "chords/symbol_voicings.h"

#include <gtest/gtest.h>

#include "chordpro/music/chord_theory.h"
#include "chords/diagram_draft.h"
#include "database/test_library.h"

namespace qzv::chords {
namespace {

using core::runUntilComplete;
using Ints = std::vector<int>;

// Covers the ways a definition can give its own shape. The keys are offsets from the chord's root,
// and the root is placed upward from middle C (60): for Dm that is 62, so offsets 0, 3 and 7
// become 62, 65 and 69.
TEST(ChordDefinitionVoicingTest, KeysFretsOrNothing) {
  chordpro::ChordDefinition keys{"Dm", std::nullopt, std::nullopt, std::nullopt, 1, Ints{0, 3, 7}};
  const auto piano = chordDefinitionVoicing(keys);
  ASSERT_TRUE(piano);
  EXPECT_EQ(piano->frets, (Ints{62, 65, 69}));
  EXPECT_EQ(piano->id, "chord_directive_keys_Dm");
  EXPECT_EQ(piano->tuningId, "piano");

  // Four frets are what makes this a ukulele shape. The name "X" has no part in that choice.
  chordpro::ChordDefinition uke{"X", std::nullopt, Ints{0, 2, 2, 1}, std::nullopt, 1, std::nullopt};
  const auto ukulele = chordDefinitionVoicing(uke);
  ASSERT_TRUE(ukulele);
  EXPECT_EQ(ukulele->instrument, ChordInstrument::ukulele);
  EXPECT_EQ(ukulele->tuningId, "ukulele_standard");

  // Two finger numbers for six strings do not fit the shape, so the result carries six zeros
  // instead of a partly filled list. Ints(6, 0) with parentheses means six zeros, not the values 6
  // and 0.
  chordpro::ChordDefinition guitar{"G", std::nullopt, Ints{3, 2, 0, 0, 0, 3}, Ints{1, 2}, 1, std::nullopt};
  EXPECT_EQ(chordDefinitionVoicing(guitar)->fingers, Ints(6, 0));
  EXPECT_EQ(chordDefinitionVoicing(guitar)->tuningId, "guitar_standard");
  EXPECT_FALSE(chordDefinitionVoicing(chordpro::ChordDefinition{"C"}));
}

TEST(PianoSymbolTest, IdsFollowTheSymbol) {
  const auto am7 = pianoVoicingsForSymbol("Am7");
  // The size is asserted before indexing, because am7[2] on a shorter list would be undefined.
  // Indices in the ids start at 0, so the third voicing ends in _2.
  ASSERT_EQ(am7.size(), 3u);
  EXPECT_EQ(am7[2].id, "piano_Am7_2");
  EXPECT_EQ(pianoVoicingsForSymbol("C").size(), 2u);
  EXPECT_TRUE(pianoVoicingsForSymbol("N.C.").empty());
}

// A piano tile of a voicing without notes marks the notes of the chord's name.
TEST(PianoSymbolTest, TileKeysComeFromTheNameWhenTheVoicingHasNone) {
  ChordVoicing empty;
  empty.instrument = ChordInstrument::piano;
  const auto am7 = pianoTileKeys(empty, "Am7");
  // A has pitch class 9, so 57 is 4 * 12 + 9 and 69 is one octave higher.
  EXPECT_EQ(am7.notes, (std::vector<int>{57, 69, 72, 76, 79}));  // A below middle C, then A C E G
  EXPECT_EQ(am7.rootPitchClass, 9);
  const auto slash = pianoTileKeys(empty, "C/E");
  EXPECT_EQ(slash.notes.front(), 52);  // the bass E
  // The bass changes the lowest note but not the root: E is the first note here, while the marked
  // root key stays C, pitch class 0.
  EXPECT_EQ(slash.rootPitchClass, 0);
  EXPECT_TRUE(pianoTileKeys(empty, "N.C.").notes.empty());
  ChordVoicing stored = empty;
  // For a piano voicing, frets holds MIDI notes. When there are any they are used unchanged, and
  // the name only supplies the root, D, pitch class 2.
  stored.frets = {62, 65, 69};
  EXPECT_EQ(pianoTileKeys(stored, "Dm").notes, stored.frets);
  EXPECT_EQ(pianoTileKeys(stored, "Dm").rootPitchClass, 2);
}

class SymbolVoicingsTest : public database::TempLibraryTest {};

// One library serves the whole test, so the order matters: the generated lists are read while no
// shape is stored, and a stored shape is added only after the print cache has been filled.
TEST_F(SymbolVoicingsTest, CapoShapesStoredShapesAndThePrintCache) {
  ChordsDao dao(*db_);
  // Capo 3 with E written: shapes of C# (three semitones below), unless the written shape is asked for.
  const auto capo = runUntilComplete(voicingsForChordSymbol(dao, {3, "E", "guitar", "guitar_standard"}, false));
  ASSERT_FALSE(capo.empty());
  EXPECT_EQ(capo[0].chordId, "C#_major");
  // With the written shape the capo of 3 is left out, so E keeps its own root instead of moving
  // from pitch class 4 down to 1.
  const auto written = runUntilComplete(voicingsForChordSymbol(dao, {3, "E", "guitar", "guitar_standard"}, true));
  EXPECT_EQ(written[0].chordId, "E_major");
  EXPECT_TRUE(runUntilComplete(voicingsForChordSymbol(dao, {0, "*Riff", "guitar", "guitar_standard"}, false)).empty());

  PrintChordVoicings print(*db_, 0, "guitar", "guitar_standard", false);
  // This call fills the cache entry for "Db" with generated shapes. It must come before the insert
  // below, or there would be no older list to compare with.
  const auto first = runUntilComplete(print.printChordVoicings("Db"));
  // A stored shape of C# appears for Db, but the layout keeps what it looked up first.
  runUntilComplete(dao.ensureChordRecord("major", "C#"));
  // The draft is filed under C# although the song writes Db, so finding it later also shows that
  // both spellings reach the same stored chord.
  auto draft = ChordDiagramDraft::blank("C#_major", "C#", ChordInstrument::guitar, "guitar_standard");
  // In standard tuning the five fretted strings sound C#, F, G#, C# and F, the notes of a C# major
  // chord.
  draft.frets = {-1, 4, 3, 1, 2, 1};
  runUntilComplete(dao.insertCustomFingering(draft.toVoicing("mine")));
  // A fresh lookup would return only the shape just inserted, so equality with the first result
  // shows that the cached list was used.
  EXPECT_EQ(runUntilComplete(print.printChordVoicings("Db")), first);
  const auto stored = runUntilComplete(voicingsForChordSymbol(dao, {0, "Db", "guitar", "guitar_standard"}, false));
  // Stored shapes replace the generated ones here rather than joining them, hence exactly one
  // entry.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "mine");
}

}  // namespace
}  // namespace qzv::chords

namespace qzv::chords {
namespace {

TEST_F(SymbolVoicingsTest, ChordsTabKeepsTheUsersShapesPastTheCut) {
  ChordsDao dao(*db_);
  const ChordTabSelection g{"G", "major", ChordInstrument::guitar, "guitar_standard", std::nullopt};
  // Nothing is stored for G yet, so all three shapes are generated ones.
  const auto generated = runUntilComplete(chordTabVoicings(dao, g, 0, 3));
  EXPECT_EQ(generated.size(), 3u);

  runUntilComplete(dao.ensureChordRecord("major", "G"));
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto draft = ChordDiagramDraft::blank("G_major", "G", ChordInstrument::guitar, "guitar_standard");
    // The last fret follows i, which keeps the five shapes distinct: 3 2 0 0 0 0, then 3 2 0 0 3
    // 1, up to 3 2 0 0 3 4.
    draft.frets = {3, 2, 0, 0, i == 0 ? 0 : 3, i};
    auto v = draft.toVoicing("shape" + std::to_string(i));
    // Only shape3 and shape4 count as the user's own, so the other three can survive only by
    // ranking within the first two.
    v.isUserCreated = i >= 3;
    runUntilComplete(dao.insertCustomFingering(v));
  }
  const auto stored = runUntilComplete(chordTabVoicings(dao, g, 0, 2));
  // Two by the cut, then the user's own shapes that ranked below it.
  ASSERT_GE(stored.size(), 2u);
  for (std::size_t i = 2; i < stored.size(); ++i) EXPECT_TRUE(stored[i].isUserCreated) << stored[i].toString();

  const ChordTabSelection piano{"A", "min7", ChordInstrument::piano, "piano", std::nullopt};
  // Capo 5 and a count of 1 would change a fretted list. For the piano neither applies: all three
  // voicings come back and the id keeps the root A.
  const auto keys = runUntilComplete(chordTabVoicings(dao, piano, 5, 1));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].id, "piano_A_min7_0");
}

}  // namespace
}  // namespace qzv::chords
