// Tests of the change-logged write: the row write and its outbox row commit together or not at all.
#include "database/change_log.h"

#include <gtest/gtest.h>

#include "database/test_library.h"

#include <nlohmann/json.hpp>

#include "core/task.h"
#include "core/temp_home.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"

namespace qzv::database {
namespace {

namespace fs = std::filesystem;

class ChangeLogTest : public TempLibraryTest {
 protected:
  std::int64_t count(const std::string& sql) {
    return core::runUntilComplete(db_->run([sql](Connection& c) { return c.queryValue(sql)->integer(); }));
  }

};

core::Task<void> insertTag(LibraryDatabase& db, std::string id, FieldNames fields) {
  co_await ChangeLogDao(db).loggedWrite(
      "tags", id, "insert", idPayload(id),
      [id](Connection& c) { c.execute("INSERT INTO tags (id, name) VALUES (?, 'Live')", {SqlValue(id)}); },
      std::move(fields));
}

TEST_F(ChangeLogTest, TheWriteAndItsOutboxRowCommitTogether) {
  core::runUntilComplete(insertTag(*db_, "t1", {"title", "artist"}));
  core::runUntilComplete(insertTag(*db_, "t2", {}));
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].targetTable, "tags");
  EXPECT_EQ(rows[0].recordId, "t1");
  EXPECT_EQ(rows[0].operation, "insert");
  EXPECT_EQ(rows[0].payload, R"({"id":"t1"})");
  EXPECT_EQ(rows[0].changedFields, R"(["artist","title"])");
  EXPECT_EQ(rows[0].origin, "user");
  EXPECT_EQ(rows[0].attempts, 0);
  EXPECT_EQ(rows[0].syncedAt, std::nullopt);
  EXPECT_EQ(rows[1].changedFields, std::nullopt);  // an empty set is NULL, not "[]"
  ASSERT_TRUE(rows[0].mutationId && rows[1].mutationId);
  EXPECT_EQ(rows[0].mutationId->size(), 36u);
  EXPECT_NE(rows[0].mutationId, rows[1].mutationId);

  // A failing table write leaves no outbox row; a failing outbox insert undoes the table write.
  EXPECT_THROW(core::runUntilComplete(insertTag(*db_, "t1", {})), SqliteException);  // duplicate id
  EXPECT_EQ(outbox().size(), 2u);
  EXPECT_THROW(core::runUntilComplete(ChangeLogDao(*db_).loggedWrite(
                   "tags", "t3", "insert", "{}",
                   [](Connection& c) {
                     c.execute("INSERT INTO tags (id, name) VALUES ('t3', 'x')");
                     // The outbox insert will fail: its mutation id column is made to refuse it.
                     c.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON sync_change_logs BEGIN SELECT RAISE(ABORT, 'no'); END");
                   })),
               SqliteException);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE id = 't3'"), 0);
}

TEST_F(ChangeLogTest, AWriteThatMatchesNothingQueuesNothing) {
  const auto changed = core::runUntilComplete(ChangeLogDao(*db_).loggedWrite(
      "tags", "missing", "update", R"({"id":"missing","name":"x"})",
      [](Connection& c) { return c.execute("UPDATE tags SET name = 'x' WHERE id = 'missing'"); }));
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(outbox().empty());
}

}  // namespace
}  // namespace qzv::database
