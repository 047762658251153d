// The schema step that runs every time the library database is opened.
#include "database/schema_upgrade.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/storage_log.h"

namespace qzv::database {

namespace slog = storage_log;

namespace {

// For names written in this file: a misspelt or removed table stops the upgrade with a StateError
// instead of a null dereference.
const TableDefinition& table(std::string_view name) {
  const TableDefinition* t = tableNamed(name);
  if (!t) throw core::StateError("no table named " + std::string(name));
  return *t;
}

// SQLite reports a duplicate column or an existing table under its general error code, so the text
// is what tells them apart.
bool messageHas(const SqliteException& e, std::string_view text) {
  return e.message().find(text) != std::string::npos || std::string_view(e.what()).find(text) != std::string::npos;
}

// Tolerates columns that are already there, but throws StateError for a column the table
// definition lacks.
void add(Connection& db, std::string_view t, std::initializer_list<std::string_view> columns) {
  for (auto c : columns) addColumnTolerant(db, table(t), c);
}

void create(Connection& db, std::initializer_list<std::string_view> tables) {
  for (auto t : tables) createTableTolerant(db, table(t));
}

// Looks first instead of catching the duplicate error, so any failure of the ALTER itself is
// passed on.
void addUnlessExists(Connection& db, std::string_view t, std::string_view column) {
  if (!columnExists(db, t, column)) addColumnStatement(db, table(t), column);
}

// Band members numbered from 0 within each band, by name then id; soft-deleted ones keep theirs.
void renumberBandMembers(Connection& db) {
  // ROW_NUMBER starts at 1, hence the - 1: members Ann, Bob and Cy of one band get 0, 1 and 2. The
  // outer WHERE is needed as well as the inner one, because a soft-deleted member has no row in
  // the subquery and its position would become NULL.
  db.exec(
      "UPDATE band_members SET position = (SELECT r.n FROM (SELECT id, ROW_NUMBER() OVER "
      "(PARTITION BY band_id ORDER BY name, id) - 1 AS n FROM band_members WHERE deleted_at IS NULL) r "
      "WHERE r.id = band_members.id) WHERE deleted_at IS NULL");
}

// Removes the artists without a user_id. The order matters: names are copied out of artists first,
// then members are unlinked, then the rows are deleted and the tables rebuilt. After the DELETE
// the names could no longer be looked up.
void cleanUpArtists(Connection& db) {
  // Asked up front because a statement naming a missing artist_id column would fail and stop the
  // upgrade.
  const bool membersHaveArtist = columnExists(db, "band_members", "artist_id");
  const bool songsHaveArtist = columnExists(db, "songs", "artist_id");
  if (membersHaveArtist) {
    // Fills empty names only, so a name already on the member is kept. COALESCE gives an empty
    // text where the artist row does not exist.
    db.exec(
        "UPDATE band_members SET name = COALESCE((SELECT a.name FROM artists a WHERE a.id = band_members.artist_id), '') "
        "WHERE (name IS NULL OR name = '') AND artist_id IS NOT NULL");
  }
  if (songsHaveArtist) {
    db.exec(
        "UPDATE songs SET artist = COALESCE((SELECT a.name FROM artists a WHERE a.id = songs.artist_id), '') "
        "WHERE (artist IS NULL OR artist = '') AND artist_id IS NOT NULL");
  }
  if (membersHaveArtist) {
    db.exec(
        "UPDATE band_members SET artist_id = NULL "
        "WHERE artist_id IN (SELECT id FROM artists WHERE user_id IS NULL)");
  }
  // Must come before the rebuild, whose copy would fail on a NULL in a NOT NULL column.
  db.exec("DELETE FROM artists WHERE user_id IS NULL");
  rebuildTable(db, table("artists"));
  // These columns belong to steps 18 and 32. When those steps run later in the same upgrade, they
  // meet the columns again and tolerate them.
  add(db, "songs", {"song_content_kind", "attachment_json", "workflow_status"});
  rebuildTable(db, table("songs"));
}

// Divides time values that are still in milliseconds by 1000, table by table and column by column.
void millisecondsToSeconds(Connection& db) {
  struct Columns {
    std::vector<std::string_view> tables;
    std::vector<std::string_view> columns;
  };
  const std::vector<Columns> plan = {
      {{"songs"}, {"created_at", "updated_at", "deleted_at", "archived_at"}},
      {{"genres", "artists", "bands", "band_members", "band_account_memberships", "band_keys", "band_songs",
        "band_song_prefs"},
       {"created_at", "updated_at", "deleted_at"}},
      {{"setlists"}, {"created_at", "updated_at", "deleted_at", "event_date", "archived_at"}},
      {{"setlist_songs", "tags", "song_tags", "display_layouts", "chords", "chord_fingerings", "fingering_favorites"},
       {"created_at", "updated_at", "deleted_at"}},
      {{"sync_change_logs"}, {"changed_at", "synced_at"}},
  };
  for (const auto& group : plan) {
    for (auto t : group.tables) {
      for (auto c : group.columns) {
        const std::string col = quoteIdentifier(c);
        // The threshold tells the units apart: 1700000000000 is above it and becomes 1700000000,
        // while 1700000000 is below it and stays. A second run therefore does not divide again.
        // The try surrounds a single column so that one failure does not keep the others from
        // being converted.
        try {
          db.exec("UPDATE " + quoteIdentifier(t) + " SET " + col + " = " + col + " / 1000 WHERE " + col +
                  " IS NOT NULL AND " + col + " > 100000000000");
        } catch (const SqliteException&) {
          // A column or table that this file does not have: nothing to convert.
        }
      }
    }
  }
}

// Renames chords with the roots G#, A# and D# to Ab, Bb and Eb, in their ids and in the fingerings
// that point to them. The id keeps all that follows its first two characters: "G#m7" becomes
// "Abm7".
void sharpRootsToFlat(Connection& db) {
  for (const auto& [sharp, flat] : {std::pair{"G#", "Ab"}, std::pair{"A#", "Bb"}, std::pair{"D#", "Eb"}}) {
    // OR IGNORE leaves a row as it was when the flat id is already taken. Such a sharp row is then
    // removed by the deletes below, so the existing flat chord wins.
    db.execute("UPDATE OR IGNORE chords SET id = ? || substr(id, 3), root = ? WHERE substr(id, 1, 2) = ?",
               {SqlValue(flat), SqlValue(flat), SqlValue(sharp)});
    db.execute("UPDATE OR IGNORE chord_fingerings SET chord_id = ? || substr(chord_id, 3) WHERE substr(chord_id, 1, 2) = ?",
               {SqlValue(flat), SqlValue(sharp)});
  }
  // What still has a sharp root here could not be renamed. These deletes must follow the whole
  // loop, or they would remove rows that were about to be converted.
  db.exec("DELETE FROM chord_fingerings WHERE substr(chord_id, 1, 2) IN ('G#', 'A#', 'D#')");
  db.exec("DELETE FROM chords WHERE substr(id, 1, 2) IN ('G#', 'A#', 'D#')");
  // Outbox entries name records by id, and no chord has these ids any more.
  db.exec("DELETE FROM sync_change_logs WHERE table_name = 'chords'   AND substr(record_id, 1, 2) IN ('G#', 'A#', 'D#')");
  // Goes by whether the fingering still exists, not by its root, so an entry for any fingering id
  // without a row is dropped.
  db.exec("DELETE FROM sync_change_logs WHERE table_name = 'chord_fingerings'   AND record_id NOT IN (SELECT id FROM chord_fingerings)");
}

// A partial index: it holds just the entries not yet synced, so it stays small however many synced
// ones there are.
constexpr const char* kPendingIndex =
    "CREATE INDEX IF NOT EXISTS sync_change_logs_pending_idx ON sync_change_logs (synced_at) WHERE synced_at IS NULL";
// One record's outbox entries; `origin` is in it so that the pending-records counts (re-run after
// every change-logged write) read the index alone, not every pending row. It replaces the index
// without `origin` that earlier builds made.
constexpr const char* kOutboxRecordIndex =
    "CREATE INDEX IF NOT EXISTS sync_change_logs_record_origin_idx ON sync_change_logs "
    "(table_name, record_id, synced_at, origin)";
// Kept as a name because completeSchema drops this index on databases that still have it.
constexpr std::string_view kReplacedOutboxRecordIndexName = "sync_change_logs_record_idx";
constexpr const char* kDeadLetterRecordIndex =
    "CREATE INDEX IF NOT EXISTS sync_dead_letter_record_idx ON sync_dead_letter (table_name, record_id)";
// SQLite treats NULLs as distinct in a unique index, so it can be built while older entries still
// have no mutation_id.
constexpr const char* kMutationIdIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS sync_change_logs_mutation_id_uidx ON sync_change_logs (mutation_id)";

}  // namespace

LibraryTooNewException::LibraryTooNewException(int version)
    : core::Exception(core::TextForm("LibraryTooNewException").field("version", version).field("supported", kSchemaVersion).str()),
      version_(version) {}

bool columnExists(Connection& db, std::string_view t, std::string_view column) {
  return db.queryValue("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", {SqlValue(t), SqlValue(column)}).has_value();
}

// Builds the ALTER TABLE from the current definition. A duplicate column comes out as SQLite's own
// exception, which addColumnTolerant filters.
void addColumnStatement(Connection& db, const TableDefinition& t, std::string_view column) {
  const ColumnDefinition* c = t.column(column);
  if (!c) throw core::StateError("no column " + std::string(column) + " in " + std::string(t.sqlName()));
  // For a required column, "x" TEXT NOT NULL becomes "x" TEXT NULL below; the nine characters
  // replaced include the leading space.
  std::string definition = c->sql();
  if (c->requiredOnInsert()) {
    // SQLite cannot add a NOT NULL column without a default to a table that has rows. Older files
    // get it as a nullable column; the rebuild that a later step runs on such a table (artists in
    // step 9) brings it to its full definition after the rows without a value are gone.
    if (auto at = definition.find(" NOT NULL"); at != std::string::npos) definition.replace(at, 9, " NULL");
  }
  db.exec("ALTER TABLE " + quoteIdentifier(t.tableName()) + " ADD COLUMN " + definition + ";");
}

// The version number is stored after all steps, so an upgrade that was stopped can meet columns it
// has already added. Other SQLite errors are rethrown.
void addColumnTolerant(Connection& db, const TableDefinition& t, std::string_view column) {
  try {
    addColumnStatement(db, t, column);
  } catch (const SqliteException& e) {
    if (!messageHas(e, "duplicate column name")) throw;
  }
}

void createTableTolerant(Connection& db, const TableDefinition& t) {
  try {
    db.exec(t.createStatement());
  } catch (const SqliteException& e) {
    if (!messageHas(e, "already exists")) throw;
  }
}

// Brings a table to its current definition, which ALTER TABLE cannot do for constraints: a new
// table is made under a temporary name, the rows are copied, the old table is dropped and the new
// one takes its name. Indexes and triggers go with the old table, so their SQL is saved and run
// again at the end.
void rebuildTable(Connection& db, const TableDefinition& t) {
  const bool foreignKeys = db.queryValue("PRAGMA foreign_keys")->integer() != 0;
  const bool legacyAlter = db.queryValue("PRAGMA legacy_alter_table")->integer() != 0;
  if (foreignKeys) db.exec("PRAGMA foreign_keys = OFF;");
  struct RestoreForeignKeys {
    Connection& db;
    bool on;
    // Runs on success and on an exception, after the transaction has ended. Errors are swallowed
    // because throwing from a destructor during unwinding ends the process.
    ~RestoreForeignKeys() {
      if (on) {
        try {
          db.exec("PRAGMA foreign_keys = ON;");
        } catch (...) {
        }
      }
    }
  } restore{db, foreignKeys};

  // One transaction, so that a failure between the DROP and the RENAME does not lose the table.
  inTransaction(db, [&] {
    const std::string name(t.sqlName());
    std::vector<std::string> kept;
    for (const auto& row : db.query("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ?;", {SqlValue(name)})) {
      const auto* type = row.find("type");
      const auto* sql = row.find("sql");
      // The indexes SQLite makes itself for PRIMARY KEY and UNIQUE have NULL as their SQL. They
      // are skipped, since the new table brings its own.
      if (!type || !sql || !sql->isText()) continue;
      if (type->text() == "trigger" || type->text() == "view" || type->text() == "index") kept.push_back(sql->text());
    }
    // A file from an old version may lack columns that later steps add; the copy names every
    // current column, so they are added first (with their defaults).
    for (const auto& column : t.columns()) {
      if (!columnExists(db, name, column.name)) addColumnStatement(db, t, column.name);
    }
    const TableDefinition temporary = t.createAlias("tmp_for_copy_" + name);
    db.exec(temporary.createStatement());
    // The columns are named on both sides because their order in an older file may differ from the
    // definition. A column that the definition no longer has is not copied and is gone afterwards.
    std::string columns;
    for (const auto& column : t.columns()) {
      if (!columns.empty()) columns += ", ";
      columns += quoteIdentifier(column.name);
    }
    // A required column that was added just above is NULL in existing rows, and the copy then
    // fails. Rows without a value must be removed or filled before the rebuild.
    db.exec("INSERT INTO " + quoteIdentifier(temporary.tableName()) + " (" + columns + ") SELECT " + columns +
            " FROM " + quoteIdentifier(name) + ";");
    db.exec("DROP TABLE " + quoteIdentifier(name));
    bool legacySet = false;
    if (!legacyAlter) {
      try {
        // In legacy mode the rename does not check or rewrite views and triggers, which at this
        // point may refer to the table just dropped.
        db.exec("pragma legacy_alter_table = 1;");
        legacySet = true;
      } catch (const SqliteException&) {
        for (const auto& row : db.query("SELECT name, sql FROM sqlite_master WHERE type = ?;", {SqlValue("view")})) {
          const auto* sql = row.find("sql");
          // A view saved earlier must not be listed twice, or creating it the second time would
          // fail.
          if (sql && sql->isText() && std::find(kept.begin(), kept.end(), sql->text()) == kept.end())
            kept.push_back(sql->text());
          db.exec("DROP VIEW " + quoteIdentifier(row.find("name")->text()));
        }
      }
    }
    db.exec("ALTER TABLE " + quoteIdentifier(temporary.tableName()) + " RENAME TO " + quoteIdentifier(name));
    // Put back only if it was switched on here, so a connection already in legacy mode stays in
    // it.
    if (legacySet) db.exec("pragma legacy_alter_table = 0;");
    // Last, because the saved SQL names the table by its final name.
    for (const auto& sql : kept) db.exec(sql);
  });
}

// Can be run repeatedly: the adds tolerate existing columns, and the index and table use IF NOT
// EXISTS. The columns must come first, as the index names mutation_id.
void ensureChangeLogMutationIds(Connection& db) {
  add(db, "sync_change_logs", {"mutation_id", "attempts", "last_error"});
  db.exec(kMutationIdIndex);
  create(db, {"sync_dead_letter"});
}

// Gives older entries an id derived from their own, so entry 42 becomes "legacy-42". Entries with
// an id are left alone, which keeps ids stable when the step is repeated.
void backfillChangeLogMutationIds(Connection& db) {
  if (columnExists(db, "sync_change_logs", "mutation_id"))
    db.exec("UPDATE sync_change_logs SET mutation_id = 'legacy-' || id WHERE mutation_id IS NULL");
  if (columnExists(db, "sync_change_logs", "attempts"))
    db.exec("UPDATE sync_change_logs SET attempts = 0 WHERE attempts IS NULL");
}

// Marks live rows still at 'local' as 'pending' and returns how many were changed. Rows that are
// soft-deleted or have a dead letter are left as they are.
long long promoteUnstampedLocalRows(Connection& db) {
  long long total = 0;
  for (std::string_view name : {"dmx_fixtures", "dmx_scenes", "dmx_chases", "display_layouts", "print_layouts",
                                "setlist_print_layouts", "song_sticky_notes", "setlist_sticky_notes"}) {
    if (!tableNamed(name)) continue;
    const std::string t = quoteIdentifier(name);
    // The '__default__' row of display_layouts is excluded by id. The table name is bound as a
    // parameter for the dead-letter lookup but quoted into the rest of the statement, where SQLite
    // accepts no parameter.
    const std::string sql = "UPDATE " + t +
                            " SET sync_status = 'pending' WHERE sync_status = 'local' AND deleted_at IS NULL " +
                            (name == "display_layouts" ? "AND id != '__default__' " : "") +
                            "AND NOT EXISTS (SELECT 1 FROM sync_dead_letter d WHERE d.table_name = ? AND d.record_id = " +
                            t + ".id)";
    try {
      total += db.execute(sql, {SqlValue(name)});
    } catch (const SqliteException&) {
      // This table adds nothing.
    }
  }
  return total;
}

std::span<const std::string_view> indexStatements() {
  // Static storage, so the returned span stays valid after the call.
  static constexpr std::array<std::string_view, 4> statements{kPendingIndex, kOutboxRecordIndex, kDeadLetterRecordIndex,
                                                              kMutationIdIndex};
  return statements;
}

std::span<const std::string_view> formerIndexNames() {
  static constexpr std::array<std::string_view, 1> names{kReplacedOutboxRecordIndexName};
  return names;
}

// Tables come first, because the indexes can only be made on existing ones. IF NOT EXISTS
// throughout lets a creation that was stopped be run again.
void createSchema(Connection& db) {
  for (const auto& t : allTables()) db.exec(t.createStatement());
  db.exec(kPendingIndex);
  db.exec(kOutboxRecordIndex);
  db.exec(kDeadLetterRecordIndex);
}

// Runs the steps above the stored version in ascending order. The steps use today's table
// definitions, so a table created in an early step already has the columns of later ones: step 12
// creates band_song_prefs with hidden and rating, and the adds in steps 13 and 14 then find them
// present.
void upgradeSchema(Connection& db, int from, int) {
  // With from = 36 the steps 37 and 38 run; with from = 1 all of them do.
  auto step = [from](int n) { return from < n; };
  if (step(2)) add(db, "setlists", {"archived_at"});
  if (step(3)) create(db, {"tags", "song_tags"});
  if (step(4)) {
    add(db, "band_members", {"name", "user_id", "account_role", "position"});
    // Names are taken from the artists before the rebuild, which keeps just the columns of the
    // current definition.
    db.exec(
        "UPDATE band_members SET name = COALESCE(  (SELECT name FROM artists WHERE artists.id = band_members.artist_id),"
        "   '') WHERE name = ''");
    rebuildTable(db, table("band_members"));
  }
  if (step(5)) add(db, "artists", {"user_id", "email"});
  if (step(6)) {
    add(db, "band_members", {"position"});
    // Follows the add, since the position column must exist; an upgrade from before step 4 already
    // has it.
    renumberBandMembers(db);
  }
  if (step(7)) create(db, {"band_account_memberships"});
  if (step(8)) add(db, "sync_change_logs", {"changed_fields"});
  if (step(9)) cleanUpArtists(db);
  if (step(10)) create(db, {"band_keys"});
  if (step(11)) create(db, {"band_songs"});
  if (step(12)) create(db, {"band_song_prefs"});
  if (step(13)) add(db, "band_song_prefs", {"hidden"});
  if (step(14)) add(db, "band_song_prefs", {"rating"});
  if (step(15)) add(db, "band_songs", {"payload_hash"});
  if (step(16)) {
    create(db, {"fingering_favorites"});
    // Drops the outbox entries of fingerings that no user created; the fingerings themselves stay.
    db.exec(
        "DELETE FROM sync_change_logs WHERE table_name = 'chord_fingerings' AND record_id IN (  SELECT id FROM "
        "chord_fingerings WHERE is_user_created = 0)");
  }
  if (step(17)) millisecondsToSeconds(db);
  if (step(18)) add(db, "songs", {"song_content_kind", "attachment_json"});
  if (step(19)) {
    // Must precede the backfill, which does nothing for a column that does not exist.
    ensureChangeLogMutationIds(db);
    backfillChangeLogMutationIds(db);
  }
  if (step(20)) rebuildTable(db, table("chord_fingerings"));
  if (step(21)) sharpRootsToFlat(db);
  // Repeats the work of step 19 for files at version 19 to 22. An upgrade from further back runs
  // it up to three times, and the later runs find nothing left to change.
  for (int n : {22, 23}) {
    if (step(n)) {
      ensureChangeLogMutationIds(db);
      backfillChangeLogMutationIds(db);
    }
  }
  if (step(24)) db.exec("UPDATE chords SET owner_id = NULL WHERE owner_id IS NOT NULL");
  if (step(25)) create(db, {"attachment_download_state"});
  if (step(26)) create(db, {"print_layouts"});
  if (step(27)) {
    create(db, {"dmx_fixtures", "dmx_scenes", "dmx_chases"});
    add(db, "setlist_songs", {"dmx_cue_ref"});
  }
  if (step(28)) create(db, {"setlist_print_layouts"});
  if (step(29)) create(db, {"song_sticky_notes", "setlist_sticky_notes"});
  if (step(30)) {
    add(db, "song_sticky_notes", {"hidden"});
    add(db, "setlist_sticky_notes", {"hidden"});
  }
  if (step(31)) {
    for (auto t : {"song_sticky_notes", "setlist_sticky_notes"})
      add(db, t, {"title", "title_font_family", "title_font_size", "title_font_color", "title_bold", "title_italic",
                  "content_bold", "content_italic"});
  }
  if (step(32)) add(db, "songs", {"workflow_status"});
  if (step(33)) create(db, {"user_settings"});
  if (step(34)) {
    // Clears the entries already synced and keeps those still waiting.
    db.exec("DELETE FROM sync_change_logs WHERE synced_at IS NOT NULL");
    db.exec(kPendingIndex);
  }
  if (step(35)) {
    // Relies on sync_dead_letter, made in step 19 and again in 22 and 23: without that table each
    // update would fail and count nothing.
    const long long promoted = promoteUnstampedLocalRows(db);
    if (promoted > 0) slog::line("db", "promoted never-stamped local rows", {{"rows", promoted}});
  }
  // The index that includes origin is not built here but in completeSchema, which runs after the
  // upgrade, when the column is sure to exist.
  if (step(36)) addUnlessExists(db, "sync_change_logs", "origin");
  if (step(37)) addUnlessExists(db, "setlist_songs", "transpose_steps");
  if (step(38)) {
    addUnlessExists(db, "songs", "content_modified_at");
    // Existing songs start from their last update time; a value already set is kept.
    db.exec("UPDATE songs SET content_modified_at = updated_at WHERE content_modified_at IS NULL");
  }
}

// Optional work: whatever goes wrong is logged, and the library still opens.
void vacuumIfFragmented(Connection& db) {
  try {
    auto number = [&](const char* pragma) -> long long {
      auto v = db.queryValue(pragma);
      // An unreadable value counts as 0, which makes the product 0.
      return v && v->isInteger() ? v->integer() : 0;
    };
    // Unused pages times the page size: 5000 free pages of 4096 bytes are 20,480,000 bytes.
    const long long freeBytes = number("PRAGMA freelist_count") * number("PRAGMA page_size");
    if (freeBytes > kVacuumThresholdBytes) {
      db.exec("VACUUM");
      slog::line("db", "vacuum reclaimed free pages", {{"free_bytes", freeBytes}});
    }
  } catch (...) {
    slog::line("db", "startup vacuum skipped", {}, std::current_exception());
  }
}

// Compares the tables and columns actually present with the definitions and adds what is missing,
// whatever the stored version says. Only names are compared: a differing type or constraint goes
// unnoticed, and extra tables or columns are left alone.
void completeSchema(Connection& db, std::span<const TableDefinition> tables) {
  std::map<std::string, std::set<std::string>, std::less<>> present;
  for (const auto& row : db.query("SELECT m.name, p.name FROM sqlite_schema m, pragma_table_info(m.name) p "
                                  "WHERE m.type = 'table'")) {
    // Entry 0 is the table name and entry 1 the column name, in the order of the SELECT.
    present[row.entries()[0].second.text()].insert(row.entries()[1].second.text());
  }
  for (const auto& t : tables) {
    const auto found = present.find(t.tableName());
    if (found == present.end()) {
      slog::line("db", "schema check: table added", {{"table", std::string(t.tableName())}});
      createTableTolerant(db, t);
      continue;
    }
    for (const auto& c : t.columns()) {
      if (found->second.count(std::string(c.name))) continue;
      slog::line("db", "schema check: column added",
                 {{"table", std::string(t.tableName())}, {"column", std::string(c.name)}});
      // The column is known to be missing, so the strict form is used and any error is passed on.
      addColumnStatement(db, t, c.name);
    }
  }
  // The lookups of one record's outbox entries and dead letters (the push's stranded-row scan, its
  // marks and the purges) go through these.
  for (const auto& [table, index] : {std::pair{"sync_change_logs", kOutboxRecordIndex}, std::pair{"sync_dead_letter", kDeadLetterRecordIndex}}) {
    // The caller can pass a narrower list of tables, and creating an index on a table that does
    // not exist would fail.
    if (db.queryValue("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", {SqlValue(table)})) db.exec(index);
  }
  // After the loop, so the replacement is in place before the old index goes.
  db.exec("DROP INDEX IF EXISTS " + std::string(kReplacedOutboxRecordIndexName));
}

// Picks the path by the stored version: 0 creates everything, 35 runs steps 36 to 38 and then the
// completeness check, 38 runs the check alone, and 39 is refused before anything is written.
void runSchemaStep(Connection& db) {
  const int stored = db.userVersion();
  if (stored > kSchemaVersion) {
    // Written by a newer build: its tables may mean things this build does not know. Nothing is
    // changed, and the open fails with a clear reason.
    slog::warning("db", "library written by a newer version — not opened", {{"user_version", stored}});
    throw LibraryTooNewException(stored);
  }
  // SQLite reports 0 for a file whose version was never set, such as a new one.
  if (stored == 0) {
    createSchema(db);
  } else {
    if (stored != kSchemaVersion) upgradeSchema(db, stored, kSchemaVersion);
    completeSchema(db);
  }
  vacuumIfFragmented(db);
  // Written last, so an exception in an earlier step leaves the old number and the next open tries
  // the same steps again.
  if (stored != kSchemaVersion) db.setUserVersion(kSchemaVersion);
}

}  // namespace qzv::database
