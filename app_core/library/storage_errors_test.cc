// Failed writes by their kind and sentence: the database's own full disk and read-only refusal as
// SQLite reports them, file-system errors by their code, and everything else left to its caller.
#include "library/storage_errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/temp_home.h"
#include "database/library_folder.h"
#include "database/sqlite.h"
#include "l10n/providers.h"

namespace qzv::library {
namespace {

namespace fs = std::filesystem;

// The failure of `write` on `db`.
std::exception_ptr failureOf(database::Connection& db, const char* write) {
  try {
    db.exec(write);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

fs::filesystem_error fileError(int code) { return fs::filesystem_error("write", std::error_code(code, std::generic_category())); }

TEST(StorageErrors, KindsOfFailedWrites) {
  const auto& home = core::installTempHome();
  const auto file = (home.root() / "full.db").string();
  auto db = database::Connection::open(file);
  db.exec("CREATE TABLE t (v TEXT); PRAGMA max_page_count = 2;");
  const auto full = failureOf(db, "INSERT INTO t VALUES (zeroblob(100000))");
  auto readOnly = database::Connection::open(file, {.readOnly = true});
  const auto refused = failureOf(readOnly, "INSERT INTO t VALUES ('x')");
  const auto corrupt = std::make_exception_ptr(database::SqliteException(11, "database disk image is malformed"));
  const auto unreachable = std::make_exception_ptr(
      database::LibraryUnreachableException(fileError(28), database::LibraryUnreachable::fromError(nullptr)));
  struct Case {
    const char* what;
    std::exception_ptr error;
    std::optional<FileSystemErrorKind> kind;
  };
  const Case cases[] = {
      {"SQLITE_FULL", full, FileSystemErrorKind::diskFull},
      {"SQLITE_READONLY", refused, FileSystemErrorKind::noPermission},
      {"ENOSPC", std::make_exception_ptr(fileError(28)), FileSystemErrorKind::diskFull},
      {"EACCES", std::make_exception_ptr(fileError(13)), FileSystemErrorKind::noPermission},
      {"ENOENT", std::make_exception_ptr(fileError(2)), FileSystemErrorKind::folderMissing},
      {"EIO", std::make_exception_ptr(fileError(5)), FileSystemErrorKind::other},
      {"SQLITE_CORRUPT", corrupt, std::nullopt},
      {"an unreachable library", unreachable, std::nullopt},
      {"another error", std::make_exception_ptr(std::runtime_error("disk full")), std::nullopt},
      {"no error", nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(storageFailureKind(c.error), c.kind) << c.what;

  const auto& en = *l10n::appLocalizationsProvider().state();
  EXPECT_EQ(storageErrorText(en, full),
            "Not enough free space on this drive — free some space or choose a different location.");
  EXPECT_EQ(storageErrorText(en, refused), "No permission to write here — choose a different location.");
  EXPECT_EQ(storageErrorText(en, corrupt), std::nullopt);
}

}  // namespace
}  // namespace qzv::library
