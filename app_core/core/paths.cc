// Where the program keeps its files: the desktop's folders, found once through one service so that
// tests can point the whole program at a temporary home.
#include "core/paths.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "core/container.h"

namespace qzv::core {

std::shared_ptr<PathProvider> PathProvider::create(Container&) {
  Folders f;
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); docs && *docs) f.documents = docs;
  f.applicationSupport = std::filesystem::path(g_get_user_data_dir()) / kApplicationId;
  f.temporary = g_get_tmp_dir();
  return std::make_shared<PathProvider>(std::move(f));
}

std::filesystem::path PathProvider::documentsDirectory() const {
  if (folders_.documents.empty()) throw PathUnavailable("no documents folder is set for this desktop");
  return folders_.documents;
}

std::filesystem::path PathProvider::applicationSupportDirectory() const {
  std::filesystem::create_directories(folders_.applicationSupport);
  return folders_.applicationSupport;
}

PathProvider& paths() { return Container::global().get<PathProvider>(); }

void replaceFileDurably(const std::filesystem::path& file, std::string_view content, int mode) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  GError* error = nullptr;
  if (!g_file_set_contents_full(
          file.c_str(), content.data(), static_cast<gssize>(content.size()),
          static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE), mode,
          &error)) {
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw Exception(message);
  }
  // The rename is durable only once the folder is.
  const int fd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace qzv::core
