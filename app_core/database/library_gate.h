// Start-up steps that prepare the library folder before anything opens the database: the
// one-time move of older library files from the documents folder into the library folder, and the
// reachability gate that holds the start-up on a notice screen while the library cannot be read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams.h"
#include "core/task.h"
#include "database/library_folder.h"

namespace qzv::core {
class Container;
class PreferenceStore;
}

namespace qzv::database {

// The preference that records a completed move.
inline constexpr const char* kDocumentsMigrationDoneKey = "documents_subdir_migration_v1_done";

// None when the library folder can be obtained and "tamberlo.db" and "tamberlo.db-wal" can be
// read (up to 16 bytes each), the library's header names a version this build can open, and the
// folder and those files can be written; else why not (a file from a newer build is
// `newerVersion`, read from its header alone and left byte for byte as it was; a folder or file
// that cannot be written is `readOnly` with its path). Fails only with errors that are not
// file-system errors.
core::Task<std::optional<LibraryUnreachable>> probeLibraryReachable();

// The same for the files of a library folder that is known (runs on the calling thread).
std::optional<LibraryUnreachable> probeLibraryFiles(const std::filesystem::path& folder);

using LibraryProbe = std::function<core::Task<std::optional<LibraryUnreachable>>()>;

// What the gate shows while the library cannot be read: the application's notice screen, built
// from the title, the record, the probe for its retries and a callback it calls once a retry finds
// the library readable.
using UnreachableNoticePresenter = std::function<void(const std::string& title, const LibraryUnreachable& record,
                                                      LibraryProbe probe, std::function<void()> onReachable)>;

// Completes when the library is readable: at once, or after the notice screen's retry succeeds.
// Never times out and never polls.
core::Task<void> awaitReachableLibrary(std::string title, UnreachableNoticePresenter presenter);

// The schema version in a SQLite file's header (its user_version), read without opening the file
// as a database; none when the file is shorter than a header or is not a SQLite file.
std::optional<int> headerSchemaVersion(const std::filesystem::path& file);

// The notice screen the gate shows while the library cannot be opened (the shell implements it, the
// composition root registers it; core/seams.h).
class LibraryNoticeScreen {
 public:
  static constexpr std::string_view kSeamName = "database::LibraryNoticeScreen";
  virtual ~LibraryNoticeScreen() = default;
  virtual void present(const std::string& title, const LibraryUnreachable& record, LibraryProbe probe,
                       std::function<void()> onReachable) = 0;
};

// Every seam of the database, for the start-up check.
std::vector<core::SeamKey> databaseSeams();

// Moves "tamberlo.db" (with its "-wal" and "-shm" files) and the folder "downloaded_fonts" from
// the documents folder into the library folder, once per installation. Fails only with errors that
// are not file-system errors.
core::Task<void> migrateLibraryToDocuments(core::PreferenceStore& preferences);

// Moves a folder: a rename, else a copy of the tree (plain files and folders, links skipped) and
// the removal of the source.
void moveFolder(const std::filesystem::path& from, const std::filesystem::path& to);
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qzv::database
