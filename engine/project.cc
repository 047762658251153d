// The engine's project: where the application's assets and its logic library lie, and the arguments
// handed to the logic's entry point.
#include "engine/project.h"

#include "engine/app_entry.h"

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

void qzv_project_set_before_start(QzvProject* self, QzvBeforeStartFunction function) {
  g_return_if_fail(QZV_IS_PROJECT(self));
  self->before_start = function;
}

QzvBeforeStartFunction qzv_project_get_before_start(QzvProject* self) { return self->before_start; }
