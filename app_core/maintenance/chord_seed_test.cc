// Tests of the built-in chord library.
#include "maintenance/chord_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "chordpro/music/chord_theory.h"
#include "chordpro/music/notes.h"
#include "chords/chord_records.h"
#include "chords/chords_dao.h"
#include "chords/symbol_voicings.h"
#include "database/test_library.h"

namespace qzv::maintenance {
namespace {

using core::runUntilComplete;
using database::Connection;

// Runs the seeding on a temporary library and reads the result back with plain SQL or through
// `ChordsDao`. The input is either the shipped asset or a small JSON text that `writeAsset` puts
// into the test's home folder. Tasks are driven to their end by `runUntilComplete`, so a step's
// rows are there when the next line looks at them. To make a second seeding do its work again, a
// test deletes `app_meta` or lowers the stored seed version first. The later tests put the seeded
// shapes through the chords tab's list and the fingering chooser's ranking.
class ChordSeedTest : public database::TempLibraryTest {
 protected:
  // The table name is pasted into the SQL because a name cannot be bound as a parameter, so pass
  // literals here. Soft-deleted rows count too, as there is no WHERE.
  std::int64_t count(const char* table) {
    return runUntilComplete(db_->run([table](Connection& c) {
      return c.queryValue(std::string("SELECT COUNT(*) FROM ") + table)->integer();
    }));
  }
  // The raw stored text, or none when the key is missing. `storedChordSeedVersion` differs: it
  // turns a missing key into 0 or 1 depending on what the library holds.
  std::optional<std::string> version() {
    return runUntilComplete(database::AppMetaDao(*db_).getValue(std::string(kChordSeedVersionKey)));
  }
  // Each call overwrites the same `seed.json`, so use one asset before writing the next.
  std::filesystem::path writeAsset(const std::string& text) {
    const auto path = home_->root() / "seed.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // seeding opens the path.
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(ChordSeedTest, AFreshLibraryGetsTheShippedSeedOnce) {
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET));
  EXPECT_EQ(version(), "6");
  const auto chords = count("chords");
  const auto fingerings = count("chord_fingerings");
  // 732 chord rows. A chord id that occurs in many seed entries still gives one row, so this
  // number changes only with the set of chord ids in the asset.
  EXPECT_EQ(chords, 12 * 61);
  // More than 800 rows means at least three slices of 400, so the test crosses a slice boundary at
  // least twice.
  EXPECT_GT(fingerings, 2 * kSeedSliceRows);
  // Seeded rows are inserted without outbox entries, so a fresh library has nothing to sync.
  EXPECT_EQ(count("sync_change_logs"), 0);

  // Seeding again changes nothing, and a user's edit of a seeded row survives a wipe-style seed.
  runUntilComplete(db_->run([](Connection& c) { c.execute("UPDATE chords SET name = 'mine' WHERE id = 'C_major'"); }));
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET));
  // With `app_meta` emptied the stored version is gone, so the next call cannot stop at the
  // version 6 that the first one recorded.
  runUntilComplete(db_->run([](Connection& c) { c.execute("DELETE FROM app_meta"); }));
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET, /*recordVersion=*/false));
  EXPECT_EQ(count("chords"), chords);
  EXPECT_EQ(count("chord_fingerings"), fingerings);
  // The edited name is still there after both further runs; an insert that replaced existing rows
  // would have brought the seeded name back.
  EXPECT_EQ(runUntilComplete(db_->run([](Connection& c) {
              return c.queryValue("SELECT name FROM chords WHERE id = 'C_major'")->text();
            })),
            "mine");
}

TEST_F(ChordSeedTest, AnUnreadableSeedFailsAndLeavesTheVersion) {
  // Four ways to break the format: text that is not JSON, an object where a list is expected, a
  // chord id without the underscore between root and quality, and a position given as text instead
  // of a number.
  for (const std::string text : {"abc", R"({"chordId":"C_major"})",
                                 R"([{"chordId":"Cmajor","positions":[0],"fingers":[0],"instrument":"guitar","tuningId":"t"}])",
                                 R"([{"chordId":"C_major","positions":["0"],"fingers":[0],"instrument":"guitar","tuningId":"t"}])"}) {
    EXPECT_THROW(runUntilComplete(seedChordLibrary(*db_, writeAsset(text))), ChordSeedError) << text;
  }
  // A missing file raises the same error type as a malformed one, so callers need to handle just
  // `ChordSeedError` for both.
  EXPECT_THROW(runUntilComplete(seedChordLibrary(*db_, home_->root() / "missing.json")), ChordSeedError);
  // After five failed attempts no chord row is left behind, and without a version or rows the
  // library still counts as version 0, so a later start seeds it.
  EXPECT_EQ(count("chords"), 0);
  EXPECT_EQ(version(), std::nullopt);
  EXPECT_EQ(runUntilComplete(storedChordSeedVersion(*db_)), 0);
}

TEST_F(ChordSeedTest, SeedEntriesBecomeRowsWithContentIds) {
  const auto rows = parseSeedChords(R"([
    {"chordId":"A_min7","positions":[-1,0,2,0,1,0],"fingers":[0,0,2,0,1,0],"instrument":"guitar","tuningId":"guitar_standard"},
    {"chordId":"A_min7","positions":[5,7,5,5,5,5],"fingers":[1,3,1,1,1,1],"baseFret":null,
     "barre":{"strings":[5,0],"fret":5},"bassNote":null,"instrument":"lute","tuningId":"guitar_standard"}])");
  // Both entries name `A_min7`, which gives one chord row but two fingerings. These size checks
  // are asserts because the lines below index into the vectors.
  ASSERT_EQ(rows.chords.size(), 1u);
  EXPECT_EQ(rows.chords[0].name.value(), "Am7");
  EXPECT_EQ(rows.chords[0].notes.value(), R"(["A","C","E","G"])");
  ASSERT_EQ(rows.fingerings.size(), 2u);
  // The entry says "lute": an instrument name the parser does not know is read as guitar.
  EXPECT_EQ(rows.fingerings[1].instrument.value(), "guitar");
  // The id is expected from the normalised values: base fret 1 for the null, guitar for "lute",
  // and barre strings 0,5 although the asset lists 5,0. Spelling the same shape another way must
  // not give it a second id.
  EXPECT_EQ(rows.fingerings[1].id.value(),
            chords::seededRowId("A_min7", "guitar", "guitar_standard", std::vector{5, 7, 5, 5, 5, 5},
                                std::vector{1, 3, 1, 1, 1, 1}, 1, std::vector{0, 5}, 5, std::nullopt));
}

// A library seeded by a build that wrote no version counts as version 1.
TEST_F(ChordSeedTest, AnUnversionedSeededLibraryCountsAsVersionOne) {
  // Without `recordVersion` the rows go in but no version is stored, which is the state under
  // test.
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET, /*recordVersion=*/false));
  EXPECT_EQ(runUntilComplete(storedChordSeedVersion(*db_)), 1);
  EXPECT_TRUE(runUntilComplete(isChordLibrarySeeded(*db_)));
}

TEST(RemapFingeringAssignmentsTest, RewritesOnlyWhenAnAssignmentMoves) {
  const std::map<std::string, std::string, std::less<>> ids{{"old", "new"}};
  // "old" becomes "new" and "mine" stays because the map does not name it. The entry "x" is
  // dropped since its value is a number, while the key "a" outside the assignments is kept.
  EXPECT_EQ(remapFingeringAssignments(R"({"a":1,"chordFingeringAssignments":{"G|0":"old","C|1":"mine","x":2}})", ids),
            R"({"a":1,"chordFingeringAssignments":{"G|0":"new","C|1":"mine"}})");
  // Stored values that must be left alone: null, empty, a list, text that is not JSON, assignments
  // that are no object, and assignments where no id moves. The last one matters most, as a
  // needless rewrite would also queue a needless sync entry.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("[1]"),
        std::optional<std::string>("not json"), std::optional<std::string>(R"({"chordFingeringAssignments":[]})"),
        std::optional<std::string>(R"({"chordFingeringAssignments":{"G|0":"mine"}})")}) {
    EXPECT_EQ(remapFingeringAssignments(text, ids), std::nullopt) << text.value_or("(null)");
  }
}

// A library seeded before version 3: built-in shapes under ids of their own, with a favourite, a
// song and a band member's preferences pointing to one of them.
TEST_F(ChordSeedTest, AnOldSeedMovesItsIdsAndWhatPointsToThem) {
  // The same text goes to the song and to the band preferences. "old-1" is the built-in shape that
  // must move, "own-1" the user's own shape that must keep its id.
  const std::string assignments = R"({"chordFingeringAssignments":{"A_min7|0":"old-1","C|0":"own-1"}})";
  runUntilComplete(db_->run([&](Connection& c) {
    c.execute("INSERT INTO chords (id, root, quality, name, notes) VALUES ('A_min7', 'A', 'min7', 'Am7', '[]')");
    // Both shapes belong to `A_min7`; the last value, `is_user_created`, is 0 for "old-1" and 1
    // for "own-1", and decides which of them is moved.
    c.execute("INSERT INTO chord_fingerings (id, chord_id, instrument, tuning_id, positions, fingers, base_fret, "
              "is_user_created) VALUES ('old-1', 'A_min7', 'guitar', 'guitar_standard', '[-1,0,2,0,1,0]', "
              "'[0,0,2,0,1,0]', 1, 0), ('own-1', 'A_min7', 'guitar', 'guitar_standard', '[5,7,5,5,5,5]', "
              "'[1,3,1,1,1,1]', 1, 1)");
    c.execute("INSERT INTO fingering_favorites (id, fingering_id, is_favorite) VALUES ('f1', 'old-1', 1)");
    c.execute("INSERT INTO songs (id, title, display_settings) VALUES ('s1', 'Song', ?)", {database::SqlValue(assignments)});
    // The fixed `updated_at` of 1000 lets the test see later that the move does not touch the time
    // of the row.
    c.execute("INSERT INTO band_song_prefs (id, band_id, song_id, display_settings, updated_at) "
              "VALUES ('p1', 'b1', 's1', ?, 1000)",
              {database::SqlValue(assignments)});
  }));
  // The asset holds just the shape of "old-1". Once that row has its content id, inserting the
  // seed meets an existing id and adds nothing.
  const auto asset = writeAsset(
      R"([{"chordId":"A_min7","positions":[-1,0,2,0,1,0],"fingers":[0,0,2,0,1,0],"instrument":"guitar","tuningId":"guitar_standard"}])");
  // No version is stored but chords and fingerings exist, so the library counts as version 1,
  // below 3, and the ids are moved.
  runUntilComplete(seedChordLibrary(*db_, asset));

  const std::string moved = chords::seededRowId("A_min7", "guitar", "guitar_standard", std::vector{-1, 0, 2, 0, 1, 0},
                                                std::vector{0, 0, 2, 0, 1, 0}, 1, std::nullopt, std::nullopt,
                                                std::nullopt);
  const auto value = [this](std::string sql) {
    return runUntilComplete(db_->run([sql](Connection& c) { return c.queryValue(sql)->text(); }));
  };
  // Built-in rows sort first, as their flag is 0. Exactly two ids in the result also show that the
  // seed did not add the moved shape a second time.
  EXPECT_EQ(value("SELECT group_concat(id) FROM (SELECT id FROM chord_fingerings ORDER BY is_user_created)"),
            moved + ",own-1");
  // The favourite follows its fingering and is marked pending, yet the outbox check below finds no
  // entry for it.
  EXPECT_EQ(value("SELECT fingering_id || ' ' || sync_status FROM fingering_favorites"), moved + " pending");
  const std::string expected = R"({"chordFingeringAssignments":{"A_min7|0":")" + moved + R"(","C|0":"own-1"}})";
  EXPECT_EQ(value("SELECT display_settings FROM songs"), expected);
  EXPECT_EQ(value("SELECT display_settings FROM band_song_prefs"), expected);
  EXPECT_EQ(value("SELECT CAST(updated_at AS TEXT) FROM band_song_prefs"), "1000");
  EXPECT_EQ(version(), "6");

  const auto log = outbox();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].targetTable, "songs");
  EXPECT_EQ(log[0].operation, "update");
  // The song's entry carries its id, the changed field and the sync status. `dump()` is needed
  // because the settings are JSON text stored as a string inside the payload, so their quotes are
  // escaped.
  EXPECT_EQ(log[0].payload, R"({"id":"s1","display_settings":)" + nlohmann::json(expected).dump() +
                                R"(,"sync_status":"pending"})");
  EXPECT_EQ(log[1].targetTable, "band_song_prefs");
  EXPECT_EQ(log[1].operation, "upsert");
  // The band preferences go out as an upsert that also names band and song, and without a sync
  // status.
  EXPECT_EQ(log[1].payload, R"({"id":"p1","band_id":"b1","song_id":"s1","display_settings":)" +
                                nlohmann::json(expected).dump() + "}");

  // A second start finds nothing left to move.
  runUntilComplete(db_->run([](Connection& c) { c.execute("DELETE FROM app_meta"); }));
  // The library counts as version 1 again, so the move runs once more, but the built-in row
  // already has its content id. The outbox therefore stays at two entries.
  runUntilComplete(seedChordLibrary(*db_, asset));
  EXPECT_EQ(outbox().size(), 2u);
}

}  // namespace
}  // namespace qzv::maintenance

namespace qzv::maintenance {
namespace {

TEST_F(ChordSeedTest, TheStartUpFlowShowsItsPhaseAndRetriesAfterAFailure) {
  ChordSeedPhaseNotifier phase;
  std::vector<ChordSeedPhase> seen;
  phase.watch([&seen](ChordSeedPhase p) { seen.push_back(p); });
  // The missing asset does not throw here, unlike with `seedChordLibrary`: the failure is caught
  // inside.
  runUntilComplete(seedChordLibraryIfNeeded(*db_, home_->root() / "missing.json", phase));
  // `ready` follows even after the failure, so the root screen does not stay on loading. The
  // initial `checking` is not in the list because a watcher is told of changes.
  EXPECT_EQ(seen, (std::vector{ChordSeedPhase::seeding, ChordSeedPhase::ready}));
  EXPECT_EQ(version(), std::nullopt);

  // The failed run stored no version, so this one seeds as if it were the first.
  runUntilComplete(seedChordLibraryIfNeeded(*db_, QZV_CHORD_SEED_ASSET, phase));
  EXPECT_EQ(version(), "6");
  EXPECT_EQ(runUntilComplete(database::AppMetaDao(*db_).getValue("chords_seeded")), "1");
  seen.clear();
  // A new notifier starts at `checking` again, so its step to `ready` is a change that the watcher
  // sees.
  ChordSeedPhaseNotifier again;
  again.watch([&seen](ChordSeedPhase p) { seen.push_back(p); });
  runUntilComplete(seedChordLibraryIfNeeded(*db_, QZV_CHORD_SEED_ASSET, again));
  // No `seeding` this time: the stored version is current, so the flow goes straight to `ready`.
  EXPECT_EQ(seen, (std::vector{ChordSeedPhase::ready}));
}

// The standard guitar shapes of the twelve roots in major, minor, 7, minor 7 and major 7, from the
// rules of guitar harmony: the root-position open chords, and the barre chords moved up the neck
// from the open E shape (root on the sixth string) and the open A shape (root on the fifth).
struct StandardShape {
  std::string root, quality;
  std::vector<int> frets;  // absolute, lowest string first; -1 muted
};

// The list holds 24 open chords and 110 barre shapes: 12 roots, 5 qualities and 2 shapes give 120,
// less the 10 that would sit at fret 0.
std::vector<StandardShape> standardShapes() {
  std::vector<StandardShape> out{
      {"C", "major", {-1, 3, 2, 0, 1, 0}}, {"D", "major", {-1, -1, 0, 2, 3, 2}}, {"E", "major", {0, 2, 2, 1, 0, 0}},
      {"F", "major", {-1, -1, 3, 2, 1, 1}}, {"G", "major", {3, 2, 0, 0, 0, 3}}, {"A", "major", {-1, 0, 2, 2, 2, 0}},
      {"A", "minor", {-1, 0, 2, 2, 1, 0}}, {"D", "minor", {-1, -1, 0, 2, 3, 1}}, {"E", "minor", {0, 2, 2, 0, 0, 0}},
      {"C", "7", {-1, 3, 2, 3, 1, 0}},     {"D", "7", {-1, -1, 0, 2, 1, 2}},     {"E", "7", {0, 2, 0, 1, 0, 0}},
      {"G", "7", {3, 2, 0, 0, 0, 1}},      {"A", "7", {-1, 0, 2, 0, 2, 0}},      {"B", "7", {-1, 2, 1, 2, 0, 2}},
      {"A", "min7", {-1, 0, 2, 0, 1, 0}},  {"D", "min7", {-1, -1, 0, 2, 1, 1}},  {"E", "min7", {0, 2, 0, 0, 0, 0}},
      {"C", "maj7", {-1, 3, 2, 0, 0, 0}},  {"D", "maj7", {-1, -1, 0, 2, 2, 2}},  {"E", "maj7", {0, 2, 1, 1, 0, 0}},
      {"F", "maj7", {-1, -1, 3, 2, 1, 0}}, {"G", "maj7", {3, 2, 0, 0, 0, 2}},   {"A", "maj7", {-1, 0, 2, 1, 2, 0}},
  };
  // Offsets from the root fret of the E shape and the A shape of each quality.
  const std::map<std::string, std::pair<std::vector<int>, std::vector<int>>> movable{
      {"major", {{0, 2, 2, 1, 0, 0}, {-1, 0, 2, 2, 2, 0}}}, {"minor", {{0, 2, 2, 0, 0, 0}, {-1, 0, 2, 2, 1, 0}}},
      {"7", {{0, 2, 0, 1, 0, 0}, {-1, 0, 2, 0, 2, 0}}},     {"min7", {{0, 2, 0, 0, 0, 0}, {-1, 0, 2, 0, 1, 0}}},
      {"maj7", {{0, -1, 1, 1, 0, -1}, {-1, 0, 2, 1, 2, 0}}},
  };
  for (const char* root : {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"}) {
    for (const auto& [quality, shapes] : movable) {
      // 4 and 9 are the pitch classes of E and A counted from C as 0, the roots that the two
      // shapes sound when played open.
      for (const auto& [offsets, open] : {std::pair{&shapes.first, 4}, std::pair{&shapes.second, 9}}) {
        // The wrap keeps the fret within 0 to 11. G on the E shape is 7 - 4 = 3, so the major
        // shape becomes 3 5 5 4 3 3; C is 0 - 4 = -4, which wraps to fret 8.
        const int fret = chordpro::pitchClassMod(chordpro::pitchClassOfNoteName(root) - open);
        if (fret == 0) continue;  // the open chord itself
        std::vector<int> frets;
        // A negative offset means a muted string and must not be shifted; otherwise Gmaj7 at fret
        // 3 would press the two strings that should read "3 x 4 4 3 x".
        for (const int o : *offsets) frets.push_back(o < 0 ? -1 : o + fret);
        out.push_back({root, quality, std::move(frets)});
      }
    }
  }
  return out;
}

std::string fretText(const std::vector<int>& frets) {
  std::string out;
  for (const int f : frets) out += (out.empty() ? "" : " ") + (f < 0 ? std::string("x") : std::to_string(f));
  return out;
}

// Turns a voicing's frets into absolute ones. Pressed frets count from the base fret as 1, so base
// 3 with 1 3 3 2 1 1 gives 3 5 5 4 3 3; open (0) and muted (-1) strings stay as they are.
std::vector<int> pressedFrets(const chords::ChordVoicing& v) {
  std::vector<int> out;
  for (const int f : v.frets) out.push_back(f > 0 ? f + v.baseFret - 1 : f);
  return out;
}

// Each standard shape is in the seeded library and among the first three shapes of its chord,
// both in the chords tab's list and in the ranking of the song's fingering chooser.
TEST_F(ChordSeedTest, StandardShapesAreSeededAndRankedFirst) {
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET));
  chords::ChordsDao dao(*db_);
  const auto tuning = chordpro::findTuning("guitar_standard");
  for (const auto& shape : standardShapes()) {
    const std::string chord = shape.root + " " + shape.quality + " " + fretText(shape.frets);
    const auto row = runUntilComplete(dao.findChordRow(shape.root, shape.quality));
    ASSERT_TRUE(row) << chord;
    const auto stored = chords::voicingsFromFingeringRows(
        runUntilComplete(dao.storedVoicingRows(row->id, chords::ChordInstrument::guitar, "guitar_standard")));
    const auto tab = chords::chordTabList(stored, {shape.root, shape.quality, chords::ChordInstrument::guitar,
                                                   "guitar_standard", std::nullopt},
                                          0, 50);
    const auto chooser = chords::rankedVoicings(stored, 0, shape.root, chords::ChordInstrument::guitar, shape.quality,
                                                std::nullopt, tuning);
    for (const auto* list : {&tab, &chooser}) {
      std::string shown;
      bool found = false;
      // The smaller of three and the list's size, so a chord with fewer shapes is not read past
      // its end.
      for (std::size_t i = 0; i < std::min<std::size_t>(3, list->size()); ++i) {
        // The loop goes on after a match, so that a failure message can show all of the leading
        // shapes.
        found = found || pressedFrets((*list)[i]) == shape.frets;
        shown += " [" + fretText(pressedFrets((*list)[i])) + "]";
      }
      EXPECT_TRUE(found) << chord << " not among" << shown;
    }
  }
  // The chords tab offers more than the seeded shapes when more are asked for.
  const auto f = runUntilComplete(dao.findChordRow("F", "major"));
  const auto fStored = chords::voicingsFromFingeringRows(
      runUntilComplete(dao.storedVoicingRows(f->id, chords::ChordInstrument::guitar, "guitar_standard")));
  // Asking for up to 200 shapes must give more than the 50 used above.
  EXPECT_GT(chords::chordTabList(fStored, {"F", "major", chords::ChordInstrument::guitar, "guitar_standard", std::nullopt},
                                 0, 200)
                .size(),
            50u);
}

// The twelve chords a player meets first show their standard shape first, in the chords tab and in
// the fingering chooser; a library seeded before the shapes carried their places takes them on the
// next start.
TEST_F(ChordSeedTest, CommonChordsShowTheirStandardShapeFirst) {
  const std::vector<StandardShape> common{
      {"C", "major", {-1, 3, 2, 0, 1, 0}}, {"D", "major", {-1, -1, 0, 2, 3, 2}}, {"E", "major", {0, 2, 2, 1, 0, 0}},
      {"G", "major", {3, 2, 0, 0, 0, 3}},  {"A", "major", {-1, 0, 2, 2, 2, 0}},  {"F", "major", {-1, -1, 3, 2, 1, 1}},
      {"A", "minor", {-1, 0, 2, 2, 1, 0}}, {"D", "minor", {-1, -1, 0, 2, 3, 1}}, {"E", "minor", {0, 2, 2, 0, 0, 0}},
      {"B", "minor", {-1, 2, 4, 4, 3, 2}}, {"F#", "minor", {2, 4, 4, 2, 2, 2}}, {"B", "7", {-1, 2, 1, 2, 0, 2}},
  };
  // The checks sit in a lambda because they run twice, on a fresh and on an upgraded library;
  // `when` tells in a failure which run it was. A failed ASSERT leaves just the lambda, not the
  // test.
  auto check = [this, &common](const char* when) {
    chords::ChordsDao dao(*db_);
    const auto tuning = chordpro::findTuning("guitar_standard");
    for (const auto& shape : common) {
      const auto row = runUntilComplete(dao.findChordRow(shape.root, shape.quality));
      ASSERT_TRUE(row) << shape.root << shape.quality;
      const auto stored = chords::voicingsFromFingeringRows(
          runUntilComplete(dao.storedVoicingRows(row->id, chords::ChordInstrument::guitar, "guitar_standard")));
      const auto tab = chords::chordTabList(
          stored, {shape.root, shape.quality, chords::ChordInstrument::guitar, "guitar_standard", std::nullopt}, 0, 50);
      const auto chooser = chords::rankedVoicings(stored, 0, shape.root, chords::ChordInstrument::guitar, shape.quality,
                                                  std::nullopt, tuning);
      for (const auto* list : {&tab, &chooser}) {
        ASSERT_FALSE(list->empty());
        // Compared as text so that a mismatch prints readable frets such as "x 3 2 0 1 0".
        EXPECT_EQ(fretText(pressedFrets(list->front())), fretText(shape.frets))
            << shape.root << " " << shape.quality << " " << when;
      }
    }
  };
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET));
  check("freshly seeded");
  // A library of the previous seed: every shape at place 0, one the user moved keeps its place.
  runUntilComplete(db_->run([](Connection& c) {
    // The order of these statements matters: all places are cleared first, then one shape gets its
    // own place, which the first statement would otherwise wipe out.
    c.execute("UPDATE chord_fingerings SET sort_order = 0");
    c.execute("UPDATE chord_fingerings SET sort_order = 7 WHERE chord_id = 'C_major' AND base_fret = 8 AND "
              "instrument = 'guitar'");
    // Version 5 is below the current 6, so the next seeding runs, and above 3, so the id move is
    // not what is tested here.
    c.execute("UPDATE app_meta SET value = '5' WHERE key = 'chord_seed_version'");
  }));
  runUntilComplete(seedChordLibrary(*db_, QZV_CHORD_SEED_ASSET));
  EXPECT_EQ(version(), "6");
  check("after the upgrade");
  // Place 7 survives the upgrade: new places go to shapes still at 0, not to one the user has
  // moved.
  EXPECT_EQ(runUntilComplete(db_->run([](Connection& c) {
              return c.queryValue("SELECT sort_order FROM chord_fingerings WHERE chord_id = 'C_major' AND base_fret = 8 "
                                  "AND instrument = 'guitar'")->integer();
            })),
            7);
  // Giving the shapes their places queues no sync entries either.
  EXPECT_EQ(count("sync_change_logs"), 0);
}

}  // namespace
}  // namespace qzv::maintenance
