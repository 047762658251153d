// Removing a folder made inside a temporary folder, and nothing else.
#include "core/temporary_folder.h"

namespace qzv::core {

std::optional<TemporaryFolderSkip> removeTemporaryFolder(const std::filesystem::path& folder,
                                                         const std::filesystem::path& temporaryRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || status.type() == fs::file_type::not_found) return std::nullopt;
  if (status.type() != fs::file_type::directory) {
    return TemporaryFolderSkip{status.type() == fs::file_type::symlink ? "link" : "not_a_folder", {}};
  }
  // The folder's parent resolved, the folder's own name kept: a link higher up cannot lead out.
  const fs::path root = fs::weakly_canonical(temporaryRoot, ec);
  const fs::path parent = ec ? fs::path() : fs::weakly_canonical(folder.parent_path(), ec);
  if (ec || root.empty() || folder.filename().empty() || folder.filename() == "." || folder.filename() == "..") {
    return TemporaryFolderSkip{"outside_temporary_folder", {}};
  }
  const fs::path resolved = parent / folder.filename();
  const fs::path relative = resolved.lexically_relative(root);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return TemporaryFolderSkip{"outside_temporary_folder", {}};
  fs::remove_all(resolved, ec);  // removes links inside as links
  if (ec) return TemporaryFolderSkip{"filesystem", ec};
  return std::nullopt;
}

}  // namespace qzv::core
