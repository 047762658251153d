// Tests of the schema and the value checks of the tables generated from tables.txt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "database/rows.h"
#include "database/sqlite.h"
#include "database/value_sets.h"
#include "database/writes.h"

namespace qzv::database {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the generated tables from three sides: the schema and its registry, the value check that
// guards writes, and the conversions between database rows, records, value sets, text and JSON.
// Most tests start from an in-memory database with the tables created, write with insert, update
// or upsert, and read back with select. A value set (Companion) has slots that are absent, present
// with a null or present with a value, and much of the file turns on that difference. The last
// tests walk the type lists AllRecords and AllValueSets, so a type added to a list is covered
// without a new test.
Connection freshDatabase() {
  auto db = Connection::openInMemory();
  createAllTables(db);
  return db;
}

// A path that cannot be opened yields an empty string rather than an exception.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the schema

TEST(Schema, FreshDatabaseMatchesTheCreationTexts) {
  // The process id in the name keeps test runs that overlap out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qzv_schema_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "library.db";
  {
    // The enclosing block closes this connection before the sqlite3 shell opens the same file.
    auto db = Connection::open(path.string());
    createAllTables(db);
    createAllTables(db);  // IF NOT EXISTS: a second run changes nothing
  }
  const auto out = dir / "schema.txt";
  // The sqlite3 command-line shell must be on the PATH, and its own layout of .schema output is
  // part of what is compared. The single quotes keep a path with spaces in one argument.
  const std::string command = "sqlite3 '" + path.string() + "' .schema > '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(out), readFile(QZV_DATABASE_TESTDATA "/fresh_schema.sql"));
  std::filesystem::remove_all(dir);
}

// Row i of the list is compared with entry i of the registry, so order counts. Adding a table, or
// a column to one, means changing this list and, for a table, the number 29 below.
TEST(Schema, RegistryOrderKeysAndColumnCounts) {
  struct Expected {
    const char* name;
    const char* kind;
    std::size_t columns;
    const char* key;
  };
  const Expected expected[] = {
      {"app_meta", "AppMetaTable", 2, "key"},
      {"songs", "SongsTable", 26, "id"},
      {"genres", "GenresTable", 8, "id"},
      {"artists", "ArtistsTable", 10, "id"},
      {"bands", "BandsTable", 9, "id"},
      {"band_members", "BandMembersTable", 14, "id"},
      {"band_account_memberships", "BandAccountMembershipsTable", 12, "id"},
      {"band_keys", "BandKeysTable", 11, "id"},
      {"band_songs", "BandSongsTable", 11, "id"},
      {"band_song_prefs", "BandSongPrefsTable", 16, "id"},
      {"setlists", "SetlistsTable", 13, "id"},
      {"setlist_songs", "SetlistSongsTable", 14, "id"},
      {"tags", "TagsTable", 10, "id"},
      {"song_tags", "SongTagsTable", 9, "id"},
      {"sync_change_logs", "SyncChangeLogsTable", 12, "id"},
      {"sync_dead_letter", "SyncDeadLetterTable", 10, "id"},
      {"attachment_download_state", "AttachmentDownloadStateTable", 4, "song_id"},
      {"display_layouts", "DisplayLayoutsTable", 9, "id"},
      {"print_layouts", "PrintLayoutsTable", 9, "id"},
      {"setlist_print_layouts", "SetlistPrintLayoutsTable", 8, "id"},
      {"chords", "ChordsTable", 11, "id"},
      {"chord_fingerings", "ChordFingeringsTable", 19, "id"},
      {"fingering_favorites", "FingeringFavoritesTable", 9, "id"},
      {"dmx_fixtures", "DmxFixturesTable", 16, "id"},
      {"dmx_scenes", "DmxScenesTable", 12, "id"},
      {"dmx_chases", "DmxChasesTable", 12, "id"},
      {"song_sticky_notes", "SongStickyNotesTable", 28, "id"},
      {"setlist_sticky_notes", "SetlistStickyNotesTable", 29, "id"},
      {"user_settings", "UserSettingsTable", 9, "id"},
  };
  const auto tables = allTables();
  // This has to stop the test on a mismatch, because the loop uses the registry's size to index
  // the expected list.
  ASSERT_EQ(tables.size(), 29u);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(tables[i].sqlName(), expected[i].name);
    EXPECT_EQ(tables[i].tableName(), expected[i].name);
    EXPECT_EQ(tables[i].kindName(), expected[i].kind);
    EXPECT_EQ(tables[i].columns().size(), expected[i].columns);
    EXPECT_THAT(tables[i].primaryKey(), ElementsAre(expected[i].key));
    // Addresses are compared, not contents: tableNamed must return the registry's own entry, and
    // allTables must give access to those same objects rather than copies.
    EXPECT_EQ(tableNamed(expected[i].name), &tables[i]);
  }
  EXPECT_EQ(Song::table().columns().front().name, "created_at");
  EXPECT_EQ(Song::table().columns().back().name, "workflow_status");
  // Names are looked up as they stand among the registered tables, so neither a longer text that
  // starts with a real name nor SQLite's own schema table is found.
  EXPECT_EQ(tableNamed("songs; DROP TABLE songs"), nullptr);
  EXPECT_EQ(tableNamed("sqlite_master"), nullptr);
}

TEST(Schema, TableObjectsEqualByKindAndName) {
  const TableDefinition songs = Song::table();
  const TableDefinition copy = songs.createAlias("tmp_for_copy_songs");
  EXPECT_EQ(songs, Song::table());
  // An alias of empty text makes a definition equal to the table without an alias.
  EXPECT_EQ(songs, tableNamed("songs")->createAlias(""));
  EXPECT_NE(songs, copy);
  // An alias changes tableName, which equality looks at, while sqlName goes on naming the real
  // table.
  EXPECT_EQ(copy.tableName(), "tmp_for_copy_songs");
  EXPECT_EQ(copy.sqlName(), "songs");
  EXPECT_EQ(songs.hash(), Song::table().hash());
  // Same name, different kind: never equal.
  EXPECT_NE(DisplayLayout::table().createAlias("x"), PrintLayout::table().createAlias("x"));
  // The creation text uses the alias, so a second table with the same columns can be made under a
  // temporary name.
  EXPECT_THAT(copy.createStatement(), HasSubstr("CREATE TABLE IF NOT EXISTS \"tmp_for_copy_songs\" (\"created_at\""));
}

TEST(Schema, ColumnDefinitionText) {
  EXPECT_EQ(Song::table().column("title")->sql(), "\"title\" TEXT NOT NULL");
  EXPECT_EQ(Song::table().column("artist")->sql(), "\"artist\" TEXT NOT NULL DEFAULT ''");
  EXPECT_EQ(SyncChangeLog::table().column("id")->sql(), "\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT");
  EXPECT_EQ(DmxChaseRow::table().column("loop")->sql(), "\"loop\" INTEGER NOT NULL DEFAULT 1 CHECK (\"loop\" IN (0, 1))");
  // A column is required when an insert has no other source for it. The id of a song has none,
  // version falls back to its default, and the outbox id is assigned by SQLite although it is NOT
  // NULL.
  EXPECT_TRUE(Song::table().column("id")->requiredOnInsert());
  EXPECT_FALSE(Song::table().column("version")->requiredOnInsert());
  EXPECT_FALSE(SyncChangeLog::table().column("id")->requiredOnInsert());
}

// ---- the value check

TEST(ValueCheck, RefusedInsertsAndTheirFailures) {
  using Failures = std::vector<RowValueCheckError::Failure>;
  // The two texts keep two mistakes apart: a required slot left absent, and a null put into a NOT
  // NULL column.
  const std::string required = kRequiredFailure;
  const std::string notNull = kNotNullableFailure;
  struct Case {
    const char* what;
    std::function<void(Connection&)> write;
    Failures failures;
  };
  // Failures are compared as an ordered list, so each case names them in column order, and under
  // the field name (userId) rather than the SQL name (user_id).
  const Case cases[] = {
      {"song without id", [](Connection& db) { insert(db, SongsCompanion{.title = "T"}); }, {{"id", required}}},
      {"empty song", [](Connection& db) { insert(db, SongsCompanion{}); }, {{"id", required}, {"title", required}}},
      {"song with a null title",
       [](Connection& db) { insert(db, SongsCompanion{.id = "s", .title = std::nullopt}); },
       {{"title", notNull}}},
      {"song update with null version and artist",
       [](Connection& db) {
         // An update may leave slots absent, but a null that is present is still refused. No song
         // s exists here, which does not matter, since the check comes before the statement.
         update(db, SongsCompanion{.version = std::nullopt, .artist = std::nullopt}, Where::equals("id", "s"));
       },
       {{"version", notNull}, {"artist", notNull}}},
      {"artist without user", [](Connection& db) { insert(db, ArtistsCompanion{.id = "a", .name = "N"}); },
       {{"userId", required}}},
      {"set list without title", [](Connection& db) { insert(db, SetlistsCompanion{.id = "l"}); },
       {{"title", required}}},
      {"set-list entry without position",
       [](Connection& db) { insert(db, SetlistSongsCompanion{.id = "e", .setlistId = "l", .songId = "s"}); },
       {{"position", required}}},
      {"outbox entry without table name",
       [](Connection& db) {
         insert(db, SyncChangeLogsCompanion{.recordId = "r", .operation = "insert", .payload = "{}"});
       },
       {{"targetTable", required}}},
      {"dead letter without mutation id and reason",
       [](Connection& db) {
         insert(db, SyncDeadLetterCompanion{
                        .targetTable = "songs", .recordId = "r", .operation = "insert", .payload = "{}"});
       },
       {{"mutationId", required}, {"reason", required}}},
      {"fixture without channel map",
       [](Connection& db) {
         insert(db, DmxFixturesCompanion{
                        .id = "f", .name = "Par", .universe = 1, .baseAddress = 1, .channelCount = 3});
       },
       {{"channelMapJson", required}}},
      {"print layout without settings",
       [](Connection& db) { insert(db, PrintLayoutsCompanion{.id = "p", .name = "N"}); },
       {{"settingsJson", required}}},
      {"fingering without its shape",
       [](Connection& db) { insert(db, ChordFingeringsTableCompanion{.id = "f", .chordId = "C_major"}); },
       {{"instrument", required}, {"tuningId", required}, {"positions", required}, {"fingers", required}}},
      {"sticky note without song", [](Connection& db) { insert(db, SongStickyNotesCompanion{.id = "n"}); },
       {{"songId", required}}},
      {"download state without song", [](Connection& db) { insert(db, AttachmentDownloadStateCompanion{.attempts = 1}); },
       {{"songId", required}}},
      {"app meta without value", [](Connection& db) { insert(db, AppMetaCompanion{.key = "k"}); },
       {{"value", required}}},
  };
  auto db = freshDatabase();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // Only the value check's own error is caught below. A NOT NULL refusal by SQLite would
      // arrive as SqliteException and fail the test, so this also shows that the check runs first.
      c.write(db);
      ADD_FAILURE() << "accepted";
    } catch (const RowValueCheckError& e) {
      EXPECT_EQ(e.failures(), c.failures);
    }
  }
  // Nothing was written anywhere.
  for (const auto& table : allTables())
    EXPECT_EQ(db.queryValue("SELECT count(*) FROM " + quoteIdentifier(table.sqlName()))->integer(), 0);
}

TEST(ValueCheck, MessageQuotesTheValueSet) {
  auto db = freshDatabase();
  try {
    insert(db, AppMetaCompanion{.key = "k"});
    FAIL();
  } catch (const RowValueCheckError& e) {
    // The message prints the whole value set, absent slots included, and then one bulleted line
    // per failure, each closed by a newline. The rowid slot belongs to the value set but is not
    // among the table's two columns.
    const std::string message =
        "Sorry, AppMetaCompanion(key: Value(k), value: Value.absent(), rowid: Value.absent()) cannot be used for "
        "that because: \n\u2022 value: This value was required, but isn't present\n";
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(std::string(e.what()), "RowValueCheckError: " + message);
  }
}

TEST(ValueCheck, UpdatesNeedNoRequiredColumnsAndOutboxIdIsAssigned) {
  auto db = freshDatabase();
  // The second argument tells whether the write is an insert. With true the missing id of a song
  // is a failure; with false the same value set passes.
  EXPECT_NO_THROW(validateWrite(SetlistsCompanion{.archivedAt = DateTime::fromUnixSeconds(5)}, false));
  EXPECT_NO_THROW(validateWrite(SongsCompanion{.title = "T"}, false));
  EXPECT_THROW(validateWrite(SongsCompanion{.title = "T"}, true), RowValueCheckError);
  // A present null in a NOT NULL column is a type error when the column map is built directly.
  EXPECT_THROW(columnMap(SongsCompanion{.title = std::nullopt}), ColumnTypeError);

  const auto first = insert(db, SyncChangeLogsCompanion{
                                    .targetTable = "songs", .recordId = "a", .operation = "insert", .payload = "{}"});
  const auto second = insert(db, SyncChangeLogsCompanion{
                                     .targetTable = "songs", .recordId = "b", .operation = "insert", .payload = "{}"});
  EXPECT_EQ(second, first + 1);
  // Removing the row with the highest id is the case that matters. With ids 1 and 2 and row 2
  // gone, a plain INTEGER PRIMARY KEY would hand out 2 again, while AUTOINCREMENT goes on to 3.
  deleteWhere<SyncChangeLog>(db, Where::equals("id", second));
  const auto third = insert(db, SyncChangeLogsCompanion{
                                    .targetTable = "songs", .recordId = "c", .operation = "insert", .payload = "{}"});
  EXPECT_GT(third, second);  // never a number given before
  // Reading with at(0) throws when the select finds no row, so the test fails instead of reading
  // past the end of the vector.
  const auto entry = select<SyncChangeLog>(db, Where::equals("id", first)).at(0);
  EXPECT_EQ(entry.attempts, 0);
  EXPECT_EQ(entry.origin, "user");
  EXPECT_FALSE(entry.syncedAt || entry.changedFields || entry.mutationId || entry.lastError);
  EXPECT_THAT(entry.toString(), HasSubstr("SyncChangeLog(id: " + std::to_string(first) + ", targetTable: songs,"));
}

TEST(ValueCheck, BooleanColumnsRefuseOtherNumbers) {
  auto db = freshDatabase();
  insert(db, DmxChasesCompanion{.id = "c", .name = "Chase", .stepTimeMs = 500, .stepsJson = "[]"});
  try {
    // SQL given as text does not pass through the value check, so here the column's CHECK
    // constraint has to refuse the 2.
    db.execute("UPDATE dmx_chases SET loop = 2");
    FAIL();
  } catch (const SqliteException& e) {
    EXPECT_EQ(e.extendedCode(), 275);  // SQLITE_CONSTRAINT_CHECK
  }
  // Without loop and sort_order the chase loops and sorts first.
  const auto chase = select<DmxChaseRow>(db).at(0);
  EXPECT_TRUE(chase.loop);
  EXPECT_EQ(chase.sortOrder, 0);
  // Reading: 0 is false, anything else true.
  db.exec("CREATE TABLE loose (loop)");
  db.execute("INSERT INTO loose VALUES (7)");
  // The real table cannot hold a 7, so loop comes from the loose table and literals stand in for
  // the other columns, under the names the mapper looks up.
  const auto row = db.query("SELECT 1 AS created_at, 1 AS updated_at, NULL AS deleted_at, NULL AS owner_id, 'x' AS "
                            "sync_status, 1 AS version, 'c' AS id, 'n' AS name, 1 AS step_time_ms, loop, '[]' AS "
                            "steps_json, 0 AS sort_order FROM loose")
                       .at(0);
  EXPECT_TRUE(mapDmxChasesRow(row).loop);
}

// ---- writes: absent slots, present nulls, whole records

TEST(Writes, InsertOfIdAndTitleTakesTheDefaults) {
  auto db = freshDatabase();
  // The precise clock, as SQLite reads it: time() may lag it by a tick and miss a second's turn.
  const auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // The clock is read on both sides of the insert, so the stored second lies in the closed range
  // between them even if a second turns over meanwhile.
  const auto before = seconds();
  insert(db, SongsCompanion{.id = "s1", .title = "Wonderwall"});
  const auto after = seconds();
  const Song song = select<Song>(db).at(0);
  EXPECT_EQ(song.artist, "");
  EXPECT_EQ(song.transposeSteps, 0);
  EXPECT_EQ(song.songContentKind, "chordpro");
  EXPECT_EQ(song.syncStatus, "local");
  EXPECT_EQ(song.version, 1);
  EXPECT_GE(song.createdAt.unixSeconds(), before);
  EXPECT_LE(song.createdAt.unixSeconds(), after);
  // One insert fills both time defaults, and they have to agree.
  EXPECT_EQ(song.updatedAt, song.createdAt);
  EXPECT_FALSE(song.deletedAt || song.ownerId || song.contentModifiedAt || song.album || song.genreId ||
               song.songKey || song.tempo || song.capo || song.playtime || song.chordproText || song.rating ||
               song.archivedAt || song.notes || song.displaySettings || song.playbackSettings ||
               song.attachmentJson || song.workflowStatus);
}

// The value sets of received rows carry the slots given and nothing a received row must not bring
// (band, archive, delete and content times, genre, workflow status); their outbox payloads list
// exactly those slots.
TEST(ValueSets, ReceivedRowsCarryOnlyTheirGivenSlots) {
  const DateTime at = DateTime::fromUnixSeconds(1'700'000'000);
  const SetlistsCompanion bare = newSetlistValues({.id = "l1", .title = "Gig"});
  // Absent slots are left out of the payload altogether; they do not appear as nulls.
  EXPECT_EQ(changePayload(bare), R"({"id":"l1","title":"Gig"})");
  const SetlistsCompanion full = newSetlistValues({.id = "l1", .title = "Gig", .description = "d", .eventDate = at,
                                                   .eventLocation = "Hall", .ownerId = "u", .syncStatus = "pending",
                                                   .version = 2, .createdAt = at, .updatedAt = at});
  std::vector<std::string> columns;
  // The two row times are given above but do not appear in the payload, although the value set
  // itself carries them. The expected order is not alphabetical, so the JSON type must keep
  // insertion order. The payload has a name because items() refers to it for the whole loop.
  const auto payload = changePayloadJson(full);
  for (const auto& [column, value] : payload.items()) columns.push_back(column);
  EXPECT_THAT(columns, ElementsAre("id", "title", "description", "event_date", "event_location", "owner_id",
                                   "sync_status", "version"));
  EXPECT_TRUE(full.createdAt.present() && full.updatedAt.present());
  EXPECT_FALSE(full.bandId.present() || full.archivedAt.present() || full.deletedAt.present());

  const SetlistSongsCompanion entry =
      newSetlistEntryValues({.id = "e1", .setlistId = "l1", .songId = "s1", .position = 3, .transposeSteps = -2});
  EXPECT_EQ(changePayload(entry), R"({"id":"e1","setlist_id":"l1","song_id":"s1","position":3,"transpose_steps":-2})");
  EXPECT_FALSE(entry.keyOverride.present() || entry.dmxCueRef.present() || entry.deletedAt.present());

  NewSong song{.id = "s1", .title = "Song"};
  SongsCompanion values = newSongValues(song);
  EXPECT_FALSE(values.artist.present() || values.songKey.present() || values.chordproText.present());
  // An empty text, a null and a zero are three values that a careless test for emptiness would
  // take for not given; each must still make its slot present.
  song.artist = "";
  song.chordproText = std::nullopt;  // a slot the caller fills with null
  song.capo = 0;
  values = newSongValues(song);
  EXPECT_TRUE(values.artist.present() && values.chordproText.isNull() && values.capo.present());
  // The tempo was simply not given, whereas the other slots listed here are ones the value set for
  // a received song leaves absent.
  EXPECT_FALSE(values.genreId.present() || values.archivedAt.present() || values.contentModifiedAt.present() ||
               values.workflowStatus.present() || values.deletedAt.present() || values.tempo.present());
  auto db = freshDatabase();
  insert(db, values);
  EXPECT_EQ(select<Song>(db).at(0).artist, "");
}

TEST(Writes, StickyNoteDefaults) {
  auto db = freshDatabase();
  insert(db, SongStickyNotesCompanion{.id = "n", .songId = "s"});
  const auto note = select<SongStickyNote>(db).at(0);
  EXPECT_EQ(note.content, "");
  EXPECT_EQ(note.title, "");
  EXPECT_EQ(note.titleFontSize, 20.0);
  EXPECT_EQ(note.fontSize, 16.0);
  // These numbers are above 2147483647, so the field and its JSON form need more than a signed
  // 32-bit integer.
  EXPECT_EQ(note.titleFontColor, 4278190080);
  EXPECT_EQ(note.fontColor, 4278190080);
  EXPECT_EQ(note.paperColor, 4294964637);
  EXPECT_TRUE(note.titleBold);
  EXPECT_FALSE(note.titleItalic || note.contentBold || note.contentItalic || note.locked || note.hidden);
  EXPECT_EQ(note.posDx, 0.05);
  EXPECT_EQ(note.posDy, 0.05);
  EXPECT_EQ(note.widthFrac, 0.3);
  EXPECT_EQ(note.heightFrac, 0.2);
  EXPECT_EQ(note.zIndex, 0);
  const auto json = note.toJson();
  // A null column stays in the JSON as a member with the value null.
  EXPECT_TRUE(json["titleFontFamily"].is_null());
  EXPECT_EQ(json["titleBold"], true);
  EXPECT_EQ(json["posDx"], 0.05);
  EXPECT_EQ(json["paperColor"], 4294964637);
}

TEST(Writes, UpdateWritesOnlyPresentSlots) {
  auto db = freshDatabase();
  insert(db, SongsCompanion{.id = "s", .title = "T", .album = "A", .notes = "keep"});
  // The result is the number of rows changed. Just album and rating are written, one cleared and
  // the other set.
  EXPECT_EQ(update(db, SongsCompanion{.album = std::nullopt, .rating = 5}, Where::equals("id", "s")), 1);
  const auto song = select<Song>(db).at(0);
  EXPECT_EQ(song.album, std::nullopt);  // a present null clears
  EXPECT_EQ(song.rating, 5);
  EXPECT_EQ(song.notes, "keep");  // absent leaves the stored value
  EXPECT_EQ(song.title, "T");
  // Nothing present: no statement, nothing changed.
  EXPECT_EQ(update(db, SongsCompanion{}, Where::all()), 0);
  // The column map has one entry per present slot, in the table's column order, which puts
  // updated_at ahead of title.
  EXPECT_EQ(columnMap(SongsCompanion{.updatedAt = DateTime::fromUnixSeconds(9), .title = "x"}).size(), 2u);
  EXPECT_EQ(columnMap(SongsCompanion{.updatedAt = DateTime::fromUnixSeconds(9), .title = "x"})[0].column->name,
            "updated_at");
}

TEST(Writes, ARecordClearsANullableColumn) {
  auto db = freshDatabase();
  insert(db, SongsCompanion{.deletedAt = DateTime::fromUnixSeconds(1000), .id = "s", .title = "T"});
  Song song = select<Song>(db).at(0);
  ASSERT_TRUE(song.deletedAt);
  // Un-delete through the row record: the null deleted_at is written as NULL.
  song.deletedAt.reset();
  // The row is found by the record's primary key. A record has no absent slots, so an empty
  // optional can only mean NULL, and the columns that did not change are written again with the
  // values they had.
  EXPECT_EQ(updateByKey(db, song), 1);
  EXPECT_EQ(select<Song>(db).at(0).deletedAt, std::nullopt);
  // The same through an upsert of the record.
  db.execute("UPDATE songs SET deleted_at = 5");
  upsert(db, song);
  // Comparing the whole record also shows that the other columns kept their values.
  EXPECT_EQ(select<Song>(db).at(0), song);
  // A value set with deleted_at present as null clears it too; absent leaves it.
  db.execute("UPDATE songs SET deleted_at = 5");
  // The title alone is present, so the 5 in deleted_at survives this update.
  update(db, SongsCompanion{.title = "T2"}, Where::equals("id", "s"));
  EXPECT_TRUE(select<Song>(db).at(0).deletedAt);
  update(db, SongsCompanion{.deletedAt = std::nullopt}, Where::equals("id", "s"));
  EXPECT_FALSE(select<Song>(db).at(0).deletedAt);
}

TEST(Writes, UpsertTakesTheUpdateSetOnConflict) {
  auto db = freshDatabase();
  upsert(db, AppMetaCompanion{.key = "device_id", .value = "one"});
  // With no separate update set, a conflict on the key writes the values of the row itself, so one
  // gives way to two and there is still one row.
  upsert(db, AppMetaCompanion{.key = "device_id", .value = "two"});
  EXPECT_EQ(select<AppMetaData>(db), (std::vector<AppMetaData>{{"device_id", "two"}}));
  upsert(db, TagsCompanion{.id = "t", .name = "Imported"}, TagsCompanion{.deletedAt = std::nullopt});
  db.execute("UPDATE tags SET deleted_at = 1");
  // The third argument is what a conflict writes. It has deleted_at as a present null and no name,
  // so the tag is restored, keeps the name Imported, and Other is dropped.
  upsert(db, TagsCompanion{.id = "t", .name = "Other"}, TagsCompanion{.deletedAt = std::nullopt});
  const auto tag = select<Tag>(db).at(0);
  EXPECT_EQ(tag.name, "Imported");
  EXPECT_FALSE(tag.deletedAt);
  // The conflict branch is checked as an update.
  EXPECT_THROW(upsert(db, TagsCompanion{.id = "t", .name = "x"}, TagsCompanion{.name = std::nullopt}),
               RowValueCheckError);
}

TEST(Writes, NaNIsRefusedAndNegativeZeroKept) {
  auto db = freshDatabase();
  SongStickyNote note{.id = "n", .songId = "s", .posDx = std::nan("")};
  // SQLite would turn a bound NaN into NULL. The write is refused before that can happen, and the
  // count shows that no row was made.
  EXPECT_THROW(insert(db, note), ColumnTypeError);
  EXPECT_EQ(db.queryValue("SELECT count(*) FROM song_sticky_notes")->integer(), 0);
  note.posDx = -0.0;
  insert(db, note);
  const auto back = select<SongStickyNote>(db).at(0);
  // The record comparison treats -0.0 and 0.0 as equal, so this holds whichever sign comes back.
  EXPECT_EQ(back, note);
  EXPECT_EQ(back.posDx, 0.0);
}

// ---- times

TEST(Times, StoredAsWholeSecondsTowardZero) {
  auto db = freshDatabase();
  struct Case {
    std::int64_t micros;
    std::int64_t stored;
  };
  // Truncation and rounding down differ only before the epoch: -1.5 s is stored as -1, where
  // rounding down would give -2.
  const Case cases[] = {
      {1'900'000, 1},                    // 1.9 s after the epoch
      {999'000, 0},                      // 999 ms
      {-1'500'000, -1},                  // 1.5 s before: toward zero
      {-86'400'000'000LL * 365 * 40, -86'400LL * 365 * 40},
      {1'700'000'000'999'999, 1'700'000'000},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string id = "s" + std::to_string(i++);
    insert(db, SongsCompanion{.createdAt = DateTime::fromMicros(c.micros), .id = id, .title = "T"});
    // The raw integer is read first, without the row mapper, so an error in storing cannot be
    // hidden by a matching error in reading.
    EXPECT_EQ(db.queryValue("SELECT created_at FROM songs WHERE id = ?", {SqlValue(id)})->integer(), c.stored);
    const auto song = select<Song>(db, Where::equals("id", id)).at(0);
    EXPECT_EQ(song.createdAt, DateTime::fromUnixSeconds(c.stored));
    // JSON carries milliseconds where the column holds seconds: a stored 1 becomes 1000.
    EXPECT_EQ(song.toJson()["createdAt"].get<std::int64_t>(), c.stored * 1000);
  }
}

TEST(Times, TextFormAndEquality) {
  // The second argument marks the time as UTC, which the text form shows with a final Z.
  const auto t = DateTime::fromMicros(1'709'647'629'000'000, true);  // 2024-03-05 14:07:09 UTC
  EXPECT_EQ(t.toString(), "2024-03-05 14:07:09.000Z");
  // The fraction has three digits, or six when there are microseconds below the millisecond, as
  // with the 7 here.
  EXPECT_EQ(DateTime::fromMicros(1'709'647'629'250'007, true).toString(), "2024-03-05 14:07:09.250007Z");
  // Splitting a negative time into clock fields has to round down: 1.5 s before midnight is second
  // 58 plus 500 ms. Storing the same time truncates toward zero instead.
  EXPECT_EQ(DateTime::fromMicros(-1'500'000, true).toString(), "1969-12-31 23:59:58.500Z");
  EXPECT_EQ(t.toIso8601(), "2024-03-05T14:07:09.000Z");
  EXPECT_NE(t, t.toLocal());  // same instant, UTC and local
  EXPECT_EQ(t.toLocal().toUtc(), t);
  // Stored and read back, times that differed below a second are equal.
  Song a{.createdAt = DateTime::fromMicros(36'000'000'000), .id = "s", .title = "T"};
  Song b = a;
  // This is 250,000 microseconds, a quarter of a second, after a, and both are stored as second
  // 36000.
  b.createdAt = DateTime::fromMicros(36'000'250'000);
  EXPECT_NE(a, b);
  auto db = freshDatabase();
  insert(db, a);
  const Song storedA = select<Song>(db).at(0);
  // Both records have the id s, so the first must go before the second can be inserted.
  db.execute("DELETE FROM songs");
  insert(db, b);
  EXPECT_EQ(select<Song>(db).at(0), storedA);
}

// ---- row mapping

TEST(RowMapping, AliasNullsAndBadValues) {
  auto db = freshDatabase();
  insert(db, BandsCompanion{.id = "b", .name = "The Band"});
  // Each column is selected under a key made of the alias, a dot and its name, which is what the
  // mapper looks for when it is given the same alias.
  const auto rows = db.query("SELECT " + aliasedColumns(Band::table(), "b") + " FROM bands b");
  ASSERT_EQ(rows.at(0).entries().front().first, "b.created_at");
  ASSERT_EQ(rows.at(0).entries().back().first, "b.description");
  const Band band = mapBandsRow(rows.at(0), "b");
  EXPECT_EQ(band.name, "The Band");
  EXPECT_EQ(band.description, std::nullopt);
  EXPECT_THROW(mapBandsRow(rows.at(0)), RowMappingError);  // no unprefixed keys

  // Conversions: an integer column accepts a decimal text and a real (truncated).
  ResultRow key{{{"created_at", SqlValue(0)}, {"updated_at", SqlValue("12")}, {"sync_status", SqlValue("x")},
                 {"version", SqlValue(2.9)}, {"id", SqlValue("k")}, {"band_id", SqlValue("b")},
                 {"user_id", SqlValue("u")}, {"wrapped_key", SqlValue("w")}}};
  const BandKey k = mapBandKeysRow(key);
  EXPECT_EQ(k.version, 2);
  EXPECT_EQ(k.updatedAt.unixSeconds(), 12);
  // The row has no wrapped_by key at all; for a nullable column that reads as null instead of
  // failing.
  EXPECT_EQ(k.wrappedBy, std::nullopt);

  struct Bad {
    const char* column;
    SqlValue value;
  };
  const Bad bad[] = {
      {"wrapped_key", SqlValue()},                   // NULL in a NOT NULL column
      {"version", SqlValue("12abc")},                // not a decimal number
      {"version", SqlValue(Blob{1})},                // a blob in an integer column
      {"created_at", SqlValue(std::int64_t{8'640'000'000'001})},  // beyond a date-time's range
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.column);
    ResultRow row;
    // Each bad row is the good row with one column swapped, so the error can only come from that
    // column.
    for (const auto& [name, value] : key.entries()) row.add(name, name == b.column ? b.value : value);
    EXPECT_THROW(mapBandKeysRow(row), RowMappingError);
  }
}

TEST(RowMapping, WorkflowAndPreferenceZeroes) {
  auto db = freshDatabase();
  insert(db, BandSongPrefsCompanion{.id = "p", .bandId = "b", .songId = "s", .transposeSteps = 0});
  const auto pref = select<BandSongPref>(db).at(0);
  EXPECT_EQ(pref.transposeSteps, 0);  // present and 0, not absent
  EXPECT_FALSE(pref.hidden);
  EXPECT_EQ(pref.toJson()["hidden"], false);
}

// ---- text forms and equality

TEST(TextForms, RecordsAndValueSets) {
  // The comma in the title is printed as it is, without quoting, so the text form cannot be split
  // back into fields.
  Song song{.id = "s", .title = "A, B"};
  const std::string text = song.toString();
  EXPECT_THAT(text, HasSubstr("Song(createdAt: "));
  EXPECT_THAT(text, HasSubstr(", title: A, B, artist: , album: null, "));
  EXPECT_THAT(text, HasSubstr(", workflowStatus: null)"));
  EXPECT_EQ(AppMetaData({"k", "v"}).toString(), "AppMetaData(key: k, value: v)");
  EXPECT_EQ(AppMetaCompanion{.key = "k"}.toString(),
            "AppMetaCompanion(key: Value(k), value: Value.absent(), rowid: Value.absent())");
  const std::string outbox = SyncChangeLogsCompanion{.attempts = 2}.toString();
  EXPECT_THAT(outbox, HasSubstr("SyncChangeLogsCompanion(id: Value.absent(), targetTable: Value.absent(),"));
  EXPECT_THAT(outbox, HasSubstr("attempts: Value(2), lastError: Value.absent(), origin: Value.absent())"));
  // A whole number in a real column is printed with its decimal part, 16 as 16.0.
  const std::string note = SongStickyNote{.posDx = 0.05, .fontSize = 16}.toString();
  EXPECT_THAT(note, HasSubstr("posDx: 0.05, "));
  EXPECT_THAT(note, HasSubstr("fontSize: 16.0, "));
  // A present null prints as Value(null), which keeps it apart from Value.absent().
  EXPECT_THAT(SongsCompanion{.album = std::nullopt}.toString(), HasSubstr("album: Value(null)"));
}

TEST(Equality, RecordsAndValueSets) {
  SongStickyNote nan{.posDx = std::nan("")};
  // By IEEE rules NaN differs from itself, so a comparison of fields alone would fail here.
  // Identity has to count first, while the copy below is a different object and compares unequal.
  EXPECT_EQ(nan, nan);  // a record equals itself
  const SongStickyNote nanCopy = nan;
  EXPECT_NE(nan, nanCopy);  // NaN equals nothing else
  SongStickyNote zero{.posDx = 0.0};
  SongStickyNote negativeZero{.posDx = -0.0};
  EXPECT_EQ(zero, negativeZero);
  // Equal records must have equal hashes. The two zeros differ in their sign bit, so hashing the
  // raw bits would break this.
  EXPECT_EQ(zero.hash(), negativeZero.hash());

  EXPECT_NE(SongsCompanion{.album = std::nullopt}, SongsCompanion{});
  EXPECT_EQ((TagsCompanion{.id = "t", .name = "N"}), (TagsCompanion{.id = "t", .name = "N"}));
  EXPECT_EQ((TagsCompanion{.id = "t", .name = "N"}).hash(), (TagsCompanion{.id = "t", .name = "N"}).hash());
}

// ---- every table: record to row and back

template <class Record>
ResultRow sampleRow(bool withNulls) {
  // Builds one value per column in table order. Most values contain or depend on the column's
  // position i, counted from 1, so that a mix-up between columns is likely to show as a
  // difference.
  ResultRow row;
  int i = 0;
  for (const auto& c : Record::table().columns()) {
    ++i;
    const std::string name(c.name);
    // NOT NULL columns keep their sample value in the null pass, since a null there would be
    // refused.
    if (withNulls && c.nullable) {
      row.add(name, SqlValue());
      continue;
    }
    switch (c.kind) {
      case ColumnKind::text:
        // A character of four UTF-8 bytes, both kinds of quote and a comma would come back changed
        // if the text were pasted into SQL or cut by bytes.
        row.add(name, SqlValue(name + " \xF0\x9D\x84\x9E 'q' \"d\", " + std::to_string(i)));
        break;
      case ColumnKind::integer:
        // Both branches leave the signed 32-bit range: column 1 gets 4294964638, column 2 gets
        // -1099511627778.
        row.add(name, SqlValue(i % 2 ? std::int64_t{4294964637} + i : -(std::int64_t{1} << 40) - i));
        break;
      case ColumnKind::boolean:
        // The samples alternate between 1 and 0, the two values that a boolean column's CHECK
        // accepts.
        row.add(name, SqlValue(i % 2));
        break;
      case ColumnKind::time:
        row.add(name, SqlValue(std::int64_t{-86'400} * 365 * 30 - i));  // before 1970
        break;
      case ColumnKind::real:
        // Columns take turns by position: 3 gets -0.0, 4 gets 0.05 and 5 gets 1e300.
        row.add(name, SqlValue(i % 3 == 0 ? -0.0 : i % 3 == 1 ? 0.05 : 1e300));
        break;
      case ColumnKind::blob:
        row.add(name, SqlValue(Blob{0, 1, 2}));
        break;
    }
  }
  return row;
}

template <class Record>
void roundTrip(Connection& db) {
  // Takes one table through row, record, column map, value set, database and JSON, comparing after
  // each step. The trace adds the table's name to a failure, which would otherwise point at the
  // same line for any table.
  SCOPED_TRACE(Record::table().sqlName());
  for (bool withNulls : {false, true}) {
    const ResultRow row = sampleRow<Record>(withNulls);
    const Record record = mapRow<Record>(row);
    // The record's column map is the row in its stored form, column by column.
    const ColumnMap map = columnMap(record);
    // The loop below indexes both sides, so a difference in size has to end the function here.
    ASSERT_EQ(map.size(), row.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
      EXPECT_EQ(map[i].column->name, row.entries()[i].first);
      EXPECT_EQ(map[i].value, row.entries()[i].second) << map[i].column->name;
    }
    // The check is made at compile time: a record type without a toCompanion skips this block and
    // still compiles.
    if constexpr (requires { toCompanion(record); }) {
      // The row as a value set: every column present, a null kept as a present null.
      const ColumnMap slots = columnMap(toCompanion(record));
      ASSERT_EQ(slots.size(), map.size());
      for (std::size_t i = 0; i < map.size(); ++i) EXPECT_EQ(slots[i].value, map[i].value) << map[i].column->name;
    }
    // Both passes build the same key, because a key column's sample depends on its position alone.
    // Without this the second insert would hit the first pass's row.
    deleteWhere<Record>(db, Where::all());
    insert(db, record);
    const auto back = select<Record>(db);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], record);
    // A negative zero comes back as 0.0 (SQLite keeps integral reals as integers), which the
    // records count as equal and hash alike.
    EXPECT_EQ(back[0].hash(), record.hash());
    // The JSON form has one member per column, in column order.
    const auto json = record.toJson();
    ASSERT_EQ(json.size(), Record::table().columns().size());
    std::size_t i = 0;
    // JSON members are named after the field, not the SQL column, and i moves along the columns in
    // step with the members.
    for (const auto& [key, value] : json.items()) EXPECT_EQ(key, Record::table().columns()[i++].field);
  }
}

// The TypeList argument is there only so that the compiler can deduce the record types. The fold
// over the comma operator runs the tables one after another, in list order.
template <class... R>
void roundTripAll(Connection& db, TypeList<R...>) {
  (roundTrip<R>(db), ...);
}

TEST(RoundTrip, EveryTableRecordToRowAndBack) {
  auto db = freshDatabase();
  roundTripAll(db, AllRecords{});
}

template <class V>
void writeEmptyValueSet(Connection& db) {
  SCOPED_TRACE(V::table().sqlName());
  // An empty column map leaves an UPDATE with nothing to set, and SQL has no form for that, so
  // update must return 0 without a statement.
  EXPECT_TRUE(columnMap(V{}).empty());
  EXPECT_EQ(update(db, V{}, Where::all()), 0);
  // Absent slots print as Value.absent(), which does not contain the searched text with its
  // opening bracket; a present slot would.
  EXPECT_THAT(V{}.toString(), ::testing::Not(HasSubstr("Value(")));
}

template <class... V>
void emptyValueSets(Connection& db, TypeList<V...>) {
  (writeEmptyValueSet<V>(db), ...);
}

TEST(ValueSets, AllAbsentWritesNothing) {
  auto db = freshDatabase();
  emptyValueSets(db, AllValueSets{});
}

}  // namespace
}  // namespace qzv::database
