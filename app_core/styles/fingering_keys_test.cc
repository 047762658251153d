// The fingering assignment keys: reading at a transposition and scope, the chooser's writes, the
// reset of a choice held by an older unscoped key, and the rewrites on load and on transposing.
#include "styles/fingering_keys.h"

#include <gtest/gtest.h>

namespace qzv::styles {
namespace {

using chordpro::DisplaySettings;
using Entries = std::vector<std::pair<std::string, std::string>>;

DisplaySettings with(Entries entries, bool scoped = true, std::string instrument = "guitar",
                     std::string tuning = "guitar_standard") {
  return DisplaySettings::defaults()->copyWith({.instrument = instrument,
                                                .tuningId = tuning,
                                                .chordFingeringAssignments = std::move(entries),
                                                .chordFingeringAssignmentsScoped = scoped});
}

const std::string kGuitar = "tu/guitar/guitar_standard/::";

TEST(FingeringKeys, Grammar) {
  EXPECT_EQ(transposePrefix(0), "");
  EXPECT_EQ(transposePrefix(-3), "t-3::");
  EXPECT_TRUE(hasTransposePrefix("t2::G"));
  EXPECT_TRUE(hasTransposePrefix("t-12::occ:G:1"));
  EXPECT_FALSE(hasTransposePrefix("T2::G"));
  EXPECT_FALSE(hasTransposePrefix("t::G"));
  EXPECT_EQ(fingeringScopeKey("ukulele", "ukulele_standard"), "tu/ukulele/ukulele_standard/::");
}

TEST(FingeringKeys, ReadingPicksTheTranspositionAndTheScope) {
  const DisplaySettings d = with({{"G", "Y"},
                                  {kGuitar + "G", "Z"},
                                  {kGuitar + "t-3::occ:G:2", "X"},
                                  {"tu/ukulele/ukulele_standard/::Am", "U"},
                                  {"occ:C:0", ""},
                                  {"C", "c1"}});
  const FingeringMap at0 = scopedFingeringAssignments(d, 0);
  EXPECT_EQ(at0.at("G"), "Z");  // scoped over unscoped
  EXPECT_EQ(at0.count("occ:G:2"), 0u);
  EXPECT_EQ(at0.count("Am"), 0u);
  EXPECT_EQ(fingeringForChordOccurrence(at0, "C", 0), "c1");  // an empty occurrence value falls back
  EXPECT_EQ(fingeringForChordOccurrence(at0, "D", 0), std::nullopt);
  const FingeringMap atMinus3 = scopedFingeringAssignments(d, -3);
  EXPECT_EQ(atMinus3.size(), 1u);
  EXPECT_EQ(fingeringForChordOccurrence(atMinus3, "G", 2), "X");
  // Another instrument shows none of the guitar's choices.
  const DisplaySettings uke = d.copyWith({.instrument = std::string("ukulele"), .tuningId = std::string("ukulele_standard")});
  EXPECT_EQ(scopedFingeringAssignments(uke, 0).at("Am"), "U");
  EXPECT_EQ(scopedFingeringAssignments(uke, 0).at("G"), "Y");
}

TEST(FingeringKeys, ChooserWrites) {
  // One occurrence at transposition 0 and -3.
  DisplaySettings d = with({{"Am", "a"}});
  FingeringMap eff = assignFingeringToOccurrences(scopedFingeringAssignments(d, 0), "G", 2, {}, "X");
  DisplaySettings out = writeScopedFingeringAssignments(d, 0, eff);
  EXPECT_EQ(out.chordFingeringAssignments,
            (Entries{{"Am", "a"}, {kGuitar + "Am", "a"}, {kGuitar + "occ:G:2", "X"}}));
  out = writeScopedFingeringAssignments(d, -3, assignFingeringToOccurrences({}, "G", 2, {}, "X"));
  EXPECT_EQ(out.chordFingeringAssignments.back(), (std::pair<std::string, std::string>{kGuitar + "t-3::occ:G:2", "X"}));
  EXPECT_TRUE(out.chordFingeringAssignmentsScoped);

  // Every occurrence at transposition 2.
  d = with({{kGuitar + "t2::occ:G:0", "p"}, {"t2::occ:G:3", "q"}, {kGuitar + "t2::occ:G7:0", "r"}, {"occ:G:1", "s"}});
  out = assignFingeringToChord(d, "G", "W", 2);
  EXPECT_EQ(out.chordFingeringAssignments,
            (Entries{{kGuitar + "t2::occ:G7:0", "r"}, {"occ:G:1", "s"}, {kGuitar + "t2::G", "W"}}));

  // Linked occurrences 0 (its own key) and 3 (the chord's choice) both show A; 5 shows C.
  FingeringMap linked{{"occ:Am:0", "A"}, {"Am", "A"}, {"occ:Am:5", "C"}};
  EXPECT_EQ(assignFingeringToOccurrences(linked, "Am", 0, {0, 3, 5}, "B"),
            (FingeringMap{{"occ:Am:0", "B"}, {"Am", "B"}, {"occ:Am:5", "C"}}));
  EXPECT_EQ(resetFingeringAssignment(linked, "Am", 0, {0, 3, 5}), (FingeringMap{{"occ:Am:5", "C"}}));
  EXPECT_EQ(resetFingeringAssignment(linked, "Am", 5, {}), (FingeringMap{{"occ:Am:0", "A"}, {"Am", "A"}}));
}

TEST(FingeringKeys, AResetRemovesAChoiceHeldOnlyByAnUnscopedKey) {
  // Written by an older version: unscoped, no scope for the guitar yet.
  const DisplaySettings d = with({{"occ:G:1", "old"}, {"seg:4", "legacy"}}, true);
  // Writing the effective map without the entry alone leaves the unscoped key, which is read again.
  FingeringMap eff = resetFingeringAssignment(scopedFingeringAssignments(d, 0), "G", 1, {});
  EXPECT_EQ(fingeringForChordOccurrence(scopedFingeringAssignments(writeScopedFingeringAssignments(d, 0, eff), 0), "G", 1),
            "old");
  // The chooser's reset moves the song's unscoped keys under the scope first: the choice is gone.
  const DisplaySettings reset = resetFingeringChoice(d, 0, "G", 1, {});
  EXPECT_EQ(fingeringForChordOccurrence(scopedFingeringAssignments(reset, 0), "G", 1), std::nullopt);
  EXPECT_EQ(reset.chordFingeringAssignments, (Entries{{"seg:4", "legacy"}}));
  // Unscoped keys without a transposition part take the current one while the flag is not set.
  const auto moved = scopeUnscopedFingeringKeys(with({{"C", "c"}}, false), 2);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->chordFingeringAssignments, (Entries{{kGuitar + "t2::C", "c"}}));
  EXPECT_FALSE(scopeUnscopedFingeringKeys(with({{kGuitar + "C", "c"}}), 0));
}

TEST(FingeringKeys, ShiftingAndLoadConversions) {
  struct Case {
    Entries in;
    int n;
    Entries out;
  };
  const Case cases[] = {
      {{{"t2::Am", "a"}}, 2, {{"Am", "a"}}},
      {{{"Am", "a"}}, 2, {{"t-2::Am", "a"}}},
      {{{kGuitar + "t1::C", "c"}}, -1, {{kGuitar + "t2::C", "c"}}},
      {{{"tu/broken", "x"}}, 3, {{"tu/broken", "x"}}},
      {{{"t2::G", "one"}, {"G", "two"}}, 2, {{"G", "one"}, {"t-2::G", "two"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shiftFingeringAssignments(with(c.in, false), c.n).chordFingeringAssignments, c.out);
  }
  const DisplaySettings empty = shiftFingeringAssignments(with({}, false), 5);
  EXPECT_TRUE(empty.chordFingeringAssignmentsScoped);
  EXPECT_TRUE(empty.chordFingeringAssignments.empty());

  // seg:4 resolves to occ:G:0, which already exists: its value stays, seg:4 goes; junk is dropped.
  const auto converted = convertLegacySegmentKeys(
      with({{"seg:4", "new"}, {"occ:G:0", "kept"}, {"seg:x", "junk"}, {"seg:9", "gone"}, {"seg:7", "C"}}),
      [](int serial) -> std::optional<std::string> {
        if (serial == 4) return "occ:G:0";
        if (serial == 7) return "occ:C:1";
        return std::nullopt;
      });
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->chordFingeringAssignments, (Entries{{"occ:G:0", "kept"}, {"occ:C:1", "C"}}));
  EXPECT_FALSE(convertLegacySegmentKeys(with({{"G", "g"}}), [](int) { return std::nullopt; }));

  EXPECT_TRUE(prefixUnqualifiedKeys(with({{"G", "g"}}, false), 0)->chordFingeringAssignmentsScoped);
  EXPECT_EQ(prefixUnqualifiedKeys(with({{"G", "g"}, {"t1::G", "h"}}, false), 3)->chordFingeringAssignments,
            (Entries{{"t3::G", "g"}, {"t1::G", "h"}}));
  EXPECT_FALSE(prefixUnqualifiedKeys(with({{"G", "g"}}, true), 3));
  EXPECT_FALSE(prefixUnqualifiedKeys(with({}, false), 3));
}

TEST(FingeringKeys, RetargetToAnotherInstrument) {
  const auto encode = [](const DisplaySettings& d) { return std::optional<std::string>(chordpro::encodeDisplaySettings(d)); };
  const auto retarget = [](const std::optional<std::string>& stored, const std::string& instrument, int steps,
                           const std::string& tuningId) -> std::optional<DisplaySettings> {
    const auto text = retargetSongDisplaySettings(stored, instrument, steps, tuningId);
    if (!text) return std::nullopt;
    return *chordpro::decodeSongDisplaySettings(*text);
  };
  const Entries mixed = {{"C", "id1"}, {"seg:3", "id2"}, {kGuitar + "G", "id3"}};
  const auto moved = retarget(encode(with(mixed, false, "ukulele", "ukulele_low_g")), "guitar", 2, "guitar_open_g");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->chordFingeringAssignments,
            (Entries{{"seg:3", "id2"}, {kGuitar + "G", "id3"}, {"tu/ukulele/ukulele_low_g/::t2::C", "id1"}}));
  EXPECT_TRUE(moved->chordFingeringAssignmentsScoped);
  EXPECT_EQ(moved->instrument, "guitar");
  EXPECT_EQ(moved->tuningId, "guitar_open_g");
  // Already scoped: no transposition part; a key with its own keeps it.
  const auto flagged =
      retarget(encode(with({{"C", "id1"}, {"t-1::Am", "id4"}}, true, "ukulele", "ukulele_low_g")), "guitar", 2, "guitar_open_g");
  EXPECT_EQ(flagged->chordFingeringAssignments,
            (Entries{{"tu/ukulele/ukulele_low_g/::C", "id1"}, {"tu/ukulele/ukulele_low_g/::t-1::Am", "id4"}}));
  // The same instrument and tuning: nothing to write.
  EXPECT_FALSE(retargetSongDisplaySettings(encode(with(mixed)), "guitar", 0, "guitar_standard"));
  EXPECT_FALSE(retargetSongDisplaySettings(std::nullopt, "guitar", 0, "guitar_standard"));
  EXPECT_FALSE(retargetSongDisplaySettings(std::string("{\"scale\":2}"), "guitar", 0, "guitar_standard"));
  // Unreadable text reads as the defaults and is switched like any other.
  const auto piano = retarget(std::string("{not json"), "piano", 0, "piano");
  ASSERT_TRUE(piano);
  EXPECT_EQ(piano->instrument, "piano");
}

// The stored text is changed only in the four members the switch concerns, and reads back as the
// whole record switched would: sparse texts, unknown keys, odd values elsewhere, escaped keys, and
// members the record keeps as unread (which take the whole record's way).
TEST(FingeringKeys, RetargetKeepsTheRestOfTheStoredText) {
  const std::string full = chordpro::encodeDisplaySettings(with({{"C", "id1"}, {"t1::G", "id2"}}, false, "ukulele", "ukulele_low_g"));
  const std::string cases[] = {
      full,
      R"({"scale":1.5,"instrument":"ukulele","chordFingeringAssignments":{"Am":"x","seg:2":"y"},"futureKey":[1,{"a":"}"}]})",
      R"( { "capo" : 3 , "verseStyle" : {"fontSize":"big"}, "chordFingeringAssignmentsScoped" : true , "chordFingeringAssignments":{"D":"d"} } )",
      R"({"instrument":"mandolin","tuningId":null,"chordFingeringAssignments":{"E"":"e"}})",
      R"({})",
      // Kept by the record as unread, or stored twice: the whole record decides.
      R"({"instrument":7,"chordFingeringAssignments":{"C":"c"}})",
      R"({"chordFingeringAssignments":{"C":1,"D":"d"}})",
      R"({"chordFingeringAssignmentsScoped":"yes","chordFingeringAssignments":{"C":"c"}})",
      R"({"instrument":"ukulele","instrument":"mandolin","chordFingeringAssignments":{"C":"c"}})",
  };
  for (const std::string& stored : cases) {
    SCOPED_TRACE(stored);
    const auto text = retargetSongDisplaySettings(stored, "guitar", -2, "guitar_dadgad");
    ASSERT_TRUE(text);
    const DisplaySettings expected = pinFingeringAssignmentsToTuning(*chordpro::decodeSongDisplaySettings(stored), -2)
                                         .copyWith({.instrument = "guitar", .tuningId = "guitar_dadgad"});
    EXPECT_EQ(chordpro::encodeDisplaySettings(*chordpro::decodeSongDisplaySettings(*text)),
              chordpro::encodeDisplaySettings(expected));
  }
  // A member the switch does not concern stays as stored, unknown and unreadable ones included.
  const auto text = retargetSongDisplaySettings(std::string(cases[1]), "guitar", 0, "guitar_standard");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("futureKey":[1,{"a":"}"}])"), std::string::npos);
  EXPECT_NE(text->find(R"("scale":1.5)"), std::string::npos);
  EXPECT_EQ(text->find("lineSpacing"), std::string::npos);  // no whole record written
}

TEST(FingeringKeys, PinningAndUnscopedKeys) {
  // Only scoped keys: the pinning changes nothing.
  const DisplaySettings scoped = with({{kGuitar + "G", "id3"}, {"seg:1", "id2"}});
  EXPECT_EQ(pinFingeringAssignmentsToTuning(scoped, 4).chordFingeringAssignments, scoped.chordFingeringAssignments);
  EXPECT_TRUE(isUnscopedFingeringKey("occ:C:1"));
  EXPECT_FALSE(isUnscopedFingeringKey("seg:1"));
}

}  // namespace
}  // namespace qzv::styles
