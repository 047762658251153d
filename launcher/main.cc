// The program's entry: the OpenGL probe begun beside the start, then the single-instance
// application object (its engine awaits the probe's verdict before the application logic runs).
#include "engine/process_setup.h"
#include "engine/startup_trace.h"
#include "launcher/gl_probe.h"
#include "launcher/my_application.h"

int main(int argc, char** argv) {
  qzv::engine::prepareProcess();  // before any thread or TLS connection
  qzv::engine::markStartup("main");
  qzv_gl_probe_start(argv);
  qzv::engine::markStartup("gl_probe_started");
  qzv_display_opens_without_gl();
  MyApplication* app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
