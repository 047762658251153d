// Where the program keeps its files: the desktop's folders, found once through one service so that
// tests can point the whole program at a temporary home.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/errors.h"
#include "core/product.h"

namespace qzv::core {

class Container;

// No such folder is known on this desktop.
class PathUnavailable : public Exception {
 public:
  explicit PathUnavailable(const std::string& what) : Exception("PathUnavailable(" + what + ")") {}
};

class PathProvider {
 public:
  struct Folders {
    std::filesystem::path documents;           // empty: the desktop names none
    std::filesystem::path applicationSupport;  // the application-data folder
    std::filesystem::path temporary;
  };

  explicit PathProvider(Folders folders) : folders_(std::move(folders)) {}
  virtual ~PathProvider() = default;

  // The desktop's folders: the XDG user directory "DOCUMENTS", $XDG_DATA_HOME/<application id>
  // and the temporary folder.
  static std::shared_ptr<PathProvider> create(Container&);

  // The user's documents folder; throws PathUnavailable when the desktop names none.
  std::filesystem::path documentsDirectory() const;
  // The application-data folder, created when missing.
  std::filesystem::path applicationSupportDirectory() const;
  std::filesystem::path temporaryDirectory() const { return folders_.temporary; }

 private:
  Folders folders_;
};

// The container's path provider.
PathProvider& paths();

// Replaces the file with `content` so that a crash leaves the old file or the new one, never a torn
// one: a temporary file beside it, made durable, renamed over it, then the folder made durable.
// The folder is created when missing. Throws `Exception` with the system's message. Blocking.
void replaceFileDurably(const std::filesystem::path& file, std::string_view content, int mode = 0600);

}  // namespace qzv::core
