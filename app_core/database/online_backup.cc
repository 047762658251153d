// Online copies of a library database and the check of a copy from outside.
#include "database/online_backup.h"

#include <sqlite3.h>

#include <array>
#include <stdexcept>
#include <system_error>

#include "database/library_folder.h"
#include "database/library_open.h"
#include "database/schema.h"
#include "database/sqlite.h"

namespace qzv::database {

namespace fs = std::filesystem;

void copyDatabaseOnline(Connection& source, const fs::path& target) {
  const fs::path partial = withSuffix(target, ".part");
  std::error_code ignored;
  for (const auto& p : databaseUnit(partial)) fs::remove(p, ignored);
  try {
    {
      auto copy = Connection::open(partial.string());
      sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
      if (!backup) throw std::runtime_error(std::string("backup start: ") + sqlite3_errmsg(copy.handle()));
      const int rc = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE) throw std::runtime_error(std::string("backup copy: ") + sqlite3_errstr(rc));
      const auto verdict = copy.queryValue("PRAGMA integrity_check");
      if (!verdict || !verdict->isText() || verdict->text() != "ok") {
        throw std::runtime_error("backup integrity check: " + (verdict ? verdict->toString() : std::string("no answer")));
      }
      copy.exec("PRAGMA journal_mode=DELETE");
    }
    fs::rename(partial, target);
  } catch (...) {
    for (const auto& p : databaseUnit(partial)) fs::remove(p, ignored);
    throw;
  }
}

void copyDatabaseFileOnline(const fs::path& sourceFile, const fs::path& target) {
  Connection::Options options;
  options.readOnly = true;
  auto source = Connection::open(sourceFile.string(), options);
  copyDatabaseOnline(source, target);
}

namespace {
// Tables every library since its first schema holds; a file without them is no library.
constexpr std::array<const char*, 6> kCoreTables{"songs", "setlists", "setlist_songs", "tags", "song_tags", "app_meta"};
}  // namespace

void checkLibraryCopy(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw LibraryCopyRejected("no such file");
  if (!hasSqliteHeader(file)) throw LibraryCopyRejected("the file is not an SQLite database");
  try {
    Connection::Options options;
    options.readOnly = true;
    auto db = Connection::open(file.string(), options);
    db.setDefensive(true);
    db.setTrustedSchema(false);
    const auto verdict = db.queryValue("PRAGMA integrity_check");
    if (!verdict || !verdict->isText() || verdict->text() != "ok")
      throw LibraryCopyRejected("integrity check failed (" + (verdict ? verdict->toString() : std::string("no answer")) + ")");
    const int version = db.userVersion();
    if (version > kSchemaVersion)
      throw LibraryCopyRejected("schema version " + std::to_string(version) + " is newer than " +
                                std::to_string(kSchemaVersion));
    for (const char* table : kCoreTables) {
      if (!db.queryValue("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {SqlValue(std::string(table))}))
        throw LibraryCopyRejected(std::string("table ") + table + " is missing");
    }
  } catch (const LibraryCopyRejected&) {
    throw;
  } catch (const SqliteException& e) {
    throw LibraryCopyRejected(e.what());
  }
}

}  // namespace qzv::database
