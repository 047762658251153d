// Removing a prepared import's temporary folder.
#include "song_view/bottom_bar/import_cleanup.h"

#include <system_error>

#include "core/paths.h"
#include "diagnostics/log.h"

namespace qzv::song_view {

namespace {

void skip(const std::string& kind) { diagnostics::logBasic("import_song", "tempdir_cleanup_skip", {{"kind", kind}}); }

}  // namespace

bool removePreparedImportFolder(const std::filesystem::path& folder) {
  return removePreparedImportFolder(folder, core::paths().temporaryDirectory());
}

bool removePreparedImportFolder(const std::filesystem::path& folder, const std::filesystem::path& temporaryRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status looks at the entry itself. With status, a link to a folder would pass as a
  // folder and get past the type check below.
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || status.type() == fs::file_type::not_found) return true;
  if (status.type() != fs::file_type::directory) {
    skip(status.type() == fs::file_type::symlink ? "link" : "not_a_folder");
    return false;
  }
  // The folder's parent resolved, the folder's own name kept: a link higher up cannot lead out.
  const fs::path root = fs::weakly_canonical(temporaryRoot, ec);
  // For tmp/../library the parent resolves to the folder above tmp, so the result lies beside the
  // root and is refused below.
  const fs::path parent = ec ? fs::path() : fs::weakly_canonical(folder.parent_path(), ec);
  // The last name is appended unresolved, so an empty one (from a trailing slash), "." or ".."
  // must be ruled out first.
  if (ec || root.empty() || folder.filename().empty() || folder.filename() == "." || folder.filename() == "..") {
    skip("outside_temporary_folder");
    return false;
  }
  const fs::path resolved = parent / folder.filename();
  const fs::path relative = resolved.lexically_relative(root);
  // "." means the temporary folder itself, a leading ".." a place outside it, and an empty path
  // that the two have no common base.
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    skip("outside_temporary_folder");
    return false;
  }
  // Deletes the path that was checked, not the one passed in.
  fs::remove_all(resolved, ec);  // removes links inside as links
  if (ec) {
    skip(ec.category().name() + std::string(":") + std::to_string(ec.value()));
    return false;
  }
  return true;
}

}  // namespace qzv::song_view
