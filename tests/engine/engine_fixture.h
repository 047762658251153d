// A window with an engine view in it, as the launcher builds it, for tests on a display.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/project.h"
#include "engine/view.h"

namespace qzv::engine::testing {

// Turns the main loop until `done` holds, at most `timeoutMs` of real time.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  gint64 end = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

inline void spinFor(int ms) {
  spinUntil([] { return false; }, ms);
}

struct ViewWindow {
  GtkWidget* window = nullptr;
  QzvView* view = nullptr;
  int firstFrames = 0;
  bool windowVisibleAtFirstFrame = false;

  // `appLibrary`: the logic to run; empty: none. `beforeStart`: the project's function run just
  // before the logic's entry point.
  explicit ViewWindow(const std::string& appLibrary, const char* const* args = nullptr,
                      QzvBeforeStartFunction beforeStart = nullptr) {
    gtk_init(nullptr, nullptr);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    QzvProject* project = qzv_project_new_for_folder(g_get_tmp_dir());
    qzv_project_set_app_library_path(project, appLibrary.c_str());
    qzv_project_set_entrypoint_arguments(project, const_cast<char**>(args));
    qzv_project_set_before_start(project, beforeStart);
    view = qzv_view_new(project);
    g_object_unref(project);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect_swapped(view, "first-frame", G_CALLBACK(+[](ViewWindow* self) {
                               ++self->firstFrames;
                               self->windowVisibleAtFirstFrame = gtk_widget_get_visible(self->window);
                               gtk_widget_show(self->window);
                             }),
                             this);
    gtk_widget_realize(GTK_WIDGET(view));
  }
  ~ViewWindow() {
    if (window != nullptr) gtk_widget_destroy(window);
    spinFor(10);
  }

  Engine& engine() const { return *qzv_view_get_engine(view); }

  // Calls `method` on `channel` and waits for the result.
  MethodResult call(const char* channel, const char* method, Value args = {}) {
    std::optional<MethodResult> result;
    MethodChannel(engine().messenger(), channel).invokeMethod(method, std::move(args), [&](MethodResult r) {
      result = std::move(r);
    });
    spinUntil([&] { return result.has_value(); });
    return result.value_or(MethodResult{});
  }
};

}  // namespace qzv::engine::testing
