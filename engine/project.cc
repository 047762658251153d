// The engine's project: where the application's assets and its logic library lie, and the arguments
// handed to the logic's entry point.
#include "engine/project.h"

#include <gmodule.h>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/app_entry.h"
#include "engine/startup_trace.h"
#include "engine/view_engine.h"

namespace {

// The loads begun ahead, by library path; a load, once begun, keeps its library loaded.
struct AheadLoads {
  std::mutex mutex;
  std::map<std::string, std::shared_future<void>> ended;
};

AheadLoads& aheadLoads() {
  static auto* loads = new AheadLoads;  // never destroyed: a loading thread may outlive main()
  return *loads;
}

}  // namespace

struct _QzvProject {
  GObject parent_instance;
  gchar* assets_path;
  gchar* app_library_path;
  gchar** arguments;
  QzvBeforeStartFunction before_start;
};

G_DEFINE_TYPE(QzvProject, qzv_project, G_TYPE_OBJECT)

static void qzv_project_finalize(GObject* object) {
  QzvProject* self = QZV_PROJECT(object);
  g_free(self->assets_path);
  g_free(self->app_library_path);
  g_strfreev(self->arguments);
  G_OBJECT_CLASS(qzv_project_parent_class)->finalize(object);
}

static void qzv_project_class_init(QzvProjectClass* klass) { G_OBJECT_CLASS(klass)->finalize = qzv_project_finalize; }

static void qzv_project_init(QzvProject* self) { self->arguments = g_new0(gchar*, 1); }

QzvProject* qzv_project_new_for_folder(const gchar* folder) {
  auto* self = QZV_PROJECT(g_object_new(qzv_project_get_type(), nullptr));
  self->assets_path = g_build_filename(folder, "data", nullptr);
  self->app_library_path = g_build_filename(folder, "lib", qzv::engine::kAppLibraryName, nullptr);
  return self;
}

QzvProject* qzv_project_new(void) {
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  g_autofree gchar* folder = exe ? g_path_get_dirname(exe) : g_get_current_dir();
  return qzv_project_new_for_folder(folder);
}

void qzv_project_set_entrypoint_arguments(QzvProject* self, char** arguments) {
  g_return_if_fail(QZV_IS_PROJECT(self));
  g_strfreev(self->arguments);
  self->arguments = arguments ? g_strdupv(arguments) : g_new0(gchar*, 1);
}

gchar** qzv_project_get_entrypoint_arguments(QzvProject* self) { return self->arguments; }

const gchar* qzv_project_get_assets_path(QzvProject* self) { return self->assets_path; }

const gchar* qzv_project_get_app_library_path(QzvProject* self) { return self->app_library_path; }

void qzv_project_set_app_library_path(QzvProject* self, const gchar* path) {
  g_free(self->app_library_path);
  self->app_library_path = g_strdup(path != nullptr ? path : "");
}

void qzv_project_begin_loading_app_library(QzvProject* self) {
  g_return_if_fail(QZV_IS_PROJECT(self));
  const std::string path = self->app_library_path != nullptr ? self->app_library_path : "";
  if (path.empty()) return;
  AheadLoads& loads = aheadLoads();
  std::lock_guard lock(loads.mutex);
  if (loads.ended.count(path) != 0) return;
  std::promise<void> ended;
  loads.ended.emplace(path, ended.get_future().share());
  std::thread([path, ended = std::move(ended)]() mutable {
    qzv::engine::markStartup("app_load_ahead");
    // Bound at once and kept out of the global scope, as the view's start loads it (which then
    // takes the same handle; a failure leaves its message to that start). Through GModule, which
    // holds its own lock around the dynamic linker's: a library's initialiser that opens a module
    // (libsoup's does) would otherwise wait for that lock while the main thread, holding it to
    // load a module of its own (GIO's, the image loaders), waits for the dynamic linker's.
    g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
    qzv::engine::markStartup("app_loaded_ahead");
    ended.set_value();
  }).detach();
}

void qzv_project_await_app_library(const std::string& path) {
  std::shared_future<void> ended;
  {
    AheadLoads& loads = aheadLoads();
    std::lock_guard lock(loads.mutex);
    const auto found = loads.ended.find(path);
    if (found == loads.ended.end()) return;
    ended = found->second;
  }
  ended.wait();
}

void qzv_project_set_before_start(QzvProject* self, QzvBeforeStartFunction function) {
  g_return_if_fail(QZV_IS_PROJECT(self));
  self->before_start = function;
}

QzvBeforeStartFunction qzv_project_get_before_start(QzvProject* self) { return self->before_start; }
