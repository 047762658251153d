// The swap of a staged restore into the live library: the database staged as
// "tamberlo.db.restore_pending" and the folders staged beside their live places, listed in
// "tamberlo.db.restore_folders".
//
// The staged database is the commit marker. Staging writes every staged folder and the list
// first and names the staged database last, so while "tamberlo.db.restore_pending" exists the
// staged restore is whole and is rolled forward (now, or at the next open when the library could
// not be closed). A folder swaps by renames: the live folder moves aside ("<folder>.restore_old"),
// the staged one ("<folder>.restore_staged") takes its name. The database goes last, by one rename
// over "tamberlo.db" after its "-wal" and "-shm" were moved aside: that rename is the commit. After
// it the set-aside files are deleted. Interrupted anywhere (a failure, or the process killed), the
// next call leaves the library wholly old or wholly new and nothing staged or set aside behind.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace qzv::database {

inline constexpr const char* kRestoreFoldersFileName = "tamberlo.db.restore_folders";
inline constexpr const char* kStagedFolderSuffix = ".restore_staged";
inline constexpr const char* kAsideSuffix = ".restore_old";

// The staged twin of a live folder, and the place the live one is set aside to.
std::filesystem::path stagedFolderFor(const std::filesystem::path& liveFolder);
std::filesystem::path asideFolderFor(const std::filesystem::path& liveFolder);

// Writes the list of live folders whose staged twins belong to the restore (durably).
void writeRestoreFolderList(const std::filesystem::path& libraryFolder, const std::vector<std::filesystem::path>& folders);
// The list; empty when there is none.
std::vector<std::filesystem::path> readRestoreFolderList(const std::filesystem::path& libraryFolder);

// Told the name of each step before it is taken ("folder_aside", "folder_in", "db_aside",
// "db_commit", "cleanup"); for tests that stop the process there.
using SwapStepHook = std::function<void(std::string_view step)>;

enum class StagedRestoreOutcome { nothingStaged, applied, leftoversCleared };

// Held while this process stages a restore: an open of the library meanwhile (the first statement
// after a reopen) must not clear the staging as the leftover of an earlier run.
class RestoreStagingScope {
 public:
  RestoreStagingScope();
  ~RestoreStagingScope();
  RestoreStagingScope(const RestoreStagingScope&) = delete;
  RestoreStagingScope& operator=(const RestoreStagingScope&) = delete;
  static bool active();
};

// Rolls a whole staged restore forward, or clears what an abandoned staging or an interrupted
// clean-up left. The live database must be closed. A failing rename moves back what was moved
// and throws; the staged restore then stays for the next attempt.
StagedRestoreOutcome completeStagedRestore(const std::filesystem::path& libraryFolder, const SwapStepHook& hook = {});

// Deletes a staging that never reached its commit marker: staged folders, the list, the staged
// database and its partial file. Never throws.
void discardStagedRestore(const std::filesystem::path& libraryFolder, const std::vector<std::filesystem::path>& folders);

}  // namespace qzv::database
