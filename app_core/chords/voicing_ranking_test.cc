// Tests of how the voicing list of a chord is narrowed and ordered.
#include "chords/voicing_ranking.h"

#include <gtest/gtest.h>

#include "chordpro/music/chord_theory.h"

namespace qzv::chords {
namespace {

using Ints = std::vector<int>;

ChordVoicing rankedShape(std::string id, Ints frets, int baseFret = 1) {
  ChordVoicing v;
  v.id = std::move(id);
  v.frets = std::move(frets);
  v.fingers = assignFingers(v.frets);
  v.baseFret = baseFret;
  if (auto barre = detectBarre(v.frets, baseFret)) {
    v.barreStrings = barre->strings;
    v.barreFret = barre->fret;
  }
  return v;
}

TEST(VoicingRankingTest, SlashChordsKeepTheirBass) {
  const auto tuning = chordpro::findTuning("guitar_standard");
  // G/B: the open G shape has G in the bass, x 2 0 0 0 3 has B.
  const std::vector list = {rankedShape("g", {3, 2, 0, 0, 0, 3}), rankedShape("gb", {-1, 2, 0, 0, 0, 3})};
  const auto kept = diagramVoicingsForChord(list, 0, "G", ChordInstrument::guitar, "major", std::string("B"), tuning);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, "gb");
  // None qualifies: shapes are generated with the bass allowed.
  const auto generated = diagramVoicingsForChord({list[0]}, 0, "G", ChordInstrument::guitar, "major",
                                                 std::string("B"), tuning);
  ASSERT_FALSE(generated.empty());
  for (const auto& v : generated) EXPECT_EQ(soundingBassPitchClass(v, tuning.openNotes, 0), 11);
  // An unreadable bass leaves the list as it is.
  EXPECT_EQ(diagramVoicingsForChord(list, 0, "G", ChordInstrument::guitar, "major", std::string("Q"), tuning), list);
}

TEST(VoicingRankingTest, RankingOrder) {
  const auto tuning = chordpro::findTuning("guitar_standard");
  const std::set<int> cMajor{0, 4, 7};
  auto barreC = rankedShape("barre", {-1, 1, 3, 3, 3, 1}, 3);
  auto openC = rankedShape("open", {-1, 3, 2, 0, 1, 0});
  auto foreign = rankedShape("foreign", {-1, 3, 2, 0, 1, 2});  // a D on top
  auto eBass = rankedShape("ebass", {0, 3, 2, 0, 1, 0});
  auto favourite = rankedShape("fav", {-1, -1, 10, 9, 8, 8}, 8);
  std::vector list = {foreign, eBass, barreC, openC, favourite};
  list = markFavouriteVoicings(list, {"fav"});
  rankVoicings(list, ChordInstrument::guitar, tuning.openNotes, cMajor, 0);
  std::vector<std::string> ids;
  for (const auto& v : list) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fav", "open", "barre", "ebass", "foreign"}));
  EXPECT_EQ(playabilityScore(openC), 8 - 40 + 5 * 2 + 3);
  EXPECT_EQ(playabilityScore(barreC), 8 + 5 * 2 + 9 + 10);

  // The chords tab's order: favourite, then chord tones only, then the easier shape; the root in
  // the bass does not count there.
  const auto compare = [&](const ChordVoicing& a, const ChordVoicing& b) {
    return compareChordVoicings(a, b, tuning.openNotes, cMajor);
  };
  auto favouriteOpen = openC;
  favouriteOpen.isFavorite = true;
  auto favouriteBarre = barreC;
  favouriteBarre.isFavorite = true;
  EXPECT_LT(compare(favouriteOpen, favouriteBarre), 0) << "both favourites of chord tones: the easier first";
  EXPECT_GT(compare(favouriteBarre, favouriteOpen), 0);
  EXPECT_LT(compare(favouriteBarre, openC), 0) << "a favourite first";
  EXPECT_LT(compare(barreC, foreign), 0) << "chord tones only before a foreign tone";
  EXPECT_EQ(compare(openC, openC), 0);
  EXPECT_LT(compare(eBass, openC), 0) << "the root in the bass does not count: the easier shape first";
}

}  // namespace
}  // namespace qzv::chords
