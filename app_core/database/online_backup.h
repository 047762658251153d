// Copies of a library database file and the check of a copy that comes from outside.
//
// One routine copies an open library: the version-change backup and the backup bundle both use
// it, so both copies are consistent (SQLite's online backup, never a byte copy of a file that a
// connection may be writing) and both are checked before they get their name.
#pragma once

#include <filesystem>
#include <string>

#include "core/errors.h"

namespace qzv::database {

class Connection;

// Copies the main database of `source` through SQLite's online backup into `target`: written as
// "<target>.part", checked with integrity_check, switched to the rollback journal (one file, no
// "-wal"), then renamed to `target`. Throws; leaves no ".part" file behind.
void copyDatabaseOnline(Connection& source, const std::filesystem::path& target);
// The same from a database file that no connection of the caller holds (opened read-only).
void copyDatabaseFileOnline(const std::filesystem::path& sourceFile, const std::filesystem::path& target);

// A library file that this build must not take in place of the live library.
class LibraryCopyRejected : public core::Exception {
 public:
  explicit LibraryCopyRejected(const std::string& reason) : core::Exception("Not a usable library database: " + reason) {}
};

// Opens `file` defensively (untrusted schema, read-only) and requires integrity_check "ok", a
// schema version (user_version) no newer than this build's and the library's core tables.
// Throws LibraryCopyRejected with the reason.
void checkLibraryCopy(const std::filesystem::path& file);

}  // namespace qzv::database
