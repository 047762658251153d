// Removing a folder the program made inside a temporary folder (a prepared import's copy of the
// chosen files): only a folder strictly inside that temporary folder goes, a folder that is itself a
// link is left alone, and links inside are removed as links (their targets stay). A stored path
// that points anywhere else is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qzv::core {

// Why a folder was not removed: a refusal ("link", "not_a_folder", "outside_temporary_folder")
// or a failure of the file system (kind "filesystem" with the error).
struct TemporaryFolderSkip {
  std::string kind;
  std::error_code error;
};

// None when the folder was removed or did not exist.
std::optional<TemporaryFolderSkip> removeTemporaryFolder(const std::filesystem::path& folder,
                                                         const std::filesystem::path& temporaryRoot);

}  // namespace qzv::core
