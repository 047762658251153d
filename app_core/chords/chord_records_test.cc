// Tests of the two records that carry chords through the chord library, and their rows.
#include "chords/chord_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "chordpro/music/tunings.h"

namespace qzv::chords {
namespace {

using Ints = std::vector<int>;

// The same digest computed by Python's hashlib, the reference the ids must agree with. The text
// goes over as hexadecimal on the command line: no file that parallel test runs could share.
std::string hashlibId(const std::string& joined) {
  std::string hex;
  // Read as unsigned char so that bytes above 127, such as those of a UTF-8 letter, shift to an
  // index from 0 to 15 and not to a negative one. Byte 0xC3 gives "c3".
  for (const unsigned char c : joined) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  // The argument holds only the digits 0-9 and a-f, so the "|" and "#" of the id text never reach
  // the shell and need no quoting.
  const std::string command =
      "python3 -c \"import hashlib,sys;h=hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest()[:32];"
      "print('-'.join([h[0:8],h[8:12],h[12:16],h[16:20],h[20:32]]))\" " + hex;
  // unique_ptr skips its deleter for a null pointer, so pclose runs only when popen succeeded.
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(command.c_str(), "r"), &pclose);
  // Room for the 36 characters of an id, the newline and the terminating zero.
  char buffer[64] = {};
  // A missing interpreter yields this text in place of an id, so the comparison fails with a
  // readable reason and is not skipped.
  if (!p || !fgets(buffer, sizeof buffer, p.get())) return "python3 failed";
  std::string out(buffer);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ChordRecordsTest, SeededRowIdMatchesHashlib) {
  // With no barre and no bass the text ends in "1|||": the base fret, then three empty fields.
  EXPECT_EQ(seededRowId("C_major", "guitar", "guitar_standard", Ints{-1, 3, 2, 0, 1, 0}, Ints{0, 3, 2, 0, 1, 0}, 1,
                        std::nullopt, std::nullopt, std::nullopt),
            hashlibId("qz_seed_v1|C_major|guitar|guitar_standard|-1,3,2,0,1,0|0,3,2,0,1,0|1|||"));
  // Barre strings go in as {3, 0} while the reference text has "0,3", which checks the sorting.
  // The non-ASCII bass note checks that the hash runs over the UTF-8 bytes.
  EXPECT_EQ(seededRowId("F#_min7", "ukulele", "ukulele_standard", Ints{2, 2, 2, 2}, Ints{1, 1, 1, 1}, 4,
                        Ints{3, 0}, 4, std::string("E\u00F8")),
            hashlibId("qz_seed_v1|F#_min7|ukulele|ukulele_standard|2,2,2,2|1,1,1,1|4|0,3|4|E\u00F8"));
}

TEST(ChordRecordsTest, SeededRowIdIsStableAndSensitive) {
  const auto id = [](Ints fingers, std::optional<Ints> barre) {
    return seededRowId("G_7", "guitar", "guitar_standard", Ints{3, 2, 0, 0, 0, 1}, fingers, 1, barre, 3, std::nullopt);
  };
  // The order of barre strings must not matter, but a swap of two fingers must, as the next check
  // shows.
  EXPECT_EQ(id({3, 2, 0, 0, 0, 1}, Ints{4, 0}), id({3, 2, 0, 0, 0, 1}, Ints{0, 4}));
  EXPECT_NE(id({3, 2, 0, 0, 0, 1}, std::nullopt), id({2, 3, 0, 0, 0, 1}, std::nullopt));
  // One finger for six frets is accepted: seededRowId hashes the lists as given and does not
  // compare their lengths.
  EXPECT_EQ(id({1}, std::nullopt).size(), 36u);
}

TEST(ChordRecordsTest, FingersAndBarre) {
  EXPECT_EQ(assignFingers(Ints{3, 2, 0, 0, 0, 3}), (Ints{2, 1, 0, 0, 0, 2}));
  // Strings 0 and 5 share fret 3, while fret 2 has string 1 alone.
  EXPECT_EQ(detectBarre(Ints{3, 2, 0, 0, 0, 3}, 1), (Barre{{0, 5}, 3}));
  EXPECT_EQ(assignFingers(Ints{1, 3, 3, 2, 1, 1}), (Ints{1, 3, 3, 2, 1, 1}));
  // Fret 1 at base 5 is absolute fret 5. Strings 1 and 2 also share a fret, but that group starts
  // later and loses.
  EXPECT_EQ(detectBarre(Ints{1, 3, 3, 2, 1, 1}, 5), (Barre{{0, 4, 5}, 5}));
  // Five distinct frets: the fifth would be finger 5 and is capped at 4.
  EXPECT_EQ(assignFingers(Ints{5, 6, 7, 8, 9}), (Ints{1, 2, 3, 4, 4}));
  EXPECT_EQ(assignFingers(Ints{-1, 0, 0}), (Ints{0, 0, 0}));
  EXPECT_EQ(detectBarre(Ints{-1, 0, 0}, 1), std::nullopt);
}

// All other columns are the same in every row, so in the collapse test only positions and the
// favourite flag set rows apart.
database::ChordFingeringsTableData fingeringRow(std::string id, std::string positions, bool favorite = false) {
  database::ChordFingeringsTableData row;
  row.id = std::move(id);
  row.chordId = "A_minor";
  row.instrument = "guitar";
  row.tuningId = "guitar_standard";
  row.positions = std::move(positions);
  row.fingers = "[0,0,2,3,1,0]";
  row.baseFret = 1;
  row.isFavorite = favorite;
  return row;
}

TEST(ChordRecordsTest, RowsReadAndWrittenAsCompactJson) {
  auto row = fingeringRow("r1", "[-1,0,2,2,1,0]");
  row.barreStrings = "[4,5]";
  row.barreFret = 1;
  // An unknown instrument name, which must read back as guitar further down.
  row.instrument = "lute";
  const ChordVoicing v = voicingFromFingeringRow(row);
  EXPECT_EQ(v.frets, (Ints{-1, 0, 2, 2, 1, 0}));
  EXPECT_EQ(v.barreStrings, (Ints{4, 5}));
  EXPECT_EQ(v.instrument, ChordInstrument::guitar);
  const auto values = fingeringRowValues(v);
  EXPECT_EQ(values.positions.value(), "[-1,0,2,2,1,0]");
  EXPECT_EQ(values.barreStrings.value(), "[4,5]");
  EXPECT_TRUE(values.deletedAt.isNull());
  // Not present means that the insert leaves the column out, unlike deletedAt, which is present
  // and null.
  EXPECT_FALSE(values.isFavorite.present());
  EXPECT_FALSE(values.isUserCreated.present());
  ChordVoicing noBarre = v;
  noBarre.barreStrings.reset();
  EXPECT_TRUE(fingeringRowValues(noBarre).barreStrings.isNull());
}

// A synced row written by another build never fails the whole list: the row is left out.
TEST(ChordRecordsTest, UnreadableRowsAreLeftOut) {
  // The two damaged rows fail at different checks: "x:0:2" is no JSON list, and "mixed" is a list
  // that holds a text.
  const std::vector rows = {fingeringRow("good", "[0,2,2,1,0,0]"), fingeringRow("bad", "x:0:2"),
                            fingeringRow("mixed", "[0,\"a\"]"), fingeringRow("good2", "[3,2,0,0,0,3]")};
  const auto voicings = voicingsFromFingeringRows(rows);
  ASSERT_EQ(voicings.size(), 2u);
  EXPECT_EQ(voicings[1].id, "good2");
  // Read alone, the same row throws; only the list reader leaves it out.
  EXPECT_THROW(voicingFromFingeringRow(rows[1]), ChordDataError);
}

TEST(ChordRecordsTest, ChordRecordFallsBackToSpeltNotes) {
  database::ChordsTableData row;
  row.id = "D_min7";
  row.root = "D";
  row.quality = "min7";
  row.notes = R"(["D","F","A","C"])";
  EXPECT_EQ(ChordRecord::fromRow(row).noteNames, (std::vector<std::string>{"D", "F", "A", "C"}));
  // Not JSON, and without the C: the C in the expected notes can only come from the spelt chord
  // tones.
  row.notes = "D F A";
  EXPECT_EQ(ChordRecord::fromRow(row).noteNames, (std::vector<std::string>{"D", "F", "A", "C"}));
}

TEST(ChordRecordsTest, DuplicateRowsCollapseKeepingFavourites) {
  // Rows a, c and d share a shape and c is the favourite. c takes over a's slot, d changes nothing
  // and b keeps second place, which gives c, b.
  const std::vector rows = {fingeringRow("a", "[0,2,2,1,0,0]"), fingeringRow("b", "[3,2,0,0,0,3]"),
                            fingeringRow("c", "[0,2,2,1,0,0]", true), fingeringRow("d", "[0,2,2,1,0,0]")};
  const auto collapsed = collapseDuplicateFingeringRows(rows);
  ASSERT_EQ(collapsed.size(), 2u);
  EXPECT_EQ(collapsed[0].id, "c");
  EXPECT_EQ(collapsed[1].id, "b");
  // With no repeated key the rows must come back as they were, in the same order.
  const std::vector distinct = {fingeringRow("a", "[0,2,2,1,0,0]"), fingeringRow("b", "[3,2,0,0,0,3]")};
  EXPECT_EQ(collapseDuplicateFingeringRows(distinct), distinct);
}

TEST(ChordRecordsTest, ShapeGetsFingersBarreAndSeededId) {
  const auto tuning = chordpro::findTuning("guitar_standard");
  // Relative fret 1 at base 3 is absolute fret 3, shared by strings 1 and 5. Strings 2 to 4 share
  // fret 5, but string 1 comes first, so its group is the barre.
  const auto v = ChordVoicing::fromShape(3, "C_major", ChordInstrument::guitar, Ints{-1, 1, 3, 3, 3, 1}, tuning);
  EXPECT_EQ(v.fingers, (Ints{0, 1, 2, 2, 2, 1}));
  EXPECT_EQ(v.barreStrings, (Ints{1, 5}));
  EXPECT_EQ(v.barreFret, 3);
  // Recomputed from the finished voicing's own fields, so the test fails if fromShape hashed its
  // inputs after moving them away.
  EXPECT_EQ(v.id, seededRowId("C_major", "guitar", "guitar_standard", v.frets, v.fingers, 3, Ints{1, 5}, 3,
                              std::nullopt));
  EXPECT_FALSE(v.isFavorite || v.isUserCreated);
}

}  // namespace
}  // namespace qzv::chords
