// Where the program keeps its files: the desktop's folders, found once through one service so that
// tests can point the whole program at a temporary home.
#include "core/paths.h"

#include <glib.h>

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

}  // namespace qzv::core
