// Removing the temporary folder a prepared folder import copied its files into, when the import is
// cancelled: only a folder strictly inside the program's temporary folder is removed, a folder that
// is a link is left alone, and links inside are removed as links (their targets stay). A failure is
// logged on "import_song" as "tempdir_cleanup_skip" and otherwise ignored.
#pragma once

#include <filesystem>

namespace qzv::song_view {

// True when the folder was removed (or did not exist).
bool removePreparedImportFolder(const std::filesystem::path& folder);
// The same against a given temporary folder.
bool removePreparedImportFolder(const std::filesystem::path& folder, const std::filesystem::path& temporaryRoot);

}  // namespace qzv::song_view
