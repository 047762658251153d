// Tests of the chord diagrams of a printed song: one per distinct voicing of each chord name the
// song uses.
#include "chordpro/music/print_voicings.h"

#include <gtest/gtest.h>

#include "chordpro/music/notes.h"

namespace qzv::chordpro {
namespace {

// The fields of a chord-library voicing that printing reads.
struct Shape {
  std::vector<int> frets = {};
  int baseFret = 1;
  std::optional<std::vector<int>> barreStrings = std::nullopt;
  std::optional<int> barreFret = std::nullopt;
  std::optional<std::string> bassNote = std::nullopt;
  ChordInstrument instrument = ChordInstrument::guitar;
};

// Barre fields stay unset, so the barre part of its signature is empty: "-1,3,2,0,1,0;1;;".
const Shape openC{.frets = {-1, 3, 2, 0, 1, 0}};
// The barre strings are deliberately out of order: the signature sorts a copy of them, so 5, 1
// comes out as "3:1,5" and listing order cannot split one voicing into two.
const Shape barreC{.frets = {-1, 1, 3, 3, 3, 1}, .baseFret = 3, .barreStrings = std::vector<int>{5, 1}, .barreFret = 3};

using ByName = std::map<std::string, Shape, std::less<>>;
using Places = std::vector<PrintedChordPlace>;

PrintedChordPlace segment(const char* chord, int occurrence) { return {false, chord, occurrence}; }

TEST(PrintVoicingsTest, Signatures) {
  EXPECT_EQ(voicingSignature(Shape{.frets = {-1, 0, 2, 2, 1, 0}}), "-1,0,2,2,1,0;1;;");
  EXPECT_EQ(voicingSignature(barreC), "-1,1,3,3,3,1;3;3:1,5;");
  Shape slash = openC;
  slash.bassNote = "G";
  EXPECT_EQ(voicingSignature(slash), "-1,3,2,0,1,0;1;;G");
}

TEST(PrintVoicingsTest, OneVoicingThroughoutGivesOneDiagram) {
  // All three places fall back to the voicing chosen for the name, hence share one signature and
  // number 1, which is never entered in the occurrence map.
  const Places places = {segment("C", 0), segment("C", 1), segment("C", 2)};
  const auto r = collectSongChordsForPrint<Shape>(places, ByName{{"C", openC}}, {});
  EXPECT_TRUE(r.voicingNumberByOccurrence.empty());
  ASSERT_EQ(r.voicings.size(), 1u);
  EXPECT_EQ(r.voicings[0].name, "C");
  EXPECT_EQ(r.voicings[0].number, 1);
}

TEST(PrintVoicingsTest, AnOccurrenceWithAnotherVoicingGetsTheSecondNumber) {
  // Occurrences 0 and 1 take the open C as number 1, and occurrence 2 overrides it with the barre
  // shape as number 2. G has a voicing in neither map, so it adds no diagram.
  const Places places = {segment("C", 0), segment("C", 1), segment("C", 2), segment("G", 0)};
  const auto r = collectSongChordsForPrint<Shape>(places, ByName{{"C", openC}}, {{2, barreC}});
  EXPECT_EQ(r.voicingNumberByOccurrence, (std::map<int, int>{{2, 2}}));
  ASSERT_EQ(r.voicings.size(), 2u);
  EXPECT_EQ(chordSubscriptSuffix(r.voicings[1].name, r.voicings[1].number), "C\u2082");
}

TEST(PrintVoicingsTest, ChordsWithoutVoicingsAndPianoGetNoDiagram) {
  Shape piano;
  piano.instrument = ChordInstrument::piano;
  // Am has no voicing, the "." token is skipped, and the absent cell and the empty name are passed
  // over before numbering. Dm is numbered, but its piano voicing is dropped when the diagrams are
  // gathered, which leaves C alone.
  const Places places = {segment("Am", 0), {true, "C . Am Dm", std::nullopt}, {true, std::nullopt, std::nullopt},
                         segment("", 3)};
  const auto r = collectSongChordsForPrint<Shape>(places, ByName{{"C", openC}, {"Dm", piano}}, {});
  ASSERT_EQ(r.voicings.size(), 1u);
  EXPECT_EQ(r.voicings[0].name, "C");
}

}  // namespace
}  // namespace qzv::chordpro
