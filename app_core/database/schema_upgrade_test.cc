// Tests of the schema step that runs every time the library database is opened.
#include "database/schema_upgrade.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/task.h"
#include "core/temp_home.h"
#include "database/library_database.h"
#include "database/storage_log.h"

namespace qzv::database {
namespace {

namespace fs = std::filesystem;

// ---- fixtures: the library file as each earlier version left it, built with the sqlite3 tool

// The step that created each table that the first version did not have.
const std::map<std::string, int> kTableSince = {
    {"tags", 3},          {"song_tags", 3},         {"band_account_memberships", 7}, {"band_keys", 10},
    {"band_songs", 11},   {"band_song_prefs", 12},  {"fingering_favorites", 16},     {"sync_dead_letter", 19},
    {"attachment_download_state", 25}, {"print_layouts", 26}, {"dmx_fixtures", 27},  {"dmx_scenes", 27},
    {"dmx_chases", 27},   {"setlist_print_layouts", 28}, {"song_sticky_notes", 29},  {"setlist_sticky_notes", 29},
    {"user_settings", 33}};

// The first step that added each later column.
int columnSince(std::string_view table, std::string_view column) {
  // The number is the step that adds the column, so a file at that version already has it. With
  // {"band_song_prefs", "rating"} at 14, a version 13 fixture lacks rating and a version 14
  // fixture has it.
  static const std::map<std::pair<std::string, std::string>, int> since = {
      {{"setlists", "archived_at"}, 2},
      {{"band_members", "name"}, 4}, {{"band_members", "user_id"}, 4}, {{"band_members", "account_role"}, 4},
      {{"band_members", "position"}, 4},
      {{"artists", "user_id"}, 5}, {{"artists", "email"}, 5},
      {{"sync_change_logs", "changed_fields"}, 8},
      {{"songs", "song_content_kind"}, 9}, {{"songs", "attachment_json"}, 9}, {{"songs", "workflow_status"}, 9},
      {{"band_song_prefs", "hidden"}, 13}, {{"band_song_prefs", "rating"}, 14},
      {{"band_songs", "payload_hash"}, 15},
      {{"sync_change_logs", "mutation_id"}, 19}, {{"sync_change_logs", "attempts"}, 19},
      {{"sync_change_logs", "last_error"}, 19},
      {{"setlist_songs", "dmx_cue_ref"}, 27},
      {{"sync_change_logs", "origin"}, 36},
      {{"setlist_songs", "transpose_steps"}, 37},
      {{"songs", "content_modified_at"}, 38},
  };
  // Both note tables appear at 29 and then grow in two steps, so one rule serves the pair. Their
  // remaining columns fall through to the map, are not found there and count as 1.
  if (table == "song_sticky_notes" || table == "setlist_sticky_notes") {
    if (column == "hidden") return 30;
    for (auto c : {"title", "title_font_family", "title_font_size", "title_font_color", "title_bold", "title_italic",
                   "content_bold", "content_italic"})
      if (column == c) return 31;
  }
  auto it = since.find({std::string(table), std::string(column)});
  // A column without an entry counts as present from the start. A column newly added to the
  // description therefore needs an entry above, or the old fixtures will already contain it and
  // the upgrade that adds it goes untested.
  return it == since.end() ? 1 : it->second;
}

// A table missing from kTableSince belongs to the first version. This check also makes the default
// of 1 in columnSince harmless for later tables, because buildFixture skips the whole table before
// its columns matter.
bool tableAt(std::string_view table, int version) {
  auto it = kTableSince.find(std::string(table));
  return it == kTableSince.end() || it->second <= version;
}

// Derives the old CREATE TABLE from today's description by cutting out the columns that came
// later. This works on the statement's text, so c.sql() must appear in it exactly as
// createStatement() writes it.
std::string createAt(const TableDefinition& table, int version) {
  std::string sql = table.createStatement();
  for (const auto& c : table.columns()) {
    if (columnSince(table.sqlName(), c.name) <= version) continue;
    // The leading comma goes with the column, which leaves a valid list behind. A later column
    // therefore cannot be the table's first one: the piece would not be found, and erase throws
    // std::out_of_range for that position.
    const std::string piece = ", " + c.sql();
    sql.erase(sql.find(piece), piece.size());
  }
  // Before step 9 songs named their artist by id.
  if (table.sqlName() == "songs" && version < 9) {
    // The old column goes in just before title, found by its exact definition. If the description
    // of title changes, this text must change with it, since insert throws when the search fails.
    const std::string title = "\"title\" TEXT NOT NULL";
    sql.insert(sql.find(title), "\"artist_id\" TEXT NULL, ");
  }
  return sql + ";\n";
}

// An insert of one row that names the given columns and fills every other required column.
std::string insertAt(std::string_view tableName, int version, std::map<std::string, std::string> values) {
  // The values are SQL literals, so text must bring its own quotes, as in "'s1'". The name must be
  // one that tableNamed knows, because the result is dereferenced at once.
  const TableDefinition& table = *tableNamed(tableName);
  for (const auto& c : table.columns()) {
    // Columns newer than the version are not filled in, as the old table would reject them. Names
    // passed by the caller are not checked against the version: this lets artist_id through, which
    // the description lacks, but leaves the caller to omit columns that are too new.
    if (columnSince(tableName, c.name) > version || values.count(std::string(c.name))) continue;
    if (c.requiredOnInsert()) values[std::string(c.name)] = c.kind == ColumnKind::text ? "'x'" : "0";
  }
  std::string columns, literals;
  // Both lists are built in the same pass over the map, so each literal stays in step with its
  // column whatever order the caller used.
  for (const auto& [k, v] : values) {
    columns += (columns.empty() ? "" : ", ") + quoteIdentifier(k);
    literals += (literals.empty() ? "" : ", ") + v;
  }
  return "INSERT INTO " + quoteIdentifier(tableName) + " (" + columns + ") VALUES (" + literals + ");\n";
}

constexpr long long kSeconds = 1700000000;

// The library as version `version` left it, with a few rows that the upgrade must carry.
void buildFixture(const fs::path& file, int version) {
  std::string sql = "BEGIN;\n";
  for (const auto& t : allTables())
    if (tableAt(t.sqlName(), version)) sql += createAt(t, version);
  // Files below version 17 hold milliseconds. The extra 123 makes the value 1700000000123, so the
  // expected 1700000000 also shows that the fraction is dropped.
  const std::string time = std::to_string(version < 17 ? kSeconds * 1000 + 123 : kSeconds);
  std::map<std::string, std::string> song = {{"id", "'s1'"}, {"title", "'Song'"}, {"created_at", time},
                                             {"updated_at", time}, {"chordpro_text", "'[G#m]la'"}};
  // Before step 9 the artist text is left empty and just the id leads to the name. The upgraded
  // song must then show 'Band A', which it can get from the artists row alone.
  if (version < 9) {
    song["artist_id"] = "'a1'";
    song["artist"] = "''";
  } else {
    song["artist"] = "'Band A'";
  }
  sql += insertAt("songs", version, song);
  std::map<std::string, std::string> artist = {{"id", "'a1'"}, {"name", "'Band A'"}};
  // insertAt does not filter the values it is given, so the version check for this column has to
  // be made here.
  if (version >= 5) artist["user_id"] = "'u1'";
  sql += insertAt("artists", version, artist);
  // The sharp id and root are what the chord renaming works on, and the fingering below refers to
  // this id, so a rename must carry it along.
  sql += insertAt("chords", version, {{"id", "'G#m'"}, {"root", "'G#'"}, {"quality", "'m'"}, {"name", "'G#m'"}});
  sql += insertAt("chord_fingerings", version, {{"id", "'f1'"}, {"chord_id", "'G#m'"}, {"is_user_created", "1"}});
  sql += insertAt("bands", version, {{"id", "'b1'"}, {"name", "'The Band'"}});
  std::map<std::string, std::string> member = {{"id", "'m1'"}, {"band_id", "'b1'"}, {"artist_id", "'a1'"}};
  sql += insertAt("band_members", version, member);
  sql += insertAt("sync_change_logs", version,
                  {{"table_name", "'songs'"}, {"record_id", "'s1'"}, {"operation", "'insert'"},
                   {"payload", "'{}'"}, {"changed_at", time}});
  // Later fixtures carry the partial index themselves, while earlier ones rely on the upgrade to
  // make it. The tests expect it in both cases.
  if (version >= 34)
    sql += "CREATE INDEX sync_change_logs_pending_idx ON sync_change_logs (synced_at) WHERE synced_at IS NULL;\n";
  // runSchemaStep chooses its starting step from this number, so it must match the shape of the
  // tables built above.
  sql += "COMMIT;\nPRAGMA user_version = " + std::to_string(version) + ";\n";

  // The script is piped to the sqlite3 command, which must be on the PATH. With -bail the tool
  // stops at the first failing statement and exits with an error code.
  FILE* tool = ::popen(("sqlite3 -bail '" + file.string() + "' > /dev/null").c_str(), "w");
  ASSERT_NE(tool, nullptr);
  std::fputs(sql.c_str(), tool);
  // pclose waits for the tool to finish, so the file is complete when this returns. A failed
  // ASSERT leaves this function but not the test that called it; the script is printed to show
  // what was run.
  ASSERT_EQ(::pclose(tool), 0) << sql;
}

class SchemaUpgradeTest : public testing::Test {
 protected:
  // The temporary home is installed before each test body, and file() depends on it, so file()
  // cannot be used from a constructor.
  void SetUp() override { home_ = &core::installTempHome(); }
  fs::path file(const std::string& name) { return home_->root() / name; }
  core::TempHome* home_ = nullptr;
};

std::vector<std::string> columnsOf(Connection& db, std::string_view table) {
  std::vector<std::string> out;
  for (const auto& row : db.query("SELECT name FROM pragma_table_info(?)", {SqlValue(table)}))
    out.push_back(row.find("name")->text());
  return out;
}

bool hasIndex(Connection& db, std::string_view name) {
  return db.queryValue("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {SqlValue(name)}).has_value();
}

// Numbers are turned into text, so one helper serves all comparisons: a true SQL condition reads
// as "1". A query that gives no value reads as "none".
std::string text(Connection& db, std::string_view sql) {
  auto v = db.queryValue(sql);
  return v ? (v->isText() ? v->text() : v->toString()) : "none";
}

TEST_F(SchemaUpgradeTest, ANewFileGetsTheWholeSchema) {
  Connection db = Connection::open(file("new.db").string());
  runSchemaStep(db);
  EXPECT_EQ(db.userVersion(), 38);
  std::vector<std::string> tables;
  // Order by rowid follows the order of creation, which is compared with allTables() below. The
  // name filter leaves out SQLite's internal tables, such as sqlite_sequence.
  for (const auto& row : db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"))
    tables.push_back(row.find("name")->text());
  // This must be an ASSERT: the loop below indexes allTables() by the position in tables.
  ASSERT_EQ(tables.size(), allTables().size());
  for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(tables[i], allTables()[i].sqlName());
  EXPECT_TRUE(hasIndex(db, "sync_change_logs_pending_idx"));
  // A new file does not go through the step that makes this index; files upgraded from below
  // version 23 do have it.
  EXPECT_FALSE(hasIndex(db, "sync_change_logs_mutation_id_uidx"));
}

// Every earlier version ends at 38 with every current column and its rows kept.
TEST_F(SchemaUpgradeTest, EveryEarlierVersionUpgradesWithItsDataKept) {
  for (int version = 1; version <= 37; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    const fs::path path = file("v" + std::to_string(version) + ".db");
    buildFixture(path, version);
    Connection db = Connection::open(path.string());
    ASSERT_NO_THROW(runSchemaStep(db));
    EXPECT_EQ(db.userVersion(), 38);
    for (const auto& t : allTables()) {
      std::vector<std::string> expected;
      for (const auto& c : t.columns()) expected.emplace_back(c.name);
      auto actual = columnsOf(db, t.sqlName());
      // ALTER TABLE ADD COLUMN appends at the end, so an upgraded table may order its columns
      // differently from the description. Sorting both sides compares the set of names alone.
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
      EXPECT_EQ(actual, expected) << t.sqlName();
    }
    // The song, its times in seconds, its artist named, its content time stamped.
    EXPECT_EQ(text(db, "SELECT title FROM songs WHERE id = 's1'"), "Song");
    EXPECT_EQ(text(db, "SELECT created_at FROM songs WHERE id = 's1'"), std::to_string(kSeconds));
    EXPECT_EQ(text(db, "SELECT artist FROM songs WHERE id = 's1'"), "Band A");
    // The comparison gives 1 when both times are set and equal. A content time left NULL would
    // make the result NULL and fail here.
    EXPECT_EQ(text(db, "SELECT content_modified_at = updated_at FROM songs WHERE id = 's1'"), "1");
    EXPECT_EQ(text(db, "SELECT chordpro_text FROM songs WHERE id = 's1'"), "[G#m]la");
    // The band member and the pending outbox row.
    EXPECT_EQ(text(db, "SELECT band_id FROM band_members WHERE id = 'm1'"), "b1");
    EXPECT_EQ(text(db, "SELECT record_id FROM sync_change_logs"), "s1");
    EXPECT_EQ(text(db, "SELECT changed_at FROM sync_change_logs"), std::to_string(kSeconds));
    EXPECT_EQ(text(db, "SELECT attempts FROM sync_change_logs"), "0");
    // A row logged before the column existed gets an id made up for it. From 19 on the fixture has
    // the column itself, so there is nothing to backfill.
    if (version < 19) EXPECT_EQ(text(db, "SELECT mutation_id FROM sync_change_logs"), "legacy-1");
    // Sharp chord roots became flat ones before version 21.
    if (version < 21) {
      // The id, the root and the fingering's reference must move together: G#m with root G#
      // becomes Abm with root Ab, and f1 follows.
      EXPECT_EQ(text(db, "SELECT root FROM chords WHERE id = 'Abm'"), "Ab");
      EXPECT_EQ(text(db, "SELECT chord_id FROM chord_fingerings WHERE id = 'f1'"), "Abm");
      EXPECT_EQ(text(db, "SELECT COUNT(*) FROM chords WHERE id = 'G#m'"), "0");
    }
    // The fixtures never contain this index, so it appears where the upgrade made it: a start at
    // 22 still runs step 23 and ends with it, a start at 23 does not.
    EXPECT_EQ(hasIndex(db, "sync_change_logs_mutation_id_uidx"), version < 23);
    EXPECT_TRUE(hasIndex(db, "sync_change_logs_pending_idx"));
    EXPECT_TRUE(hasIndex(db, "sync_change_logs_record_origin_idx"));
    EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
  }
}

TEST_F(SchemaUpgradeTest, AnInterruptedUpgradeRunsAgainFromItsOldVersion) {
  const fs::path path = file("v18.db");
  buildFixture(path, 18);
  Connection db = Connection::open(path.string());
  // Calling the steps directly bypasses the version write, so the file has all its new columns but
  // still says 18. runSchemaStep then repeats steps 19 to 38 over tables that are already
  // upgraded.
  upgradeSchema(db, 18, 38);  // completed, but the version was never written
  EXPECT_EQ(db.userVersion(), 18);
  ASSERT_NO_THROW(runSchemaStep(db));
  EXPECT_EQ(db.userVersion(), 38);
}

TEST_F(SchemaUpgradeTest, ANewerFileIsRefusedAndLeftUnchanged) {
  const fs::path path = file("v45.db");
  buildFixture(path, 37);
  {
    // The inner scope closes the connection before the bytes are read, so the snapshot includes
    // the new version number.
    Connection db = Connection::open(path.string());
    db.setUserVersion(45);
  }
  std::ifstream before(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(before)), {});
  // The refusal is expected from the first use of the database, the getValue call, and not from
  // constructing the object, which is why this stands outside the try.
  auto database = std::make_shared<LibraryDatabase>([path] { return openDatabaseFile(path, &runSchemaStep); });
  try {
    core::runUntilComplete(AppMetaDao(*database).getValue("x"));
    FAIL() << "opened";
  } catch (const LibraryTooNewException& e) {
    EXPECT_EQ(e.version(), 45);
    EXPECT_STREQ(e.what(), "LibraryTooNewException(version: 45, supported: 38)");
  }
  // Closing comes before the second read, so that anything the refused open had written would be
  // in the file by then.
  core::runUntilComplete(database->close());
  std::ifstream after(path, std::ios::binary);
  // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary file.
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(after)), {}) == bytes) << "the file changed";
}

// A file of the current version from a build whose record index had no `origin` gets the wider
// index in its place at its next open, and a pending-records count reads that index alone.
TEST_F(SchemaUpgradeTest, TheOutboxRecordIndexWithoutOriginIsReplaced) {
  Connection db = Connection::open(file("record.db").string());
  runSchemaStep(db);
  // The file is already at 38, so no numbered step will run again. The swap of indexes must come
  // from the work done at every open.
  db.exec(
      "DROP INDEX sync_change_logs_record_origin_idx;"
      "CREATE INDEX sync_change_logs_record_idx ON sync_change_logs (table_name, record_id, synced_at);"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload, origin) VALUES "
      "('songs', 's1', 'update', '{}', 'user'), ('songs', 's1', 'update', '{}', 'user'), "
      "('songs', 's2', 'update', '{}', 'system');");
  runSchemaStep(db);
  EXPECT_FALSE(hasIndex(db, "sync_change_logs_record_idx"));
  EXPECT_TRUE(hasIndex(db, "sync_change_logs_record_origin_idx"));
  // The unary plus keeps SQLite from matching this term to the partial pending index. The count is
  // 1 because the two s1 rows collapse into one and s2 has another origin.
  const std::string count =
      "SELECT COUNT(*) FROM (SELECT DISTINCT table_name, record_id FROM sync_change_logs "
      "WHERE +synced_at IS NULL AND origin = 'user')";
  EXPECT_EQ(text(db, count), "1");
  std::string plan;
  for (const auto& row : db.query("EXPLAIN QUERY PLAN " + count)) plan += row.find("detail")->text() + "\n";
  // COVERING means the query is answered from the index without reading the table, which needs
  // origin to be among its columns.
  EXPECT_NE(plan.find("COVERING INDEX sync_change_logs_record_origin_idx"), std::string::npos) << plan;
}

TEST_F(SchemaUpgradeTest, FromVersion37OnlyStep38Runs) {
  const fs::path path = file("v37.db");
  buildFixture(path, 37);
  Connection db = Connection::open(path.string());
  // 1234 differs from the fixture's time, so finding it in content_modified_at shows that step 38
  // copied it from updated_at.
  db.exec("UPDATE songs SET updated_at = 1234");
  runSchemaStep(db);
  EXPECT_EQ(text(db, "SELECT content_modified_at FROM songs"), "1234");
}

TEST_F(SchemaUpgradeTest, MillisecondsBoundary) {
  const fs::path path = file("v16.db");
  buildFixture(path, 16);
  Connection db = Connection::open(path.string());
  // The limit is exclusive: 100000000000 still counts as seconds and stays, while 100000000001
  // counts as milliseconds and becomes 100000000 by integer division.
  db.exec("UPDATE songs SET created_at = 100000000000, updated_at = 100000000001, deleted_at = NULL");
  upgradeSchema(db, 16, 38);
  EXPECT_EQ(text(db, "SELECT created_at FROM songs"), "100000000000");
  EXPECT_EQ(text(db, "SELECT updated_at FROM songs"), "100000000");
}

TEST_F(SchemaUpgradeTest, SharpChordWhoseFlatTwinExistsIsDropped) {
  const fs::path path = file("v20.db");
  buildFixture(path, 20);
  Connection db = Connection::open(path.string());
  // With Abm already present, renaming G#m would clash on the id. The name 'kept' tells the
  // existing row from a renamed one.
  db.exec(insertAt("chords", 20, {{"id", "'Abm'"}, {"root", "'Ab'"}, {"quality", "'m'"}, {"name", "'kept'"}}));
  // A log row for the sharp id would refer to a chord that is gone after the upgrade, so it is
  // expected to disappear too.
  db.exec(insertAt("sync_change_logs", 20, {{"table_name", "'chords'"}, {"record_id", "'G#m'"},
                                             {"operation", "'insert'"}, {"payload", "'{}'"}}));
  runSchemaStep(db);
  EXPECT_EQ(text(db, "SELECT name FROM chords WHERE id = 'Abm'"), "kept");
  EXPECT_EQ(text(db, "SELECT COUNT(*) FROM chords WHERE id = 'G#m'"), "0");
  EXPECT_EQ(text(db, "SELECT chord_id FROM chord_fingerings WHERE id = 'f1'"), "Abm");
  EXPECT_EQ(text(db, "SELECT COUNT(*) FROM sync_change_logs WHERE record_id LIKE 'G#%'"), "0");
}

TEST_F(SchemaUpgradeTest, NeverStampedLocalRowsArePromoted) {
  std::vector<storage_log::Entry> entries;
  // The observer refers to the local entries vector, so the previous one must be put back before
  // this test ends.
  auto previous = storage_log::setObserver([&](const storage_log::Entry& e) { entries.push_back(e); });
  const fs::path path = file("v34.db");
  buildFixture(path, 34);
  Connection db = Connection::open(path.string());
  // Of the four local rows just l1 qualifies: __default__ is excluded by its id, gone has a
  // deletion time, and dead is listed in sync_dead_letter below.
  for (auto [id, status, deleted] : {std::tuple{"l1", "local", "NULL"}, std::tuple{"__default__", "local", "NULL"},
                                     std::tuple{"gone", "local", "5"}, std::tuple{"dead", "local", "NULL"}}) {
    db.exec(insertAt("display_layouts", 34, {{"id", std::string("'") + id + "'"}, {"sync_status", std::string("'") + status + "'"},
                                             {"deleted_at", deleted}}));
  }
  db.exec(insertAt("sync_dead_letter", 34, {{"table_name", "'display_layouts'"}, {"record_id", "'dead'"}}));
  runSchemaStep(db);
  EXPECT_EQ(text(db, "SELECT group_concat(id) FROM display_layouts WHERE sync_status = 'pending'"), "l1");
  storage_log::setObserver(previous);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().message, "promoted never-stamped local rows");
  // The count covers all eight tables together, so 1 also shows that no other fixture row was
  // promoted.
  EXPECT_EQ(entries.front().data, (storage_log::Data{{"rows", 1}}));
}

TEST_F(SchemaUpgradeTest, RebuildKeepsIndexesTriggersAndViews) {
  Connection db = Connection::open(file("r.db").string());
  runSchemaStep(db);
  // None of these three objects is in the schema description, so the rebuild has to take them from
  // the file itself to keep them.
  db.exec(
      "CREATE INDEX artists_name ON artists (name);"
      "CREATE TRIGGER artists_touch AFTER INSERT ON artists BEGIN SELECT 1; END;"
      "CREATE VIEW artist_names AS SELECT name FROM artists;"
      "INSERT INTO artists (id, name, user_id) VALUES ('a', 'Ann', 'u');");
  rebuildTable(db, *tableNamed("artists"));
  for (auto name : {"artists_name", "artists_touch", "artist_names"})
    EXPECT_TRUE(db.queryValue("SELECT 1 FROM sqlite_master WHERE name = ?", {SqlValue(name)})) << name;
  // Reading through the view checks two things: the row was copied, and the view still resolves to
  // the rebuilt table.
  EXPECT_EQ(text(db, "SELECT name FROM artist_names"), "Ann");
  // The copy made during a rebuild must not stay behind under its temporary name.
  EXPECT_FALSE(db.queryValue("SELECT 1 FROM sqlite_master WHERE name LIKE 'tmp_for_copy_%'"));
}

TEST_F(SchemaUpgradeTest, VacuumOnlyWhenMoreThanTenMegabytesAreFree) {
  Connection db = Connection::open(file("f.db").string());
  // The page size must be set before the first table is created, as it is fixed from then on
  // without a VACUUM. At 4096 bytes, the threshold of 10485760 bytes is 2560 pages.
  db.exec("PRAGMA page_size = 4096; CREATE TABLE filler (b BLOB);");
  auto fill = [&](int pages) {
    db.exec("DELETE FROM filler");
    db.execute("INSERT INTO filler SELECT zeroblob(4000) FROM generate_series(1, ?)", {SqlValue(pages)});
  };
  (void)fill;
  // generate_series is not built in everywhere: use a recursive query.
  auto fillRows = [&](int rows) {
    // A 4000-byte blob nearly fills a 4096-byte page, so each row takes about one page and the row
    // count stands for the page count.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO filler SELECT zeroblob(4000) FROM n",
        {SqlValue(rows)});
    // Deleting the rows puts their pages on the free list but does not shrink the file, which is
    // the state that vacuumIfFragmented looks for.
    db.exec("DELETE FROM filler");
  };
  // About 100 free pages are some 400 KB, well below the limit; the 3000 used later are about 12
  // MB, above it.
  fillRows(100);
  vacuumIfFragmented(db);
  EXPECT_GT(db.queryValue("PRAGMA freelist_count")->integer(), 0);  // little free: left alone
  fillRows(3000);
  vacuumIfFragmented(db);
  // VACUUM rewrites the file without free pages, so the count drops to exactly zero.
  EXPECT_EQ(db.queryValue("PRAGMA freelist_count")->integer(), 0);
}

}  // namespace
}  // namespace qzv::database
