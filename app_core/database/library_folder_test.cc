// Tests of where the song library lives: its folder, the database file and the files kept beside
// it.
#include "database/library_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/container.h"
#include "core/paths.h"
#include "core/temp_home.h"

namespace qzv::database {
namespace {

namespace fs = std::filesystem;

// Knows HOME alone and reports every other variable as unset. Passing nullopt stands for an unset
// HOME and "" for one that is set but empty, two cases the fallback has to refuse alike.
Environment envWithHome(std::optional<std::string> home) {
  return [home](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return home;
    return std::nullopt;
  };
}


TEST(LibraryFolder, LivesInTheDocumentsFolderAndIsCreated) {
  auto& home = core::installTempHome();
  // Written out rather than taken from kLibraryFolderName, so a changed product name, which would
  // move the library on disk, fails here.
  const fs::path expected = home.root() / "Documents" / "Tamberlo Korvel";
  // The folder must be absent beforehand, or the later is_directory check would not prove that the
  // call made it.
  EXPECT_FALSE(fs::exists(expected));
  EXPECT_EQ(libraryDirectory(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  // This call meets the folder made above, so it also covers the early return for an existing one.
  EXPECT_EQ(libraryDatabasePath(), expected / "tamberlo.db");
  EXPECT_EQ(recoveryNoticePath(expected / "tamberlo.db"), expected / "tamberlo.db.recovery_notice.json");
  // Vectors compare element by element, so the order is checked as well: database, "-wal", "-shm".
  EXPECT_EQ(databaseUnit(expected / "tamberlo.db"),
            (std::vector<fs::path>{expected / "tamberlo.db", expected / "tamberlo.db-wal", expected / "tamberlo.db-shm"}));
}

TEST(LibraryFolder, FallsBackToDocumentsInHomeWhenTheDesktopNamesNone) {
  core::ScopedContainer scope;
  auto tempHome = std::make_shared<core::TempHome>();
  const fs::path home = tempHome->root() / "home";
  // The fallback creates "Documents" but not its parent, so the home folder has to be there first.
  fs::create_directories(home);
  // A provider with no folders fails when asked for the documents folder, which sends the call to
  // the HOME fallback.
  scope->override<core::PathProvider>(std::make_shared<core::PathProvider>(core::PathProvider::Folders{}));
  EXPECT_EQ(documentsDirectory(envWithHome(home.string())), home / "Documents");
  EXPECT_TRUE(fs::is_directory(home / "Documents"));

  // The provider's exception type must survive the fallback; a filesystem_error here would mean
  // that it had been replaced.
  EXPECT_THROW(documentsDirectory(envWithHome(std::nullopt)), core::PathUnavailable);
  EXPECT_THROW(documentsDirectory(envWithHome("")), core::PathUnavailable);
}

TEST(LibraryFolder, NeverCreatesTheMissingParentsOfTheDocumentsFolder) {
  // A documents folder on a drive that is not mounted: its parents do not exist.
  core::ScopedContainer scope;
  auto tempHome = std::make_shared<core::TempHome>();
  // Neither "media" nor "usb" is made, so the library folder's parent is missing.
  const fs::path documents = tempHome->root() / "media" / "usb" / "Documents";
  scope->override<core::PathProvider>(
      std::make_shared<core::PathProvider>(core::PathProvider::Folders{documents, tempHome->root() / "data", {}}));
  EXPECT_THROW(libraryDirectory(), fs::filesystem_error);
  // Looking at the topmost missing folder shows that nothing was created at any level below it
  // either.
  EXPECT_FALSE(fs::exists(tempHome->root() / "media"));
}

TEST(LibraryUnreachable, RecordFromErrors) {
  using fs::filesystem_error;
  // An OS error number is added to the type name.
  auto withOs = LibraryUnreachable::fromError(
      std::make_exception_ptr(filesystem_error("denied", "/lib/x.db", std::make_error_code(std::errc::permission_denied))),
      fs::path("/probed"));
  // The error's own path wins over the probed one.
  EXPECT_EQ(withOs.path, "/lib/x.db");
  // permission_denied is EACCES, 13 on Linux, and a nonzero code adds " os=13" to the type name.
  EXPECT_EQ(withOs.detail, "filesystem_error os=13");
  EXPECT_EQ(withOs.toString(), "LibraryUnreachable(other, filesystem_error os=13)");
  EXPECT_EQ(withOs.toLog(), (std::vector<std::pair<std::string, std::string>>{{"cause", "other"},
                                                                             {"detail", "filesystem_error os=13"}}));

  // No OS error and no path of its own: the type name alone and the probed path.
  auto bare = LibraryUnreachable::fromError(std::make_exception_ptr(filesystem_error("odd", std::error_code())),
                                            fs::path("/probed"));
  // A default error_code has the value 0, which counts as no OS error, so no " os=0" is added.
  EXPECT_EQ(bare.detail, "filesystem_error");
  EXPECT_EQ(bare.path, "/probed");

  // Not a file-system error.
  auto other = LibraryUnreachable::fromError(std::make_exception_ptr(std::logic_error("x")), fs::path("/probed"));
  EXPECT_EQ(other.cause, LibraryUnreachableCause::other);
  // A logic_error carries neither path nor code, so the probed path set at the start is kept.
  EXPECT_EQ(other.path, "/probed");
  EXPECT_EQ(other.detail, "logic_error");

  // Without a probed path (the folder itself could not be obtained).
  EXPECT_EQ(LibraryUnreachable::fromError(std::make_exception_ptr(std::runtime_error("x"))).path, std::nullopt);
}

TEST(LibraryUnreachable, ExceptionKeepsTheFileSystemError) {
  const fs::filesystem_error original("cannot open", "/lib/tamberlo.db", std::make_error_code(std::errc::permission_denied));
  LibraryUnreachableException e(original, LibraryUnreachable::fromError(std::make_exception_ptr(original)));
  // Path and code come from the copied base class, not from the record, so handlers for
  // filesystem_error see the same values as before wrapping.
  EXPECT_EQ(e.path1(), "/lib/tamberlo.db");
  EXPECT_EQ(e.code().value(), 13);
  EXPECT_EQ(std::string(e.what()), std::string("LibraryUnreachableException(other): ") + original.what());
  // The wrapped error must still count as a file-system error for code that sorts errors by this
  // test.
  EXPECT_TRUE(isFileSystemError(std::make_exception_ptr(e)));
}

}  // namespace
}  // namespace qzv::database
