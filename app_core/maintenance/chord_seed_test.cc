// Tests of the built-in chord library.
#include "maintenance/chord_seed.h"

#include <gtest/gtest.h>

#include <fstream>

#include "chords/chord_records.h"
#include "database/test_library.h"

namespace qzv::maintenance {
namespace {

using core::runUntilComplete;
using database::Connection;

class ChordSeedTest : public database::TempLibraryTest {
 protected:
  std::int64_t count(const char* table) {
    return runUntilComplete(db_->run([table](Connection& c) {
      return c.queryValue(std::string("SELECT COUNT(*) FROM ") + table)->integer();
    }));
  }
  std::optional<std::string> version() {
    return runUntilComplete(database::AppMetaDao(*db_).getValue(std::string(kChordSeedVersionKey)));
  }
  std::filesystem::path writeAsset(const std::string& text) {
    const auto path = home_->root() / "seed.json";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(ChordSeedTest, AFreshLibraryGetsTheShippedSeedOnce) {
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET));
  EXPECT_EQ(version(), "5");
  const auto chords = count("chords");
  const auto fingerings = count("chord_fingerings");
  EXPECT_EQ(chords, 12 * 61);
  EXPECT_GT(fingerings, 2 * kSeedSliceRows);
  EXPECT_EQ(count("sync_change_logs"), 0);

  // Seeding again changes nothing, and a user's edit of a seeded row survives a wipe-style seed.
  runUntilComplete(db_->run([](Connection& c) { c.execute("UPDATE chords SET name = 'mine' WHERE id = 'C_major'"); }));
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET));
  runUntilComplete(db_->run([](Connection& c) { c.execute("DELETE FROM app_meta"); }));
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET, /*recordVersion=*/false));
  EXPECT_EQ(count("chords"), chords);
  EXPECT_EQ(count("chord_fingerings"), fingerings);
  EXPECT_EQ(runUntilComplete(db_->run([](Connection& c) {
              return c.queryValue("SELECT name FROM chords WHERE id = 'C_major'")->text();
            })),
            "mine");
}

TEST_F(ChordSeedTest, AnUnreadableSeedFailsAndLeavesTheVersion) {
  for (const std::string text : {"abc", R"({"chordId":"C_major"})",
                                 R"([{"chordId":"Cmajor","positions":[0],"fingers":[0],"instrument":"guitar","tuningId":"t"}])",
                                 R"([{"chordId":"C_major","positions":["0"],"fingers":[0],"instrument":"guitar","tuningId":"t"}])"}) {
    EXPECT_THROW(runUntilComplete(seedChordLibrary(*db_, writeAsset(text))), ChordSeedError) << text;
  }
  EXPECT_THROW(runUntilComplete(seedChordLibrary(*db_, home_->root() / "missing.json")), ChordSeedError);
  EXPECT_EQ(count("chords"), 0);
  EXPECT_EQ(version(), std::nullopt);
  EXPECT_EQ(runUntilComplete(storedChordSeedVersion(*db_)), 0);
}

TEST_F(ChordSeedTest, SeedEntriesBecomeRowsWithContentIds) {
  const auto rows = parseSeedChords(R"([
    {"chordId":"A_min7","positions":[-1,0,2,0,1,0],"fingers":[0,0,2,0,1,0],"instrument":"guitar","tuningId":"guitar_standard"},
    {"chordId":"A_min7","positions":[5,7,5,5,5,5],"fingers":[1,3,1,1,1,1],"baseFret":null,
     "barre":{"strings":[5,0],"fret":5},"bassNote":null,"instrument":"lute","tuningId":"guitar_standard"}])");
  ASSERT_EQ(rows.chords.size(), 1u);
  EXPECT_EQ(rows.chords[0].name.value(), "Am7");
  EXPECT_EQ(rows.chords[0].notes.value(), R"(["A","C","E","G"])");
  ASSERT_EQ(rows.fingerings.size(), 2u);
  EXPECT_EQ(rows.fingerings[1].instrument.value(), "guitar");
  EXPECT_EQ(rows.fingerings[1].id.value(),
            chords::seededRowId("A_min7", "guitar", "guitar_standard", std::vector{5, 7, 5, 5, 5, 5},
                                std::vector{1, 3, 1, 1, 1, 1}, 1, std::vector{0, 5}, 5, std::nullopt));
}

// A library seeded by a build that wrote no version counts as version 1.
TEST_F(ChordSeedTest, AnUnversionedSeededLibraryCountsAsVersionOne) {
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET, /*recordVersion=*/false));
  EXPECT_EQ(runUntilComplete(storedChordSeedVersion(*db_)), 1);
  EXPECT_TRUE(runUntilComplete(isChordLibrarySeeded(*db_)));
}

}  // namespace
}  // namespace qzv::maintenance

namespace qzv::maintenance {
namespace {

TEST_F(ChordSeedTest, TheStartUpFlowShowsItsPhaseAndRetriesAfterAFailure) {
  ChordSeedPhaseNotifier phase;
  std::vector<ChordSeedPhase> seen;
  phase.watch([&seen](ChordSeedPhase p) { seen.push_back(p); });
  runUntilComplete(seedChordLibraryIfNeeded(*db_, home_->root() / "missing.json", phase));
  EXPECT_EQ(seen, (std::vector{ChordSeedPhase::seeding, ChordSeedPhase::ready}));
  EXPECT_EQ(version(), std::nullopt);

  runUntilComplete(seedChordLibraryIfNeeded(*db_, QZV_CHORD_SEED_ASSET, phase));
  EXPECT_EQ(version(), "5");
  EXPECT_EQ(runUntilComplete(database::AppMetaDao(*db_).getValue("chords_seeded")), "1");
  seen.clear();
  ChordSeedPhaseNotifier again;
  again.watch([&seen](ChordSeedPhase p) { seen.push_back(p); });
  runUntilComplete(seedChordLibraryIfNeeded(*db_, QZV_CHORD_SEED_ASSET, again));
  EXPECT_EQ(seen, (std::vector{ChordSeedPhase::ready}));
}

}  // namespace
}  // namespace qzv::maintenance
