// Tests of the voicings of printed diagrams: occurrences in reading order, the library's first
// voicing, and a per-occurrence choice winning for that occurrence only.
#include "printing/output/print_chord_voicings.h"

#include <gtest/gtest.h>

#include "chords/symbol_voicings.h"
#include "database/test_library.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;

class PrintChordVoicingsTest : public database::TempLibraryTest {};

TEST_F(PrintChordVoicingsTest, OccurrencesAndChoices) {
  const std::string text = "{chord: Q}\n[G]one [C]two [G]three\n";
  const auto occurrences = listChordOccurrencesForPrint(text);
  ASSERT_EQ(occurrences.size(), 4u);
  EXPECT_EQ(occurrences[0], (ChordOccurrence{"Q", 0, -1}));
  EXPECT_EQ(occurrences[3].name, "G");
  EXPECT_EQ(occurrences[3].occurrence, 1);

  chordpro::DisplaySettings display;
  const auto plain = runUntilComplete(collectPrintChordVoicings(*db_, text, 0, 0, display, false));
  ASSERT_TRUE(plain.byName.count("G"));
  ASSERT_TRUE(plain.byName.count("C"));
  EXPECT_FALSE(plain.byName.count("Q"));  // not a chord the library knows
  const auto first = plain.byName.at("G");

  // The second G gets its own shape: another voicing of the list.
  const auto all = runUntilComplete(chords::PrintChordVoicings(*db_, 0, "guitar", "guitar_standard", false).printChordVoicings("G"));
  ASSERT_GE(all.size(), 2u);
  display.chordFingeringAssignments = {{"occ:G:1", all[1].id}};
  const auto chosen = runUntilComplete(collectPrintChordVoicings(*db_, text, 0, 0, display, false));
  EXPECT_EQ(chosen.byOccurrence.at(occurrences[3].id).id, all[1].id);
  EXPECT_EQ(chosen.byOccurrence.at(occurrences[1].id).id, first.id);
  // Without a choice for the name, the name takes its first occurrence-level choice.
  EXPECT_EQ(chosen.byName.at("G").id, all[1].id);
  EXPECT_TRUE(listChordOccurrencesForPrint("").empty());
}

}  // namespace
}  // namespace qzv::printing
