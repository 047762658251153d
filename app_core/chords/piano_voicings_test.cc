// Tests of piano voicings of a chord, computed on demand: root position, a shell voicing (bass,
// third and seventh) and a drop-2 voicing.
#include "chords/piano_voicings.h"

#include <gtest/gtest.h>

#include "chordpro/music/chord_theory.h"

namespace qzv::chords {
namespace {

using Ints = std::vector<int>;

ChordRecord chord(const char* root, const char* quality) {
  return {std::string(root) + "_" + quality, root, quality, chordpro::chordNoteNames(root, quality)};
}

std::vector<Ints> notesOf(const std::vector<PianoVoicing>& voicings) {
  std::vector<Ints> out;
  for (const auto& v : voicings) out.push_back(v.notes);
  return out;
}

TEST(PianoVoicingsTest, TableOfChords) {
  EXPECT_EQ(notesOf(pianoChordVoicings(chord("C", "major"), std::nullopt)),
            (std::vector<Ints>{{48, 60, 64, 67}, {36, 55, 60, 64, 72}}));
  EXPECT_EQ(notesOf(pianoChordVoicings(chord("C", "maj9"), std::nullopt)),
            (std::vector<Ints>{{48, 60, 64, 67, 71, 74}, {48, 64, 71}, {36, 55, 62, 64, 71}}));
  EXPECT_EQ(pianoChordVoicings(chord("F", "7"), std::nullopt)[1].notes, (Ints{53, 69, 63}));
  const auto withBass = pianoChordVoicings(chord("A", "7"), std::string("G"));
  ASSERT_EQ(withBass.size(), 3u);
  EXPECT_EQ(withBass[0].notes.front(), 55);
  EXPECT_EQ(withBass[1].notes, (Ints{55, 61, 67}));
  // The root stays in the drop-2 voicing when the bass is another note.
  EXPECT_EQ(withBass[2].notes.size(), 5u);
  EXPECT_EQ(withBass[2].notes.front() % 12, 7);
  // A bass that is not a note name is ignored.
  EXPECT_EQ(pianoChordVoicings(chord("C", "major"), std::string("Q"))[0].notes.front(), 48);
}

TEST(PianoVoicingsTest, ShellsAndStoredNotes) {
  EXPECT_EQ(shellTones("dim7", 0, {0, 3, 6, 9}), (std::pair{3, 9}));
  EXPECT_EQ(shellTones("minMaj7", 0, {0, 3, 7, 11}), (std::pair{3, 11}));
  EXPECT_EQ(shellTones("sus4", 0, {0, 5, 7}), std::nullopt);
  // Notes edited by hand: the sorted intervals of the notes, without extensions.
  ChordRecord edited{"C_maj9", "C", "maj9", {"C", "E", "D"}};
  EXPECT_EQ(pianoChordVoicings(edited, std::nullopt)[0].notes, (Ints{48, 60, 62, 64}));
  EXPECT_TRUE(pianoChordVoicings(ChordRecord{"X_major", "X", "major", {"H", ""}}, std::nullopt).empty());
}

TEST(PianoVoicingsTest, RecordOfAVoicing) {
  const auto voicings = pianoChordVoicings(chord("D", "min7"), std::nullopt);
  const auto record = pianoVoicingRecord(voicings[1], "Dm7", "D", "min7");
  EXPECT_EQ(record.id, "piano_Dm7_1");
  EXPECT_EQ(record.chordId, "D_min7");
  EXPECT_EQ(record.tuningId, "piano");
  EXPECT_EQ(record.frets, voicings[1].notes);
  EXPECT_EQ(record.baseFret, 0);
  EXPECT_EQ(record.sortOrder, 1);
  EXPECT_TRUE(record.fingers.empty());
}

}  // namespace
}  // namespace qzv::chords
