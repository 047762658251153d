// Checks the library database file before the background connection opens it: a staged restore
// is swapped in, the file's header and SQLite's quick check are tested, and a damaged file is set
// aside (with its "-wal" and "-shm" files) and replaced by the newest healthy automatic backup, or
// by nothing so that a new empty database is made. A file that cannot be read is never taken for
// a damaged one: the check fails with LibraryUnreachableException and changes nothing.
//
// Every connection opened here on a file that may have come from outside (a damaged file, a
// backup) is defensive and does not trust the file's schema, so no trigger or view of the file can
// run functions with side effects.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"
#include "database/sqlite.h"

namespace qzv::database {

using WallTime = std::chrono::system_clock::time_point;

// `salvaged`: what still read of the damaged file went into a new library, with the rows it lacked
// from the backup: the healthy backup held less than that (or older songs), or every backup was
// damaged too.
enum class DbRecoveryOutcome { healthy, restoredFromBackup, resetToEmpty, salvaged };
std::string_view nameOf(DbRecoveryOutcome outcome);
std::optional<DbRecoveryOutcome> dbRecoveryOutcomeNamed(std::string_view name);

struct DbRecoveryResult {
  DbRecoveryOutcome outcome = DbRecoveryOutcome::healthy;
  std::optional<std::string> quarantinePath;
  std::optional<std::string> backupPath;
  std::optional<WallTime> backupModified;
  std::optional<std::string> error;
  // The log of a session that did not end cleanly was gone at open: commits it held are lost.
  bool logMissing = false;
  // What a salvage read back: songs, and whether every table read to its end.
  std::optional<std::int64_t> salvagedSongs;
  bool salvageComplete = false;
  // The songs a salvaged library took from the backup (`backupPath`) because it lacked them, and
  // whether that backup was damaged too (then read back as the library was).
  std::optional<std::int64_t> songsFromBackup;
  bool backupDamaged = false;

  std::string toString() const;
  bool operator==(const DbRecoveryResult&) const = default;
};

struct HealthyBackup {
  std::filesystem::path file;
  WallTime modified;
};

// What a recovery leaves for the start-up notice, as the JSON object of the notice file.
struct DbRecoveryNotice {
  DbRecoveryOutcome outcome = DbRecoveryOutcome::healthy;
  WallTime detectedAt;
  std::optional<WallTime> backupModified;
  std::optional<std::string> quarantinePath;  // where the damaged copy was set aside
  bool logMissing = false;
  std::optional<std::int64_t> salvagedSongs;
  bool salvageComplete = false;
  std::optional<std::int64_t> songsFromBackup;
  bool backupDamaged = false;

  std::string toJson() const;
  // None for a text that is not a notice object or whose outcome is unknown, or healthy without a
  // missing log; an unreadable "detected_at" becomes the current time.
  static std::optional<DbRecoveryNotice> fromJson(std::string_view text);
};

// "2025-01-05T09:30:07.123" (three more digits when the microseconds are not zero), local time.
std::string isoLocalTime(WallTime time);
// "20250105T093007", local time.
std::string compactTimestamp(WallTime time);

// True when the file is at least 16 bytes long and begins with "SQLite format 3". File-system
// errors (other than a missing file) are thrown.
bool hasSqliteHeader(const std::filesystem::path& file);
// The same; a file-system error becomes LibraryUnreachableException.
bool hasSqliteHeaderOrUnreachable(const std::filesystem::path& file);

// Runs one statement (a PRAGMA) without parameters and gives all its rows.
std::vector<ResultRow> runPragmaRows(Connection& connection, std::string_view sql);

// A damaged or foreign file: primary code 11 or 26, or a message that says so.
bool isSqliteCorruption(const SqliteException& error);
// The file could not be read (an I/O error, a file that cannot be opened, no permission).
bool isSqliteUnreadable(const SqliteException& error);
// "sqlite 11: database disk image is malformed".
std::string corruptionText(const SqliteException& error);

// None when the file passes "PRAGMA quick_check", else the failure text. Errors that are not
// corruption count as healthy; never throws.
std::optional<std::string> quickCheckLibrary(const std::filesystem::path& file);
// The same, but an I/O error is thrown as LibraryUnreachableException: a file that cannot be read
// is neither healthy nor damaged.
std::optional<std::string> quickCheckLibraryOrUnreachable(const std::filesystem::path& file);
// The first line of "PRAGMA integrity_check(1)", for the log; never throws.
std::string integrityCheckSummary(const std::filesystem::path& file);

// Opens a file that may have come from outside: defensive, schema not trusted, never created.
Connection openOutsideFile(const std::filesystem::path& file, bool readOnly = false);

// A read-only connection for the checks, which makes no file beside the one it reads: a file
// without a log is opened immutable (no lock, nothing made beside it); a log, which holds
// committed pages, is read too: with its "-shm" file where it is, without one from a private copy
// of the file and its log (where it is when no copy can be made). Opened as `openOutsideFile` does.
class CheckedFile {
 public:
  explicit CheckedFile(const std::filesystem::path& file);
  ~CheckedFile();
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  Connection& connection() { return connection_; }

 private:
  void removeCopy();
  std::filesystem::path copy_;
  Connection connection_;
};

// True when something (a file, folder or link) is at the path; errors count as nothing there.
bool existsQuietly(const std::filesystem::path& path);
// Renames a file, or copies it and deletes the source when the rename fails (another file system).
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Folds a database's log into the file (best effort), so that the file alone carries every
// committed write.
void foldDatabaseLog(const std::filesystem::path& database);

// Moves the database and its side files to `to` (and its side files). A file that cannot be
// renamed is copied and then deleted. Throws on the main file's failure.
void moveDatabaseUnit(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies the database and its side files over `to`'s unit; side files that `from` lacks are
// removed at `to` first, so that the copy never pairs with another file's log.
void copyDatabaseUnit(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps "tamberlo.db.restore_pending" in for the live database. Never throws.
core::Task<void> applyPendingSidecarRestore(std::filesystem::path libraryFolder);
// The schema step that makes a new library; a salvage reads a damaged file back through it.
using LibrarySchema = std::function<void(Connection&)>;

// The marker beside the database that a session has the library open: written once the
// connection is open, removed by the close after the log was folded into the file. Found at
// open, it tells of a session that did not end cleanly, whose log must then still be there.
std::filesystem::path sessionMarkerPath(const std::filesystem::path& databasePath);
void writeSessionMarker(const std::filesystem::path& databasePath);
// After a commit that left the log `pages` long: the marker keeps which log it is, its length,
// the last frame's checksum and a digest of that frame's page, so that the next open can tell a
// log cut short or damaged, and a log folded into the file by another program (nothing lost)
// from one lost. The log's header and last frame are read through the connection's own handle of
// the log (the pages its commit has just written, from the page cache), and the marker is kept
// open and written in place: a commit opens no file, and the marker is never cut to nothing and
// written anew (which has the file system write it out at its close, at every commit).
// `record` never throws.
class SessionLogRecorder {
 public:
  explicit SessionLogRecorder(std::filesystem::path databasePath);
  ~SessionLogRecorder();
  SessionLogRecorder(const SessionLogRecorder&) = delete;
  SessionLogRecorder& operator=(const SessionLogRecorder&) = delete;

  void record(sqlite3* db, int pages);

 private:
  std::filesystem::path marker_;
  int fd_ = -1;
  std::size_t written_ = 0;  // the marker's length after the last record
  std::uint32_t pageSize_ = 0;  // the log's page size, once read
  std::vector<unsigned char> frame_;
};

// The check at open: healthy, or the result of the recovery. An empty file counts as damaged
// when a healthy backup exists (a new library is never empty once opened: the schema step writes
// it). A missing log after an unclean session is logged and told in the notice. With `schema`, a
// damaged file without a healthy backup is salvaged through it.
core::Task<DbRecoveryResult> checkLibraryAtOpen(std::filesystem::path databasePath, LibrarySchema schema = {});
// Sets a damaged database aside and reads back what still reads of it through `schema`. The newest
// healthy backup takes its place when it holds every song read back, in the same or a newer
// version; else what was read back stays, with the rows of the backup (or of the newest damaged
// backup, read back the same way) that it lacks. With nothing read back and no backup: nothing,
// so that a new empty library is made.
core::Task<DbRecoveryResult> recoverCorruptLibrary(std::filesystem::path databasePath, std::string failure,
                                                   LibrarySchema schema = {}, bool logMissing = false);

// False only for a quarantined copy that surely holds no row: too small for one, or read whole
// with every table empty. Anything that cannot be read may hold data.
bool quarantinedCopyMayHoldData(const std::filesystem::path& copy);
// Deletes the quarantined copies that hold no data, except the newest (by modification time) and
// `justSetAside`: a damaged copy may hold what neither the live library nor any backup has, so it
// is never deleted to make room. Never throws.
void pruneQuarantinedLibraries(const std::filesystem::path& databasePath,
                               const std::filesystem::path& justSetAside = {});
// The folder of the automatic backups: "backups" in the application-data folder (main thread).
std::filesystem::path autoBackupFolder();
// The automatic backups ("*.db" in that folder), newest first. Never throws.
std::vector<std::filesystem::path> listAutoBackupFiles(const std::filesystem::path& backupFolder);
std::vector<std::filesystem::path> listAutoBackupFiles();
// The newest of them that exists, is not empty, has the header and passes the quick check.
std::optional<HealthyBackup> findNewestHealthyBackup(const std::filesystem::path& backupFolder);
std::optional<HealthyBackup> findNewestHealthyBackup();
// Writes the notice file beside the database, replacing an older one. Never throws.
void writeRecoveryNotice(const std::filesystem::path& databasePath, const DbRecoveryResult& result,
                         WallTime detectedAt);

}  // namespace qzv::database
