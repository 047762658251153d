// Where the song library lives: the folder named after the product in the user's documents folder, the
// database file in it and the files kept beside it, and the record of a folder or file that
// cannot be read.
//
// A database file and its "-wal" and "-shm" files are one unit: whatever moves, copies, deletes or
// probes the database does the same to them (`databaseUnit`).
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/product.h"

namespace qzv::database {

// The folder bears the product's name.
inline constexpr const char* kLibraryFolderName = core::kProductName;
inline constexpr const char* kDatabaseFileName = "tamberlo.db";
inline constexpr const char* kRestorePendingFileName = "tamberlo.db.restore_pending";
inline constexpr const char* kRestorePrefsFileName = "tamberlo.db.restore_prefs.json";
inline constexpr const char* kDownloadedFontsFolderName = "downloaded_fonts";
inline constexpr const char* kWalSuffix = "-wal";
inline constexpr const char* kShmSuffix = "-shm";

// Looks up one environment variable; none when it is unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
// The process's own environment.
Environment processEnvironment();

// The user's documents folder: the path provider's, or "Documents" in $HOME when the provider
// knows none (created then, when $HOME exists). The provider's failure is passed on when $HOME
// is unset or empty.
std::filesystem::path documentsDirectory(const Environment& environment);
std::filesystem::path documentsDirectory();

// The library folder, created when missing. Only the library folder itself is made (and the
// documents folder under the fallback above): the missing parents of a documents folder are never
// created, so a documents folder on a drive that is not mounted fails here with a file-system
// error instead of giving a new empty library. Throws std::filesystem::filesystem_error.
std::filesystem::path libraryDirectory();
// libraryDirectory() / "tamberlo.db" (creating the folder as a side effect).
std::filesystem::path libraryDatabasePath();
// The database path followed by ".recovery_notice.json".
std::filesystem::path recoveryNoticePath(const std::filesystem::path& databasePath);
// The path with a suffix appended to its file name.
std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix);
// The database file and its side files, in this order: the file, "-wal", "-shm".
std::vector<std::filesystem::path> databaseUnit(const std::filesystem::path& databasePath);

// `newerVersion`: the file is readable but was written by a newer build, which this one must not open.
// `readOnly`: the folder or the database cannot be written (a read-only medium, no permission), so
// the library could be shown but not kept.
enum class LibraryUnreachableCause { other, newerVersion, readOnly };
std::string_view nameOf(LibraryUnreachableCause cause);

// Why the library folder or a file in it cannot be read.
struct LibraryUnreachable {
  LibraryUnreachableCause cause = LibraryUnreachableCause::other;
  std::optional<std::string> path;  // the path that failed; none when the folder itself is unknown
  std::string detail;               // the error's type name, then " os=<errno>" when it has one

  // The record of `error` met while examining `probedPath`.
  static LibraryUnreachable fromError(const std::exception_ptr& error,
                                      const std::optional<std::filesystem::path>& probedPath = std::nullopt);
  // "LibraryUnreachable(other, filesystem_error os=13)".
  std::string toString() const;
  // {"cause": ..., "detail": ...}; the path is never logged.
  std::vector<std::pair<std::string, std::string>> toLog() const;
  bool operator==(const LibraryUnreachable&) const = default;
};

// A file-system error that says the library cannot be read. Keeps the message, path and error
// code of the error it replaces. Prints as "LibraryUnreachableException(other): <error's text>".
class LibraryUnreachableException : public std::filesystem::filesystem_error {
 public:
  LibraryUnreachableException(const std::filesystem::filesystem_error& error, LibraryUnreachable record);
  const LibraryUnreachable& record() const { return record_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  LibraryUnreachable record_;
  std::string text_;
};

// True for the errors that this storage counts as file-system errors.
bool isFileSystemError(const std::exception_ptr& error);

}  // namespace qzv::database
