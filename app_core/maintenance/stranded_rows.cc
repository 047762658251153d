// Rows that exist only on this device.
#include "maintenance/stranded_rows.h"

#include <algorithm>
#include <map>

#include "cloud/push/dead_letters.h"
#include "cloud/push/foreign_rows.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/engine/synced_table.h"
#include "database/library_database.h"
#include "database/sqlite.h"

namespace qzv::maintenance {

using database::Connection;
using database::SqlValue;

namespace {

// Gives an empty string for a column that is absent, NULL or not text, so the callers below need
// only test for emptiness.
std::string textOf(const database::ResultRow& row, const char* column) {
  const SqlValue* v = row.find(column);
  return v && v->isText() ? v->text() : std::string();
}

// A table outside the reconcile list gives nullopt. describe() then runs no query for it, and the
// row keeps its empty label.
std::optional<std::string> labelColumnOf(std::string_view table) {
  for (const auto& t : cloud::reconcileTables())
    if (t.table == table) return t.labelColumn;
  return std::nullopt;
}

// The row's label and context. Local rows hold their labels as plain text (they are sealed only
// on their way to the backend), so a label is readable whenever the row has one.
void describe(Connection& db, StrandedRowLabel& row) {
  // An entry's label comes from the rows it links. The LEFT JOINs keep the entry in the result
  // even when its song or set list is gone; that title is then NULL and reads as empty.
  if (row.table == "setlist_songs") {
    const auto found = db.query(
        "SELECT s.title AS song, l.title AS setlist FROM setlist_songs e LEFT JOIN songs s ON s.id = e.song_id "
        "LEFT JOIN setlists l ON l.id = e.setlist_id WHERE e.id = ?",
        {SqlValue(row.id)});
    if (!found.empty()) {
      row.label = textOf(found[0], "song");
      // The context is set only from non-empty text, so an optional that holds a value never holds
      // an empty title.
      if (const auto setlist = textOf(found[0], "setlist"); !setlist.empty()) row.context = setlist;
    }
  } else if (row.table == "song_tags") {
    const auto found = db.query(
        "SELECT t.name AS tag, s.title AS song FROM song_tags e LEFT JOIN tags t ON t.id = e.tag_id "
        "LEFT JOIN songs s ON s.id = e.song_id WHERE e.id = ?",
        {SqlValue(row.id)});
    if (!found.empty()) {
      row.label = textOf(found[0], "tag");
      if (const auto song = textOf(found[0], "song"); !song.empty()) row.context = song;
    }
  } else if (row.table == "setlist_print_layouts") {
    // The layout and its set list share one id, hence the join on p.id.
    const auto found = db.query(
        "SELECT l.title AS setlist FROM setlist_print_layouts p LEFT JOIN setlists l ON l.id = p.id WHERE p.id = ?",
        {SqlValue(row.id)});
    if (!found.empty()) row.label = textOf(found[0], "setlist");
  } else if (const auto column = labelColumnOf(row.table)) {
    // SQL parameters can stand for values only, so the column and table names are joined into the
    // text. This branch is reached only when the table equals an entry of the reconcile list; the
    // id is still bound.
    const auto found = db.query("SELECT " + *column + " AS label FROM " + row.table + " WHERE id = ?", {SqlValue(row.id)});
    if (!found.empty()) row.label = textOf(found[0], "label");
  }
  row.named = !row.label.empty();
}

}  // namespace

std::vector<StrandedRowLabel> scanStrandedRowsOn(Connection& db) {
  std::vector<StrandedRowLabel> out;
  for (const auto table : cloud::syncedTables()) {
    for (auto& id : cloud::strandedPendingRowsOn(db, table)) {
      StrandedRowLabel row;
      row.table = std::string(table);
      row.id = std::move(id);
      // describe() looks the row up by table and id, so both must be filled in before this call.
      describe(db, row);
      out.push_back(std::move(row));
    }
  }
  return out;
}

core::Task<std::vector<StrandedRowLabel>> scanStrandedRows(database::LibraryDatabase& database) {
  co_return co_await database.run([](Connection& db) { return scanStrandedRowsOn(db); });
}

std::string strandedRowsCategory(std::string_view table) {
  if (table == "display_layouts") return "layouts";
  if (table == "chord_fingerings") return "fingerings";
  return std::string(table);
}

std::vector<StrandedRowsGroup> groupStrandedRows(const std::vector<StrandedRowLabel>& rows) {
  std::vector<StrandedRowsGroup> groups;
  // Maps a category to its index in groups. An index stays valid when push_back moves the vector's
  // storage, which a pointer to a group would not.
  std::map<std::string, std::size_t> at;
  for (const auto& row : rows) {
    const auto category = strandedRowsCategory(row.table);
    // emplace changes nothing when the category is known. For rows of songs, display_layouts and
    // songs again, "songs" gets 0 and "layouts" gets 1; the third row finds 0 and joins the first
    // group.
    auto [it, fresh] = at.emplace(category, groups.size());
    if (fresh) groups.push_back({category, {}});
    groups[it->second].rows.push_back(row);
  }
  return groups;
}

core::Task<std::int64_t> queueStrandedRows(database::LibraryDatabase& database, std::vector<StrandedRowLabel> rows) {
  // Only the distinct table names are used, not the ids: the requeue works on whatever is stranded
  // in those tables when the transaction runs, which may differ from the rows listed.
  std::vector<std::string> tables;
  for (const auto& row : rows)
    if (std::find(tables.begin(), tables.end(), row.table) == tables.end()) tables.push_back(row.table);
  co_return co_await database.transaction([tables](Connection& db) {
    std::int64_t queued = 0;
    for (const auto& table : tables) queued += cloud::requeueStrandedRowsOn(db, table);
    return queued;
  });
}

core::Task<std::int64_t> deleteStrandedRows(database::LibraryDatabase& database, const cloud::SyncedTables& tables,
                                            cloud::LocalSongPurge& songs, std::vector<StrandedRowLabel> rows) {
  // The bridges and the song purge are captured by reference, so the caller must keep them alive
  // until the task ends. The rows are copied into the transaction's function.
  co_return co_await database.transaction([&tables, &songs, rows](Connection& db) {
    const std::string noAccount;  // these purges keep no account's rows apart
    cloud::PurgeContext purge{db, songs, noAccount};
    std::int64_t deleted = 0;
    std::map<std::string, std::vector<std::string>> byTable;
    const auto& synced = cloud::syncedTables();
    for (const auto& row : rows) {
      // The table name goes into the DELETE text below, so a name that is not a synced table is
      // skipped and not counted.
      if (std::find(synced.begin(), synced.end(), row.table) == synced.end()) continue;
      // Only a row that is still stranded goes: one sent or changed meanwhile stays.
      const auto still = cloud::strandedPendingRowsOn(db, row.table);
      if (std::find(still.begin(), still.end(), row.id) == still.end()) continue;
      bool gone = false;
      // These three tables go through their bridge's purge, which also removes what belongs to the
      // row; the others need only their own row deleted.
      if (row.table == "songs" || row.table == "setlists" || row.table == "setlist_print_layouts") {
        gone = tables.bridgeOf(row.table).purgeRowOn(purge, row.table, row.id);
      } else {
        gone = db.execute("DELETE FROM " + row.table + " WHERE id = ?", {SqlValue(row.id)}) > 0;
      }
      if (gone) {
        ++deleted;
        // Records just the rows that really went, so the queued changes of a row that stayed are
        // left alone.
        byTable[row.table].push_back(row.id);
      }
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> records(byTable.begin(), byTable.end());
    // Runs in the same transaction as the deletes, so rows and their queued changes go together or
    // not at all.
    if (!records.empty()) cloud::discardPendingSyncEntries(db, records);
    return deleted;
  });
}

}  // namespace qzv::maintenance
