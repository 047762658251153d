// The generator's promise: a column added to a table's description reaches the outbox payload,
// the upgrade check and the row mapping with no other edit. Built against the code generated
// from testdata/added_column_tables.txt, whose songs table has the column added_note that the
// file made below lacks.
#include <gtest/gtest.h>

#include "database/rows.h"
#include "database/schema_upgrade.h"
#include "database/table_names.h"
#include "database/writes.h"

namespace qzv::database {
namespace {

constexpr std::string_view kAdded = "added_note";

// The file as the description without the added column made it, holding one song.
Connection earlierFile() {
  auto db = Connection::openInMemory();
  std::string columns;
  for (const auto& c : Song::table().columns()) {
    if (c.name == kAdded) continue;
    columns += (columns.empty() ? "" : ", ") + c.sql();
  }
  db.exec("CREATE TABLE songs (" + columns + ", PRIMARY KEY (id))");
  db.exec("INSERT INTO songs (id, title) VALUES ('s1', 'Old')");
  return db;
}

TEST(AddedColumn, ReachesTheUpgradeCheckTheRowMappingAndThePayload) {
  auto db = earlierFile();
  ASSERT_FALSE(columnExists(db, tables::songs::kTable, kAdded));
  completeSchema(db);
  EXPECT_TRUE(columnExists(db, tables::songs::kTable, tables::songs::kAddedNote));
  completeSchema(db);  // nothing left to add

  // The row mapping: the earlier row reads with the column empty, a written value reads back.
  EXPECT_EQ(select<Song>(db).at(0).addedNote, std::nullopt);
  SongsCompanion v;
  v.id = std::string("s1");
  v.addedNote = std::string("new");
  EXPECT_EQ(update(db, v, Where::equals(tables::songs::kId, SqlValue("s1"))), 1);
  EXPECT_EQ(select<Song>(db).at(0).addedNote, "new");

  // The outbox payload: at the place of the columns that the outbox line does not name.
  v.title = std::string("Title");
  v.syncStatus = std::string("pending");
  v.createdAt = DateTime::fromUnixSeconds(1);  // left out by the description
  EXPECT_EQ(changePayload(v), R"({"id":"s1","title":"Title","added_note":"new","sync_status":"pending"})");
}

}  // namespace
}  // namespace qzv::database
