// Tests of the outbox's housekeeping before a push.
#include "cloud/push/outbox_compaction.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "database/sqlite.h"
#include "database/test_library.h"

namespace qzv::cloud {
namespace {

using database::Connection;
using database::SqlValue;

class Compaction : public database::TempLibraryTest {
 protected:
  // Appends an entry with a change time in seconds; gives its id.
  std::int64_t add(const std::string& table, const std::string& id, const std::string& op,
                   std::optional<std::string> fields, std::int64_t at, const std::string& payload = "{}",
                   std::int64_t attempts = 0, std::optional<std::string> error = std::nullopt) {
    // All entries share the origin 'user', so in these tests only the change time decides whether
    // two entries are of the same moment. The id is read in the same run as the insert, before
    // another insert can replace it.
    return core::runUntilComplete(db_->run([&](Connection& c) {
      c.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, changed_at, changed_fields, "
                "mutation_id, attempts, last_error, origin) VALUES (?, ?, ?, ?, ?, ?, 'm', ?, ?, 'user')",
                {SqlValue(table), SqlValue(id), SqlValue(op), SqlValue(payload), SqlValue(at),
                 fields ? SqlValue(*fields) : SqlValue(), SqlValue(attempts), error ? SqlValue(*error) : SqlValue()});
      return c.lastInsertRowId();
    }));
  }
  std::int64_t coalesce() { return core::runUntilComplete(coalescePendingChanges(*db_)); }
};

// The old text edit folds into the artist edit because the newest entry names the text again,
// while the artist edit stays since nothing newer names that field.
TEST_F(Compaction, FieldScopedRunsKeepEachFieldsOwnTime) {
  add("songs", "s1", "update", R"(["chordpro_text"])", 100, R"({"chordpro_text":"a","__text_base":"x"})", 2, "e-old");
  add("songs", "s1", "update", R"(["artist"])", 200, R"({"artist":"b"})", 2, "e-mid");
  const auto newest = add("songs", "s1", "update", R"(["chordpro_text"])", 300, R"({"chordpro_text":"c"})");
  EXPECT_EQ(coalesce(), 1);
  const auto left = outbox();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].changedFields, R"(["artist","chordpro_text"])");
  // The folded entry and the kept one both have 2 attempts, so the error is taken from the older
  // of them.
  EXPECT_EQ(left[0].attempts, 2);
  EXPECT_EQ(left[0].lastError, "e-old");
  // The merged entry carries the text base from before the first text edit.
  EXPECT_EQ(left[0].payload, R"({"artist":"b","__text_base":"x"})");
  // The newest entry forms a segment of its own and keeps its id and its single field.
  EXPECT_EQ(left[1].id, newest);
  EXPECT_EQ(left[1].changedFields, R"(["chordpro_text"])");
}

// Neither field is named twice, so only the equal time and origin allow the merge. With equal
// times the higher id counts as newer.
TEST_F(Compaction, SameMomentFieldEntriesMergeIntoTheNewer) {
  add("songs", "s1", "update", R"(["title"])", 100);
  add("songs", "s1", "update", R"(["artist"])", 100);
  EXPECT_EQ(coalesce(), 1);
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].changedFields, R"(["artist","title"])");
}

// The insert has no field list, so the merged entry has none either, and the attempts and error
// come from the entry that failed 3 times. Two of the three s1 entries are removed and none of
// s2's.
TEST_F(Compaction, AnInsertAndItsUpdatesBecomeOneInsert) {
  add("songs", "s1", "insert", std::nullopt, 100);
  add("songs", "s1", "update", R"(["title"])", 200);
  add("songs", "s1", "update", R"(["notes"])", 300, "{}", 3, "boom");
  add("songs", "s2", "delete", std::nullopt, 100);
  add("songs", "s2", "update", R"(["title"])", 200);
  EXPECT_EQ(coalesce(), 2);
  const auto left = outbox();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].recordId, "s1");
  EXPECT_EQ(left[0].operation, "insert");
  EXPECT_FALSE(left[0].changedFields);
  EXPECT_EQ(left[0].attempts, 3);
  EXPECT_EQ(left[0].lastError, "boom");
  EXPECT_EQ(left[1].recordId, "s2");  // a group with a delete is left alone
  EXPECT_EQ(left[2].recordId, "s2");
}

// Both entries of x1 go, the second because its payload sets deleted_at although its operation is
// "update". What stays is the tag's delete, the lone insert of x2, and both entries of x3, as a
// hard_delete doesn't count here.
TEST_F(Compaction, CreatedThenDeletedMatchesTableAndRecord) {
  add("songs", "x1", "insert", std::nullopt, 100);
  add("songs", "x1", "update", R"(["deleted_at"])", 200, R"({"deleted_at":"2024-01-01T00:00:00"})");
  // A tag with the same id was only deleted: its entry stays.
  add("tags", "x1", "delete", std::nullopt, 100);
  add("songs", "x2", "insert", std::nullopt, 100);
  add("songs", "x3", "insert", std::nullopt, 100);
  add("songs", "x3", "hard_delete", std::nullopt, 200);
  EXPECT_EQ(core::runUntilComplete(dropCreatedThenDeleted(*db_)), 2);
  const auto left = outbox();
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0].targetTable, "tags");
}

TEST_F(Compaction, UnknownTablesGoFirstAndBulkSplitsQueueOnce) {
  add("old_table", "a", "update", std::nullopt, 100);
  // This whole-row entry is what later keeps "a" from being queued a second time.
  add("songs", "a", "update", std::nullopt, 100);
  EXPECT_EQ(core::runUntilComplete(pruneChangeLogTables(*db_)), 1);
  const auto bulk = add("songs", "__bulk__", "update", R"(["title"])", 150, R"({"ids":["a","b","b"]})");
  // Of the four refused ids only one is queued: "a" is already waiting, the second "b" is a
  // repeat, and the bulk marker is no record.
  EXPECT_EQ(core::runUntilComplete(splitRejectedBulkRows(*db_, bulk, {"a", "b", "b", "__bulk__"})), 1);
  const auto left = outbox();
  ASSERT_EQ(left.size(), 3u);
  // The bulk entry remains in the table and is only marked synced.
  EXPECT_TRUE(left[1].syncedAt);
  EXPECT_EQ(left[2].recordId, "b");
  EXPECT_EQ(left[2].changedFields, R"(["title"])");
  EXPECT_EQ(left[2].payload, R"({"id":"b"})");
}

// Another connection holds the write lock: the prune tries again after 50, 100 and 150 ms, so a
// lock let go in the meantime costs nothing, and one held past the fourth try fails the prune.
TEST_F(Compaction, APruneWaitsOutALockedDatabaseAndGivesUpAfterItsFourthTry) {
  add("old_table", "a", "update", std::nullopt, 100);
  // Without a busy timeout SQLite reports the lock at once, so the waiting seen here is that of
  // the retries and not SQLite's own.
  core::runUntilComplete(db_->run([](Connection& c) { c.setBusyTimeout(0); }));
  auto other = Connection::open((home_->root() / "library.db").string());
  other.execute("BEGIN EXCLUSIVE");
  // The tries come at about 0, 50 and 150 ms, so a lock released at 100 ms fails the first two and
  // lets the third through. The timer can fire because the main loop runs while the prune is
  // waited for, and it holds a pointer to the local connection, which must outlive it.
  g_timeout_add(
      100,
      [](gpointer data) {
        static_cast<Connection*>(data)->execute("COMMIT");
        return G_SOURCE_REMOVE;
      },
      &other);
  EXPECT_EQ(core::runUntilComplete(pruneChangeLogTables(*db_)), 1);

  add("old_table", "b", "update", std::nullopt, 100);
  // Nothing releases this lock during the prune, so all four tries fail after 300 ms of waiting,
  // and the lock error itself has to reach the caller.
  other.execute("BEGIN EXCLUSIVE");
  try {
    core::runUntilComplete(pruneChangeLogTables(*db_));
    ADD_FAILURE() << "the prune went through a held lock";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string_view(e.what()).find("database is locked"), std::string_view::npos) << e.what();
  }
  other.execute("COMMIT");
  // The failed prune left the entry in place, and with the lock gone the same call removes it.
  EXPECT_EQ(core::runUntilComplete(pruneChangeLogTables(*db_)), 1);
}

TEST_F(Compaction, ManyDeletionsGoInChunksBelowTheParameterLimit) {
  core::runUntilComplete(db_->run([](Connection& c) {
    // Dividing by 2 gives 20000 records with an insert and a delete each. All 40000 ids are to be
    // deleted, more than the 32766 values SQLite accepts in one statement by default, so a single
    // statement would fail.
    for (int i = 0; i < 40000; ++i) {
      c.execute("INSERT INTO sync_change_logs (table_name, record_id, operation, payload, changed_at, mutation_id) VALUES "
                "('songs', ?, ?, '{}', ?, 'm')",
                {SqlValue("r" + std::to_string(i / 2)), SqlValue(i % 2 ? "delete" : "insert"), SqlValue(i)});
    }
  }));
  EXPECT_EQ(core::runUntilComplete(dropCreatedThenDeleted(*db_)), 40000);
  EXPECT_TRUE(outbox().empty());
}

}  // namespace
}  // namespace qzv::cloud
