// A temporary home for tests: the path provider points into a fresh folder that is removed when the
// test's container ends.
#include "core/temp_home.h"

#include <glib.h>

#include "core/container.h"
#include "core/worker.h"

namespace qzv::core {

namespace {
std::filesystem::path makeRoot() {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("qzv-home-XXXXXX", &error);
  if (!dir) {
    std::string message = error->message;
    g_error_free(error);
    throw Exception("cannot make a temporary home: " + message);
  }
  std::filesystem::path root(dir);
  g_free(dir);
  return root;
}
}  // namespace

TempHome::TempHome() : TempHome(makeRoot()) {}

TempHome::TempHome(std::filesystem::path root)
    : PathProvider(Folders{root / "Documents", root / "data" / kApplicationId, root / "tmp"}), root_(std::move(root)) {
  std::filesystem::create_directories(root_ / "Documents");
  std::filesystem::create_directories(root_ / "tmp");
}

TempHome::~TempHome() {
  // A preference write still on a worker would make the folders again after they are gone.
  waitForWorkerJobs(std::chrono::seconds(2));
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

TempHome& installTempHome() {
  auto home = std::make_shared<TempHome>();
  Container::global().override<PathProvider>(home);
  return *home;
}

}  // namespace qzv::core
