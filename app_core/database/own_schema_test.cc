// A library file from outside cut down to the program's own schema: code and objects it brought
// are taken out and named, the rows of the program's tables stay, and the file then opens as any.
#include "database/own_schema.h"

#include <gtest/gtest.h>

#include "core/temp_home.h"
#include "database/online_backup.h"
#include "database/schema_upgrade.h"
#include "database/sqlite.h"

namespace qzv::database {
namespace {

namespace fs = std::filesystem;

class OwnSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = &core::installTempHome();
    file_ = home_->root() / "outside.db";
    Connection c = Connection::open(file_.string());
    runSchemaStep(c);
    for (int i = 0; i < 50; ++i)
      c.execute("INSERT INTO songs (id, title, chordpro_text) VALUES (?, ?, 'x')",
                {SqlValue("s" + std::to_string(i)), SqlValue("Song " + std::to_string(i))});
  }
  std::vector<std::string> schemaText() {
    Connection c = Connection::open(file_.string());
    std::vector<std::string> out;
    for (const auto& row : c.query("SELECT type, name, sql FROM sqlite_schema ORDER BY name")) {
      std::string line;
      for (const auto& [name, value] : row.entries()) line += value.toString() + "|";
      out.push_back(line);
    }
    return out;
  }
  std::int64_t songs() {
    Connection c = Connection::open(file_.string());
    return c.queryValue("SELECT count(*) FROM songs")->integer();
  }
  void craft(const char* sql) { Connection::open(file_.string()).exec(sql); }
  core::TempHome* home_ = nullptr;
  fs::path file_;
};

TEST_F(OwnSchemaTest, EveryObjectTheProgramDoesNotMakeIsTakenOutAndNamed) {
  craft(
      "CREATE TRIGGER evil AFTER UPDATE ON songs BEGIN DELETE FROM songs; END;"
      "CREATE VIEW song_titles AS SELECT title FROM songs;"
      "CREATE TABLE extra (x);"
      "CREATE INDEX songs_by_title ON songs (title);"
      "ALTER TABLE tags ADD COLUMN sneaky TEXT DEFAULT 'x';"
      "ALTER TABLE setlists ADD COLUMN computed INTEGER GENERATED ALWAYS AS (1) VIRTUAL;"
      "CREATE INDEX sync_change_logs_record_idx ON sync_change_logs (table_name, record_id);"  // an earlier version's
      "DROP INDEX sync_dead_letter_record_idx;"
      "CREATE INDEX sync_dead_letter_record_idx ON sync_dead_letter (record_id);");
  const auto removed = keepOwnSchemaOnly(file_);
  EXPECT_EQ(describeRemovedObjects(removed),
            "trigger evil, view song_titles, table extra, index songs_by_title, column setlists.computed, column tags.sneaky");
  Connection c = Connection::open(file_.string());
  EXPECT_EQ(c.queryValue("SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view') OR name IN "
                         "('extra', 'songs_by_title')")->integer(), 0);
  EXPECT_FALSE(columnExists(c, "tags", "sneaky"));
  EXPECT_FALSE(c.queryValue("SELECT 1 FROM sqlite_schema WHERE name = 'sync_change_logs_record_idx'"));
  EXPECT_FALSE(c.queryValue("SELECT 1 FROM pragma_table_xinfo('setlists') WHERE name = 'computed'"));
  // The program's own index, given another form, is back in its own.
  EXPECT_NE(c.queryValue("SELECT sql FROM sqlite_schema WHERE name = 'sync_dead_letter_record_idx'")->text().find(
                "(table_name, record_id)"),
            std::string::npos);
  // The first save no longer deletes anything.
  c.exec("UPDATE songs SET title = 'Changed' WHERE id = 's1'");
  c.close();
  EXPECT_EQ(songs(), 50);
  checkLibraryCopy(file_);
  Connection reopened = Connection::open(file_.string());
  runSchemaStep(reopened);
  EXPECT_EQ(reopened.queryValue("PRAGMA integrity_check")->text(), "ok");
}

TEST_F(OwnSchemaTest, ALibraryOfTheProgramsOwnIsLeftAsItIs) {
  const auto before = schemaText();
  EXPECT_TRUE(keepOwnSchemaOnly(file_).empty());
  EXPECT_EQ(schemaText(), before);
  EXPECT_EQ(songs(), 50);
}

// A table of the program's in another form (a foreign key that deletes with another table) is
// rebuilt to the program's form with its rows.
TEST_F(OwnSchemaTest, ATableWithAForeignKeyOfItsOwnIsRebuiltWithItsRows) {
  craft(
      "CREATE TABLE victim_shape AS SELECT * FROM song_tags;"
      "DROP TABLE song_tags;"
      "CREATE TABLE song_tags (created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, owner_id TEXT, "
      "sync_status TEXT, version INTEGER, id TEXT PRIMARY KEY, song_id TEXT REFERENCES songs (id) ON DELETE CASCADE, "
      "tag_id TEXT);"
      "INSERT INTO song_tags (created_at, updated_at, sync_status, version, id, song_id, tag_id) "
      "VALUES (1, 1, 'local', 1, 'st1', 's1', 't1');"
      "DROP TABLE victim_shape;");
  const auto removed = keepOwnSchemaOnly(file_);
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(removed.back(), (RemovedSchemaObject{"foreign key", "song_tags"}));
  Connection c = Connection::open(file_.string());
  EXPECT_FALSE(c.queryValue("SELECT 1 FROM pragma_foreign_key_list('song_tags') WHERE on_delete = 'CASCADE'"));
  EXPECT_EQ(c.queryValue("SELECT count(*) FROM song_tags")->integer(), 1);
}

// A virtual table whose module this build lacks cannot be taken out: the file is refused whole.
TEST_F(OwnSchemaTest, AVirtualTableThatCannotBeRemovedRefusesTheFile) {
  {
    Connection c = Connection::open(file_.string());
    c.exec("PRAGMA writable_schema = ON");
    c.exec("INSERT INTO sqlite_schema (type, name, tbl_name, rootpage, sql) VALUES ('table', 'ghost', 'ghost', 0, "
           "'CREATE VIRTUAL TABLE ghost USING nosuchmodule(x)')");
  }
  EXPECT_THROW(keepOwnSchemaOnly(file_), LibraryCopyRejected);
  Connection c = Connection::open(file_.string());
  c.exec("PRAGMA writable_schema = ON");
  EXPECT_TRUE(c.queryValue("SELECT 1 FROM sqlite_schema WHERE name = 'ghost'"));
}

}  // namespace
}  // namespace qzv::database
