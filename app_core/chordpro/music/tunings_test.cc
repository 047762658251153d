// Tests of instrument tunings: the built-in tunings, the piano and the user's own tunings, found by
// id.
#include "chordpro/music/tunings.h"

#include <gtest/gtest.h>

#include <set>

namespace qzv::chordpro {
namespace {

// The count must be raised with each tuning added. The set of ids exposes duplicates, of which
// findTuning would only ever return the first.
TEST(TuningsTest, BuiltInTunings) {
  ASSERT_EQ(builtInTunings().size(), 28u);
  std::set<std::string> ids;
  for (const auto& t : builtInTunings()) {
    ids.insert(t.id);
    // Shifts are matched to strings by index, so both lists need the same length.
    if (t.stringOctaveShifts) EXPECT_EQ(t.stringOctaveShifts->size(), t.openNotes.size()) << t.id;
  }
  EXPECT_EQ(ids.size(), 28u);
  EXPECT_EQ(findTuning("guitar_drop_d").openNotes, (std::vector<int>{2, 9, 2, 7, 11, 4}));
  const TuningPreset banjo = findTuning("banjo_open_g");
  EXPECT_EQ(banjo.openNotes.size(), 5u);
  EXPECT_EQ(banjo.stringOctaveShifts, (std::vector<int>{2, 0, 0, 0, 0}));
  EXPECT_EQ(findTuning("mandolin_standard").octaveShift, 1);
}

TEST(TuningsTest, PianoAndFallbacks) {
  // Equality of presets compares ids only, so the empty notes are checked separately below.
  EXPECT_EQ(findTuning("piano"), pianoTuning());
  EXPECT_TRUE(findTuning("piano").openNotes.empty());
  // Three ways to miss: wrong case, an empty id, and a custom tuning that is no longer registered.
  for (const char* id : {"Piano", "", "custom_deleted"}) EXPECT_EQ(findTuning(id).id, "guitar_standard") << id;
}

// The registry is shared by the whole process, so the first check relies on no earlier test having
// left "custom_1" behind.
TEST(TuningsTest, CustomTuningsOnceThePreferencesPublishThem) {
  EXPECT_EQ(findTuning("custom_1").id, "guitar_standard");
  setCustomTuningsRegistry({{"custom_1", "Open F", ChordInstrument::guitar, {5, 9, 0, 5, 9, 0}, 0, std::nullopt},
                            {"guitar_drop_d", "Shadow", ChordInstrument::guitar, {0, 0, 0, 0, 0, 0}, 0, std::nullopt}});
  EXPECT_EQ(findTuning("custom_1").name, "Open F");
  EXPECT_EQ(findTuning("guitar_drop_d").name, "Drop D (DADGBE)");  // built-ins cannot be overridden
  // Setting an empty list removes the custom tunings and leaves the registry as the other tests
  // expect it.
  setCustomTuningsRegistry({});
  EXPECT_EQ(findTuning("custom_1").id, "guitar_standard");
}

TEST(TuningsTest, InstrumentNames) {
  EXPECT_EQ(chordInstrumentFromName("banjo"), ChordInstrument::banjo);
  EXPECT_EQ(chordInstrumentFromName("Banjo"), std::nullopt);
  EXPECT_EQ(chordInstrumentName(ChordInstrument::piano), "piano");
}

}  // namespace
}  // namespace qzv::chordpro
