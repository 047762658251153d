// Tests of row conditions, orders and small rules of the tables that the data access builds its
// queries from: set lists, bands, the outbox, chords, sticky notes, layouts and tags.
#include "database/conditions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The change log uses the bulk record id of conditions.h: the two headers go together.
#include "database/change_log.h"

namespace qzv::database {
namespace {

using ::testing::ElementsAre;

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// in-memory database and no row carries over to the next.
class ConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override { createAllTables(db); }

  // Works for any record type with an id member. Without an order SQL promises no sequence, so
  // tests that expect several rows in sequence pass one.
  template <class Record>
  std::vector<std::string> ids(const Where& where, std::string_view order = {}) {
    std::vector<std::string> out;
    for (const auto& r : select<Record>(db, where, order)) out.push_back(r.id);
    return out;
  }

  Connection db = Connection::openInMemory();
};

// Covers both edges of the valid range, 1 and 3, with the neighbours 0 and 4 just outside it, and
// NULL.
TEST_F(ConditionsTest, WorkflowStatusReadsOnlyOneToThree) {
  EXPECT_EQ(workflowStatusOf(1), WorkflowStatus::red);
  EXPECT_EQ(workflowStatusOf(2), WorkflowStatus::yellow);
  EXPECT_EQ(workflowStatusOf(3), WorkflowStatus::green);
  EXPECT_EQ(workflowStatusOf(0), std::nullopt);
  EXPECT_EQ(workflowStatusOf(4), std::nullopt);
  EXPECT_EQ(workflowStatusOf(std::nullopt), std::nullopt);
  EXPECT_EQ(storedWorkflowStatus(WorkflowStatus::green), 3);
}

TEST_F(ConditionsTest, PendingChangesOfRows) {
  for (const char* record : {"a", "b", "c"})
    insert(db, SyncChangeLogsCompanion{.targetTable = "songs", .recordId = record, .operation = "update", .payload = "{}"});
  // Shares its record id with a songs entry, so only the table name condition keeps it out of the
  // result.
  insert(db, SyncChangeLogsCompanion{.targetTable = "tags", .recordId = "a", .operation = "update", .payload = "{}"});
  // Marks b as pushed. Of the requested a and b only a is then still pending, and c is pending but
  // not asked for.
  db.execute("UPDATE sync_change_logs SET synced_at = 1 WHERE record_id = 'b'");
  std::vector<std::string> found;
  for (const auto& e : select<SyncChangeLog>(db, conditions::pendingChangesOfRows("songs", {"a", "b"})))
    found.push_back(e.targetTable + ":" + e.recordId);
  EXPECT_THAT(found, ElementsAre("songs:a"));
  EXPECT_TRUE(select<SyncChangeLog>(db, conditions::pendingChangesOfRows("songs", {})).empty());
  // Lists of any length share one statement text.
  std::vector<std::string> many(500, "x");
  // Placed after 500 ids that match nothing, so the lookup below succeeds only if the end of a
  // long list is honoured too.
  many.push_back("c");
  // Compares 501 ids with one: the text may not grow with the list, so a statement cached by its
  // text can serve both.
  EXPECT_EQ(conditions::pendingChangesOfRows("songs", many).sql, conditions::pendingChangesOfRows("songs", {"a"}).sql);
  EXPECT_EQ(select<SyncChangeLog>(db, conditions::pendingChangesOfRows("songs", many)).at(0).recordId, "c");
}

TEST_F(ConditionsTest, ChordLookupPrefersTheCanonicalSpelling) {
  upsert(db, newChordValues("A#_major", "A#", "major", "A#", "[]"));
  // Runs the lookup and the choice with the same root, as the two are meant to be used, and turns
  // "no chord" into a plain string that is easy to compare.
  auto find = [&](const char* root) {
    auto chord = pickChord(select<ChordsTableData>(db, conditions::chordLookup(root, "major")), root);
    return chord ? chord->id : std::string("none");
  };
  // Only the A# row exists: the lookup reaches it through the other spelling, and pickChord,
  // finding no Bb row, falls back to the first.
  EXPECT_EQ(find("Bb"), "A#_major");
  upsert(db, newChordValues("Bb_major", "Bb", "major", "Bb", "[]"));
  // Both spellings are stored now, and the preferred one wins although A# was asked for.
  EXPECT_EQ(find("A#"), "Bb_major");
  upsert(db, newChordValues("E_major", "E", "major", "E", "[]"));
  EXPECT_EQ(find("E"), "E_major");
  EXPECT_EQ(find("F"), "none");
  // A soft-deleted chord is not found; inserting it again revives it.
  db.execute("UPDATE chords SET deleted_at = 1 WHERE id = 'E_major'");
  EXPECT_EQ(find("E"), "none");
  // The null deleted_at in the value set overwrites the 1 set above; were that column absent, the
  // upsert would have no value to clear it with.
  upsert(db, newChordValues("E_major", "E", "major", "E", "[]"));
  EXPECT_EQ(find("E"), "E_major");
  // The text form shows the difference that the revival depends on: deletedAt is present and null,
  // ownerId is not present at all.
  EXPECT_THAT(newChordValues("i", "C", "major", "C", "[]").toString(),
              ::testing::HasSubstr("deletedAt: Value(null), ownerId: Value.absent()"));
}

TEST_F(ConditionsTest, FingeringsAndFavourites) {
  // Holds chord, instrument, tuning and fingers fixed, so that the shapes differ only in id,
  // positions and the user flag.
  auto shape = [](const char* id, const char* positions, bool user) {
    return ChordFingeringsTableCompanion{.id = id, .chordId = "C_major", .instrument = "guitar",
                                         .tuningId = "standard", .positions = positions, .fingers = "[0,3,2,0,1,0]",
                                         .isUserCreated = user};
  };
  insert(db, shape("f1", "[-1,3,2,0,1,0]", false));
  insert(db, shape("f2", "[-1,3,5,5,5,3]", true));
  // The same shape again breaks the table's UNIQUE key; OR IGNORE skips it.
  EXPECT_THROW(insert(db, shape("f3", "[-1,3,2,0,1,0]", true)), SqliteException);
  // Same positions as f1 but a different id and user flag, so neither of those two keeps shapes
  // apart in the UNIQUE key.
  insert(db, shape("f3", "[-1,3,2,0,1,0]", true), InsertMode::orIgnore);
  EXPECT_THAT(ids<ChordFingeringsTableData>(conditions::builtInFingerings()), ElementsAre("f1"));

  // Soft-deleted and still expected below, because favouriteFingerings tests is_favorite alone; m2
  // is live but no favourite and stays out.
  insert(db, FingeringFavoritesCompanion{.deletedAt = DateTime::fromUnixSeconds(1), .syncStatus = "pending", .id = "m1",
                                         .fingeringId = "f1", .isFavorite = true});
  insert(db, FingeringFavoritesCompanion{.syncStatus = "pending", .id = "m2", .fingeringId = "f2", .isFavorite = false});
  EXPECT_THAT(ids<FingeringFavoriteData>(conditions::favouriteFingerings()), ElementsAre("m1"));
  // Two marks of no owner on one shape are both accepted; of one owner they conflict.
  insert(db, FingeringFavoritesCompanion{.id = "m3", .fingeringId = "f2"});
  // SQLite treats NULLs as distinct in a UNIQUE key, so m2 and m3, both without an owner, can
  // share f2. Owner u may mark f2 once as m4; m5 repeats that pair and is refused.
  insert(db, FingeringFavoritesCompanion{.ownerId = "u", .id = "m4", .fingeringId = "f2"});
  EXPECT_THROW(insert(db, FingeringFavoritesCompanion{.ownerId = "u", .id = "m5", .fingeringId = "f2"}),
               SqliteException);
}

TEST_F(ConditionsTest, LayoutsNotesAndTrash) {
  auto layout = [](const char* id, std::int64_t created) {
    return DisplayLayoutsCompanion{
        .createdAt = DateTime::fromUnixSeconds(created), .id = id, .name = "L", .settingsJson = "{}"};
  };
  // Passing data() as a C string works because the view covers a whole string literal, which ends
  // in a null character.
  insert(db, layout(kDefaultDisplayLayoutId.data(), 1));
  EXPECT_TRUE(select<DisplayLayout>(db, conditions::listedDisplayLayouts()).empty());
  insert(db, layout("b", 30));
  insert(db, layout("a", 20));
  // Has the earliest creation time, so it would head the list if the soft-delete condition failed
  // to drop it.
  insert(db, layout("gone", 10));
  db.execute("UPDATE display_layouts SET deleted_at = 5 WHERE id = 'gone'");
  EXPECT_THAT(ids<DisplayLayout>(conditions::listedDisplayLayouts(), conditions::kCreationOrder),
              ElementsAre("a", "b"));

  // Inserted in the order 2, 0, 1 so that the expected sequence can come only from z_index. n1 is
  // hidden and must still be listed.
  for (auto [id, z] : {std::pair{"n2", 2}, {"n0", 0}, {"n1", 1}})
    insert(db, SongStickyNotesCompanion{.id = id, .songId = "s", .hidden = z == 1, .zIndex = z});
  insert(db, SongStickyNotesCompanion{.deletedAt = DateTime::fromUnixSeconds(3), .id = "nx", .songId = "s"});
  insert(db, SongStickyNotesCompanion{.id = "other", .songId = "t"});
  EXPECT_THAT(ids<SongStickyNote>(conditions::liveNotesOfSong("s"), conditions::kStackOrder),
              ElementsAre("n0", "n1", "n2"));

  // The two trashed lists have update times 10 and 20; the trash order is descending, so "new"
  // comes before "old" despite being inserted later.
  insert(db, SetlistsCompanion{.updatedAt = DateTime::fromUnixSeconds(10), .deletedAt = DateTime::fromUnixSeconds(10),
                               .id = "old", .title = "Old"});
  insert(db, SetlistsCompanion{.updatedAt = DateTime::fromUnixSeconds(20), .deletedAt = DateTime::fromUnixSeconds(20),
                               .id = "new", .title = "New"});
  insert(db, SetlistsCompanion{.id = "live", .title = "Live", .eventDate = std::nullopt});
  EXPECT_THAT(ids<Setlist>(conditions::trashedSetlists(), conditions::kTrashOrder), ElementsAre("new", "old"));
  // A date stored as null must appear in the JSON as an explicit null.
  EXPECT_TRUE(select<Setlist>(db, conditions::setlistById("live")).at(0).toJson()["eventDate"].is_null());
}

TEST_F(ConditionsTest, TagsOfASongLeaveOutSoftDeletedLinksAndTags) {
  insert(db, TagsCompanion{.id = "t1", .name = "rock"});
  insert(db, TagsCompanion{.id = "t2", .name = "acoustic"});
  insert(db, TagsCompanion{.deletedAt = DateTime::fromUnixSeconds(1), .id = "t3", .name = "gone"});
  insert(db, TagsCompanion{.id = "t4", .name = "unlinked"});
  insert(db, SongTagsCompanion{.id = "l1", .songId = "s", .tagId = "t1"});
  insert(db, SongTagsCompanion{.id = "l2", .songId = "s", .tagId = "t2"});
  // A live link to a soft-deleted tag: only the condition on the tags side of the join removes it.
  insert(db, SongTagsCompanion{.id = "l3", .songId = "s", .tagId = "t3"});
  // The opposite case, a live tag behind a soft-deleted link, which only the condition on
  // song_tags removes.
  insert(db, SongTagsCompanion{.deletedAt = DateTime::fromUnixSeconds(1), .id = "l4", .songId = "s", .tagId = "t4"});
  // The statement is held by reference and belongs to the connection's cache, so it must be reset
  // after the loop: SQLite refuses new bindings on a statement that has been stepped and not
  // reset.
  Statement& statement = db.cached(tagsOfSongSql());
  statement.bind(1, std::string_view("s"));
  std::vector<std::string> names;
  while (statement.step()) names.push_back(readRow<Tag>(statement).name);
  statement.reset();
  // "rock" was inserted and linked first, so this sequence shows the ordering by name.
  EXPECT_THAT(names, ElementsAre("acoustic", "rock"));
}

TEST_F(ConditionsTest, BandsAndMemberships) {
  // Leaves name and position absent, so the values read back below are the defaults, an empty name
  // and position 0.
  insert(db, BandMembersCompanion{.id = "m", .bandId = "b"});
  const auto member = select<BandMember>(db, conditions::lineUpOfBand("b")).at(0);
  EXPECT_EQ(member.name, "");
  EXPECT_EQ(member.position, 0);
  for (const char* id : {"active", "removed", "deleted"}) {
    // Gives no status, so the row named "active" can match below only through the column's
    // default.
    db.execute("INSERT INTO band_account_memberships (id, band_id, user_id, role) VALUES (?, 'b', 'u', 'member')",
               {SqlValue(id)});
  }
  db.execute("UPDATE band_account_memberships SET status = 'removed' WHERE id = 'removed'");
  // Keeps its active status, so it fails on deleted_at alone, while "removed" fails on status
  // alone; each half of the condition is tested separately.
  db.execute("UPDATE band_account_memberships SET deleted_at = 1 WHERE id = 'deleted'");
  EXPECT_THAT(ids<BandAccountMembership>(conditions::membershipsOfBand("b") && conditions::activeMemberships()),
              ElementsAre("active"));
  EXPECT_TRUE(select<Band>(db, conditions::bandById("nobody")).empty());
}

}  // namespace
}  // namespace qzv::database
