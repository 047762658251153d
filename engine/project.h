// The engine's project: where the application's assets and its logic library lie, and the
// arguments handed to the logic's entry point.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(QzvProject, qzv_project, QZV, PROJECT, GObject)

// A project for the running program: assets in "data" and the logic in "lib/libapp_core.so",
// both beside the executable.
QzvProject* qzv_project_new(void);
// A project whose program folder is `folder` (tests).
QzvProject* qzv_project_new_for_folder(const gchar* folder);

// Copies the null-terminated argument vector (may be null: no arguments).
void qzv_project_set_entrypoint_arguments(QzvProject* self, char** arguments);
gchar** qzv_project_get_entrypoint_arguments(QzvProject* self);

const gchar* qzv_project_get_assets_path(QzvProject* self);
const gchar* qzv_project_get_app_library_path(QzvProject* self);
// Another logic library; null or empty: the view runs no application logic (tests).
void qzv_project_set_app_library_path(QzvProject* self, const gchar* path);

// Begins loading the project's logic library on a thread of its own: the dynamic linker binds it
// and the libraries it needs (some 200,000 relocations, tens of milliseconds) beside the window's
// set-up, and the view's start waits for that load to end instead of making it. Call it once the
// toolkit has started (the locale and the environment set), since the libraries' initialisers run
// on that thread. A library that cannot be loaded is reported by the view's start as before.
void qzv_project_begin_loading_app_library(QzvProject* self);

// A function the engine runs once, after the logic library is loaded and just before its entry
// point: the last moment at which the process may still be replaced without the application logic
// having done anything (the launcher waits there for its OpenGL probe). Null: none.
typedef void (*QzvBeforeStartFunction)(void);
void qzv_project_set_before_start(QzvProject* self, QzvBeforeStartFunction function);
QzvBeforeStartFunction qzv_project_get_before_start(QzvProject* self);

G_END_DECLS
