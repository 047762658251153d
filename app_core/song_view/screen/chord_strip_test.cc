// The chord strip's entries, voicing numbers, labels and measures.
#include "song_view/screen/chord_strip.h"

#include <gtest/gtest.h>

#include "song_view/screen/voicing_identity.h"
#include "styles/fingering_keys.h"

namespace qzv::song_view {
namespace {

std::vector<StripOccurrence> gcgd() { return {{"G", 0, 0}, {"C", 1, 0}, {"G", 2, 1}, {"D", 3, 0}}; }

std::string labels(const std::vector<StripOccurrence>& entries, bool subscripts) {
  std::string out;
  for (const auto& [label, e] : numberVoicingLabels(entries, chordpro::ChordNotation::western, subscripts)) {
    out += (out.empty() ? "" : " ") + label;
  }
  return out;
}

TEST(ChordStripTest, EntriesNumbersAndLabels) {
  // No assignments: one cell per name, no numbers.
  const auto plain = songChordDiagramEntries(gcgd(), {});
  EXPECT_EQ(labels(plain, true), "G C D");
  EXPECT_TRUE(songVoicingNumbers(gcgd(), {}).empty());
  // A second voicing for the second G: G₂ right after G and before C.
  const std::map<std::string, std::string> signatures{{occurrenceVoicingKey("G", 1), "3,2,0,0,3,3;1;;"}};
  const auto two = songChordDiagramEntries(gcgd(), signatures);
  EXPECT_EQ(labels(two, true), "G G\u2082 C D");
  EXPECT_EQ(labels(two, false), "G G C D");
  EXPECT_EQ(songVoicingNumbers(gcgd(), signatures), (std::map<std::string, int>{{occurrenceVoicingKey("G", 1), 2}}));
  EXPECT_EQ(occurrenceVoicingKey("G", 1), std::string("G\0" "1", 3));
  EXPECT_EQ(distinctVoicingNumbers({{"A", "x"}, {"A", "y"}, {"B", "x"}, {"A", "x"}}), (std::vector<int>{1, 2, 1, 1}));
}

TEST(ChordStripTest, ShownSongVoicingsNumberOnlyWithSubscriptsButAlwaysSplitTheStrip) {
  // G occurrences 0 and 2 on one voicing, occurrence 1 on another.
  const std::string text = "[G]one [C]two [G]three [D]four [G]five\n";
  SongVoicingIdentity identity;
  identity.signatures = {{occurrenceVoicingKey("G", 0), "default"}, {occurrenceVoicingKey("G", 1), "id:own"},
                         {occurrenceVoicingKey("G", 2), "default"}, {occurrenceVoicingKey("C", 0), "default"},
                         {occurrenceVoicingKey("D", 0), "default"}};
  const auto on = shownSongVoicingsOf(text, identity, true);
  EXPECT_EQ(on.voicingSubscriptNumbers, (std::map<std::string, int>{{occurrenceVoicingKey("G", 1), 2}}));
  EXPECT_EQ(labels(on.distinctChordOccurrences, true), "G G\u2082 C D");
  const auto off = shownSongVoicingsOf(text, identity, false);
  EXPECT_TRUE(off.voicingSubscriptNumbers.empty());
  EXPECT_EQ(off.distinctChordOccurrences.size(), 4u);
  EXPECT_EQ(off.text, text);
}

TEST(ChordStripTest, ResetRemovesScopedAndUnscopedKeys) {
  const auto settings = chordpro::DisplaySettings::defaults()->copyWith(
      {.chordFingeringAssignments = std::vector<std::pair<std::string, std::string>>{
           {"tu/guitar/guitar_standard/::t2::occ:G:1", "a"}, {"t2::occ:G:1", "b"}, {"occ:G:1", "c"}}});
  const auto cleared = styles::clearOccurrenceFingering(settings, "G", 1, 2);
  EXPECT_EQ(cleared.chordFingeringAssignments, (std::vector<std::pair<std::string, std::string>>{{"occ:G:1", "c"}}));
  EXPECT_TRUE(cleared.chordFingeringAssignmentsScoped);
}

TEST(ChordStripTest, SidebarEntriesOnePerChordAndFingering) {
  const std::string text = "[C]a [G]b [C]c [C]d\n[C]e [C]f [C]g [C]h [C]i [C]j";
  // Ten uses of C with one fingering: one entry.
  const auto plain = sidebarChordEntries(text, *chordpro::DisplaySettings::defaults(), 0);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0], (SidebarChordEntry{"C", 0, std::nullopt}));
  EXPECT_EQ(plain[1], (SidebarChordEntry{"G", 0, std::nullopt}));
  // The third C with a fingering of its own: C, its second shape, then G; an assignment made at
  // another transposition does not count.
  const auto settings = chordpro::DisplaySettings::defaults()->copyWith(
      {.chordFingeringAssignments = std::vector<std::pair<std::string, std::string>>{{"occ:C:2", "f1"},
                                                                                     {"t3::C", "f2"}}});
  const auto two = sidebarChordEntries(text, settings, 0);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0], (SidebarChordEntry{"C", 0, std::nullopt}));
  EXPECT_EQ(two[1], (SidebarChordEntry{"C", 2, "f1"}));
  EXPECT_EQ(two[2].chord, "G");
  // At that transposition every C has f2 but the third keeps nothing of its own there: one C.
  const auto moved = sidebarChordEntries(text, settings, 3);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0], (SidebarChordEntry{"C", 0, "f2"}));
}

TEST(ChordStripTest, Measures) {
  const auto guitar = chordStripMeasures(false, 1, 1, 0, false);
  EXPECT_EQ(guitar.sideWidth, 86);
  EXPECT_EQ(chordStripMeasures(false, 1, 1, 0, true).sideWidth, 98);
  const auto piano = chordStripMeasures(true, 1, 1, 0, false);
  EXPECT_EQ(piano.cellWidth, 100);
  EXPECT_EQ(piano.cellHeight, 36);
}

}  // namespace
}  // namespace qzv::song_view
