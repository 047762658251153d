// The OpenGL probe: checks once, before the application object exists, that the desktop can give a
// hardware OpenGL context, and otherwise restarts the program with Mesa's software renderer.
#include "launcher/gl_probe.h"

#include <gtk/gtk.h>
#include <unistd.h>

void qzv_fall_back_to_software_gl_if_needed(char** argv) {
  // Any of the three, whatever its value (empty too), switches the probe off; the restarted
  // process finds the marker and never probes again.
  if (g_getenv(kSoftwareGlEnv) != nullptr || g_getenv(kFallbackMarkerEnv) != nullptr ||
      g_getenv(kSkipProbeEnv) != nullptr) {
    return;
  }
  if (!gtk_init_check(nullptr, nullptr)) return;  // no display: nothing to probe

  GdkWindowAttr attributes = {};
  attributes.width = 1;
  attributes.height = 1;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
  if (window == nullptr) return;

  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(window, &error);
  gboolean realized = context != nullptr && gdk_gl_context_realize(context, &error);
  if (realized) {
    g_clear_error(&error);
    g_object_unref(context);
    gdk_window_destroy(window);
    return;
  }

  g_log(nullptr, G_LOG_LEVEL_MESSAGE,
        "OpenGL context unavailable (%s) - restarting with software rendering (LIBGL_ALWAYS_SOFTWARE=1)",
        error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  g_clear_object(&context);
  gdk_window_destroy(window);

  g_setenv(kSoftwareGlEnv, "1", TRUE);
  g_setenv(kFallbackMarkerEnv, "1", TRUE);

  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return;
  execv(exe, argv);
  g_log(nullptr, G_LOG_LEVEL_WARNING, "restart with software rendering failed; continuing");
}
