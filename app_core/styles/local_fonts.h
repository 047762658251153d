// Font files already on the computer: the system font folders (files lying directly in them) and
// the folders the user added (searched to any depth). A local family is named after one file, its
// base name, and enabling it registers that file under that name; the enabled list is the
// preference "local_system_font_families", registered again at every start-up.
//
// Main thread only; scans and file reads run on worker threads.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/task.h"
#include "settings/stored_settings.h"

namespace qzv::core {
class Container;
}

namespace qzv::styles {

inline constexpr const char* kLocalSystemFontFamiliesKey = "local_system_font_families";
inline constexpr const char* kUserFontDirectoryRootsKey = "user_font_directory_roots";
inline constexpr const char* kFontFolderPickerLastDirKey = "font_folder_picker_last_dir";

// "/usr/share/fonts/", "/usr/local/share/fonts/", and $HOME/.local/share/fonts/ when HOME is set.
std::vector<std::filesystem::path> systemFontFolders();

// The ".ttf" and ".otf" files lying directly in the system font folders (extension compared
// case-sensitively), by base name; listed once until cleared.
class SystemFontIndex {
 public:
  explicit SystemFontIndex(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}
  const std::vector<std::filesystem::path>& folders() const { return folders_; }
  // Folders that cannot be listed are reported on the console and skipped.
  const std::vector<std::filesystem::path>& listSystemFontFiles();
  // Base name → path; a later file of the same name wins.
  const std::map<std::string, std::filesystem::path>& systemFontIndexMap();
  void clearSystemFontIndex();

 private:
  std::vector<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> files_;
  std::map<std::string, std::filesystem::path> names_;
};

class LocalSystemFontService {
 public:
  // `systemFolders` empty: `systemFontFolders()`.
  explicit LocalSystemFontService(std::vector<std::filesystem::path> systemFolders = {});
  static std::shared_ptr<LocalSystemFontService> create(core::Container&);

  SystemFontIndex& index() { return index_; }

  core::Task<void> scanOsFontCollections();
  core::Task<void> scanUserFontRoot(std::filesystem::path folder);
  core::Task<void> scanLocalFontFiles();
  std::optional<std::filesystem::path> resolveLocalFontPath(const std::string& name);

  core::Task<bool> loadLocalSystemFamily(std::string name);
  bool isLocalSystemFamilyLoaded(const std::string& name) const { return loadedFamilies_.count(name) > 0; }

  core::Task<std::vector<std::string>> readLocalSystemFamilies() const;
  core::Task<void> writeLocalSystemFamilies(std::vector<std::string> names) const;
  // The start-up step: registers every enabled family. A family whose file is gone is dropped from
  // the list only when every folder it could lie in was readable (an unmounted drive drops nothing);
  // one whose bytes are no font is dropped; one that could not be read is kept.
  core::Task<void> loadLocalSystemFonts();

  // The local font choice of `name` when its file resolves.
  std::optional<settings::PdfFontChoice> localFontChoice(const std::string& name);
  core::Task<std::vector<settings::PdfFontChoice>> localSystemFontChoices();
  core::Task<std::optional<settings::PdfFontChoice>> addLocalSystemFamily(std::string name);
  core::Task<void> removeLocalSystemFamily(std::string name);

  core::Task<std::vector<std::string>> readUserFontRoots() const;
  core::Task<void> writeUserFontRoots(std::vector<std::string> roots) const;
  // False (nothing stored) when the folder does not exist.
  core::Task<bool> addUserFontRoot(std::filesystem::path folder);
  core::Task<void> rememberFontFolderPickerDir(std::filesystem::path folder) const;
  // The remembered folder when it still exists, else the desktop's download folder.
  core::Task<std::optional<std::filesystem::path>> fontFolderPickerInitialDirectory() const;

  // Every local family name (index, user folders, collections), sorted by lower-cased text.
  std::vector<std::string> localFontNames();

 private:
  SystemFontIndex index_;
  std::vector<std::string> loadedOrder_;
  std::set<std::string> loadedFamilies_;
  std::map<std::string, std::filesystem::path> userFolderFiles_, collectionFiles_;
  // Folders that could not be listed in the last scan (a drive not mounted, no permission).
  std::set<std::filesystem::path> unreadableFolders_;
};

}  // namespace qzv::styles
