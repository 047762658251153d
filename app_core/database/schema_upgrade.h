// The schema step that runs every time the library database is opened: a new file gets the 29
// tables, an older file is brought to version 38 step by step, and a file with many free pages is
// compacted. The version (SQLite's user_version) is written only after everything has succeeded,
// so an interrupted upgrade runs again from its old version at the next open; the tolerant
// additions and creations let the steps that had already taken effect pass.
//
// A file written by a newer build (a version above 38) is refused and left unchanged.
#pragma once

#include <span>
#include <string_view>

#include "core/errors.h"
#include "database/schema.h"
#include "database/sqlite.h"

namespace qzv::database {

// The library file was written by a newer version of the program.
// Prints as "LibraryTooNewException(version: 45, supported: 38)".
class LibraryTooNewException : public core::Exception {
 public:
  explicit LibraryTooNewException(int version);
  int version() const { return version_; }

 private:
  int version_;
};

// Reads user_version, creates or upgrades, completes the schema, checks for fragmentation, then
// writes 38.
void runSchemaStep(Connection& db);

// The upgrade check that follows tables.txt by itself: creates the described tables that the file
// lacks and adds the described columns that its tables lack (as `addColumnStatement` does), so
// that a table or column added to the description reaches every existing file without a step of
// its own. Runs at every open; one query when nothing is missing.
void completeSchema(Connection& db, std::span<const TableDefinition> tables = allTables());

void createSchema(Connection& db);
// The statements of every index this program makes (beside those of the tables' keys), in the
// form they are stored in.
std::span<const std::string_view> indexStatements();
// The names of indexes that earlier versions made and the open drops.
std::span<const std::string_view> formerIndexNames();
void upgradeSchema(Connection& db, int from, int to);
void vacuumIfFragmented(Connection& db);

// Free pages above this many bytes are given back with VACUUM at open.
inline constexpr long long kVacuumThresholdBytes = 10LL * 1024 * 1024;

bool columnExists(Connection& db, std::string_view table, std::string_view column);
void addColumnStatement(Connection& db, const TableDefinition& table, std::string_view column);
// The same, tolerating "duplicate column name".
void addColumnTolerant(Connection& db, const TableDefinition& table, std::string_view column);
// CREATE TABLE IF NOT EXISTS, tolerating "already exists".
void createTableTolerant(Connection& db, const TableDefinition& table);
// Rebuilds a table to its current definition (SQLite's procedure for changes that ALTER TABLE
// cannot make), keeping its indexes, triggers and views; foreign keys are off meanwhile.
void rebuildTable(Connection& db, const TableDefinition& table);

void ensureChangeLogMutationIds(Connection& db);
void backfillChangeLogMutationIds(Connection& db);
// Moves never-stamped local rows of eight tables to 'pending'; gives the number changed.
long long promoteUnstampedLocalRows(Connection& db);

}  // namespace qzv::database
