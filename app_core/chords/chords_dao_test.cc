// Tests of the chord tables of the open library: chords, chord_fingerings and fingering_favorites.
#include "chords/chords_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chords/diagram_draft.h"
#include "database/test_library.h"

namespace qzv::chords {
namespace {

using core::runUntilComplete;
using database::Connection;
using database::SyncChangeLog;
using testing::ElementsAre;
using Json = nlohmann::json;

// Runs the DAO against a temporary library and checks three things after each step: the result,
// the table rows and the outbox entries. Coroutines are driven to their end on the spot, so the
// steps of a test happen strictly in order. Live queries need settle() after a write before their
// current value is read. Some payloads are compared as raw text, which also fixes the order of
// their keys; others are parsed first, so key order does not matter there.
class ChordsDaoTest : public database::TempLibraryTest {
 protected:
  // Makes a new object per call; the temporary lives until the end of the full expression, so it
  // outlasts the coroutine that runUntilComplete drives.
  ChordsDao dao() { return ChordsDao(*db_); }

  std::vector<database::ChordFingeringsTableData> allFingerings() {
    return runUntilComplete(db_->run([](Connection& c) {
      return database::select<database::ChordFingeringsTableData>(c, {}, "rowid");
    }));
  }
  // Lets a watched query deliver the re-run that a write started.
  void settle() {
    // The first drain lets the change notice start the re-run, the empty job waits for the
    // database, and the second drain hands over the result.
    core::drainMainLoop();
    runUntilComplete(db_->run([](Connection&) {}));
    core::drainMainLoop();
  }

  // Starts from a blank guitar diagram and overwrites its frets, so the list must not be longer
  // than the diagram has strings. The chord label stays C whatever chordId is.
  ChordVoicing custom(std::string id, std::vector<int> frets, std::string chordId = "C_major") {
    auto draft = ChordDiagramDraft::blank(chordId, "C", ChordInstrument::guitar, "guitar_standard");
    for (std::size_t i = 0; i < frets.size(); ++i) draft.frets[i] = frets[i];
    return draft.toVoicing(std::move(id));
  }
};

TEST_F(ChordsDaoTest, ImportingTwiceAddsNothingAndFindsTheOtherSpelling) {
  // Stored under Bb while the definitions say A#, so the import has to match across spellings.
  // This write is also the first outbox entry counted below.
  runUntilComplete(dao().insertChord("Bb_min7", "Bbm7", {"Bb", "Db", "F", "Ab"}, "min7", "Bb"));
  const auto defs = parseChordDefinitions(
      "{define A#m7 |x:1:3:1:2:1#x:1:3:1:2:1#01}\n"
      "{define A#m7 |x:1:3:1:2:1#x:1:3:1:2:1#01}\n"
      "{define G7 |3:2:0:0:0:1#3:2:0:0:0:1#01}\n"
      "{define G7 |3:2:0:0:0:1#3:2:0:0:0:1#03}\n");
  // Of four definitions, the second repeats the first. The two G7 lines share their frets but not
  // their position, so both count: 1 + 2 = 3.
  EXPECT_EQ(runUntilComplete(dao().importChordDefinitions(defs)), 3);
  EXPECT_EQ(runUntilComplete(dao().importChordDefinitions(defs)), 0);

  const auto rows = allFingerings();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].chordId, "Bb_min7");  // found through the enharmonic spelling
  EXPECT_EQ(rows[1].chordId, "G_7");      // the library's own quality id
  EXPECT_EQ(rows[0].tuningId, "guitar_standard");
  // An x in the definition is stored as -1.
  EXPECT_EQ(rows[0].positions, "[-1,1,3,1,2,1]");
  // G_7 had no stored shapes, so its two are numbered 0 and 1; rows come in insertion order, which
  // makes this the second.
  EXPECT_EQ(rows[2].sortOrder, 1);
  EXPECT_FALSE(rows[0].isUserCreated);
  // The imported shapes are what the voicing list of the chord shows.
  EXPECT_EQ(runUntilComplete(dao().storedVoicingRows("A#_min7", ChordInstrument::guitar, "guitar_standard")).size(),
            1u);
  // Only the new chord row is in the outbox: imported shapes carry seeded ids.
  const auto log = outbox();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].targetTable, "chords");
  EXPECT_EQ(log[1].recordId, "G_7");
  // The notes are empty because the import passes none for a chord it creates.
  EXPECT_EQ(Json::parse(log[1].payload), Json::parse(R"({"id":"G_7","root":"G","quality":"7","name":"G7","notes":[]})"));
}

TEST_F(ChordsDaoTest, EnsureChordRecordUsesThePreferredSpelling) {
  const auto record = runUntilComplete(dao().ensureChordRecord("major", "A#"));
  EXPECT_EQ(record.id, "Bb_major");
  EXPECT_EQ(record.noteNames, (std::vector<std::string>{"Bb", "D", "F"}));
  const auto again = runUntilComplete(dao().ensureChordRecord("major", "Bb"));
  EXPECT_EQ(again, record);
  // The second call found the row made by the first, so it logged nothing.
  EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(ChordsDaoTest, CustomShapesSaveDuplicateReviveEditAndDelete) {
  const auto shape = custom("u1", {-1, 3, 2, 0, 1, 0});
  EXPECT_EQ(runUntilComplete(dao().insertCustomFingering(shape)), "u1");
  auto log = outbox();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].operation, "insert");
  EXPECT_EQ(Json::parse(log[0].payload),
            Json::parse(R"({"id":"u1","chord_id":"C_major","instrument":"guitar","tuning_id":"guitar_standard",
                           "is_user_created":true})"));

  // The same shape under another id is a duplicate; the edited shape itself is not.
  EXPECT_TRUE(runUntilComplete(dao().findDuplicateVoicing(custom("u2", {-1, 3, 2, 0, 1, 0}), std::nullopt)));
  // u1 is the only stored shape, and leaving it out leaves nothing to match.
  EXPECT_FALSE(runUntilComplete(dao().findDuplicateVoicing(shape, std::string("u1"))));

  // Edit, then delete, then save the same shape again: the deleted row comes back under its id.
  auto edited = custom("u1", {-1, 3, 2, 0, 1, 3});
  runUntilComplete(dao().updateCustomFingering(edited));
  runUntilComplete(dao().softDeleteFingering("u1"));
  // Saved as u3, but the deleted u1 has the same frets, so its id comes back.
  EXPECT_EQ(runUntilComplete(dao().insertCustomFingering(custom("u3", {-1, 3, 2, 0, 1, 3}))), "u1");
  const auto rows = allFingerings();
  // One row in all shows that the save reused the old row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].deletedAt, std::nullopt);
  EXPECT_EQ(rows[0].positions, "[-1,3,2,0,1,3]");

  log = outbox();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].operation, "update");
  EXPECT_EQ(log[1].payload,
            R"({"id":"u1","chord_id":"C_major","instrument":"guitar","tuning_id":"guitar_standard",)"
            R"("positions":[-1,3,2,0,1,3],"base_fret":1,"barre_strings":null,"barre_fret":null,"is_user_created":true})");
  EXPECT_EQ(log[2].operation, "delete");
  EXPECT_EQ(log[2].payload, R"({"id":"u1"})");
  // A revival is logged as an update of the old row, not as an insert.
  EXPECT_EQ(log[3].operation, "update");
  EXPECT_EQ(log[3].payload, R"({"id":"u1","chord_id":"C_major","instrument":"guitar","tuning_id":"guitar_standard",)"
                            R"("is_user_created":true,"deleted_at":null})");
  EXPECT_THAT(Json::parse(log[3].changedFields.value()), testing::Contains("deleted_at"));
}

TEST_F(ChordsDaoTest, BuiltInShapesCannotBeEditedAndMissingIdsDeleteNothing) {
  auto builtIn = ChordVoicing::fromShape(1, "E_minor", ChordInstrument::guitar, {0, 2, 2, 0, 0, 0},
                                         chordpro::findTuning("guitar_standard"));
  runUntilComplete(dao().insertFingeringsOrIgnore({fingeringRowValues(builtIn)}));
  try {
    // The update sets the custom flag on its own copy of the voicing; the refusal comes from the
    // flag of the stored row.
    runUntilComplete(dao().updateCustomFingering(builtIn));
    FAIL() << "edited a built-in shape";
  } catch (const core::StateError& e) {
    EXPECT_EQ(e.message(), kOnlyCustomEditable);
  }
  runUntilComplete(dao().softDeleteFingering("no-such-id"));
  // Covers three steps at once: the batch insert, the refused edit and the delete of an unknown id
  // each leave the outbox empty.
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(allFingerings()[0].positions, "[0,2,2,0,0,0]");
  // Deleting a built-in shape is recorded like any other deletion.
  runUntilComplete(dao().softDeleteFingering(builtIn.id));
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].operation, "delete");
}

// A failing outbox write leaves the table as it was.
TEST_F(ChordsDaoTest, AnOutboxFailureLeavesTheTableUnchanged) {
  runUntilComplete(db_->run([](Connection& c) {
    // The trigger aborts any insert into the outbox table, so the shape's insert has to be undone
    // along with it.
    c.execute("CREATE TRIGGER refuse BEFORE INSERT ON sync_change_logs BEGIN SELECT RAISE(ABORT, 'outbox full'); END");
  }));
  EXPECT_ANY_THROW(runUntilComplete(dao().insertCustomFingering(custom("u1", {0, 2, 2, 1, 0, 0}))));
  EXPECT_TRUE(allFingerings().empty());
}

TEST_F(ChordsDaoTest, FavouritesWriteOneMarkPerFingering) {
  runUntilComplete(dao().insertCustomFingering(custom("u1", {0, 2, 2, 1, 0, 0})));
  FingeringFavoritesDao favourites(*db_);
  auto watched = favourites.watchFavouriteIds();
  EXPECT_TRUE(runUntilComplete(watched->first())->empty());

  runUntilComplete(dao().setFingeringFavorite("u1", true));
  runUntilComplete(dao().setFingeringFavorite("u1", false));
  // No such shape exists, yet the mark is still written.
  runUntilComplete(dao().setFingeringFavorite("missing", true));
  settle();
  // The mark of u1 still exists but its flag is false, so its id is not in the set.
  EXPECT_THAT(*watched->current(), ElementsAre("missing"));
  EXPECT_FALSE(allFingerings()[0].isFavorite);

  auto log = outbox();
  // One entry for the new shape and three for the marks; changing the flag on the shape row adds
  // none.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].targetTable, "fingering_favorites");
  EXPECT_EQ(log[1].operation, "insert");
  EXPECT_EQ(log[2].operation, "update");
  EXPECT_EQ(log[2].recordId, log[1].recordId);
  EXPECT_EQ(log[2].payload, R"({"id":")" + log[1].recordId + R"(","fingering_id":"u1","is_favorite":false})");
  EXPECT_EQ(log[3].operation, "insert");
}

TEST_F(ChordsDaoTest, LiveListsAndCountsFollowWrites) {
  auto fingerings = dao().watchFingeringsFor("Db_major", ChordInstrument::guitar, "guitar_standard");
  auto token = dao().fingeringsChangeToken("Db_major", ChordInstrument::guitar, "guitar_standard");
  auto count = watchFingeringCount(*db_);
  auto chords = watchChordCount(*db_);
  EXPECT_TRUE(runUntilComplete(fingerings->first())->empty());
  // Copies the number out, so the later comparison is with the old value and not with the live
  // one.
  const auto emptyToken = *runUntilComplete(token->first());
  EXPECT_EQ(*runUntilComplete(count->first()), 0);
  EXPECT_EQ(*runUntilComplete(chords->first()), 0);

  runUntilComplete(dao().insertCustomFingering(custom("u1", {-1, 4, 3, 1, 2, 1}, "C#_major")));
  // Saving the shape made no chord row; this call adds the one that the chord count sees.
  runUntilComplete(dao().ensureChordRecord("major", "C#"));
  settle();
  ASSERT_EQ(fingerings->current()->size(), 1u);  // C#_major found for Db_major
  EXPECT_NE(*token->current(), emptyToken);
  EXPECT_EQ(*count->current(), 1);
  EXPECT_EQ(*chords->current(), 1);

  runUntilComplete(dao().softDeleteFingering("u1"));
  settle();
  EXPECT_TRUE(fingerings->current()->empty());
  EXPECT_EQ(*count->current(), 0);
  // The same shape under a new id revives u1, so the count goes back to 1.
  runUntilComplete(dao().insertCustomFingering(custom("u9", {-1, 4, 3, 1, 2, 1}, "C#_major")));
  settle();
  EXPECT_EQ(*count->current(), 1);
}

}  // namespace
}  // namespace qzv::chords
