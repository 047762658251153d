// The program's entry: the OpenGL probe, then the single-instance application object.
#include "engine/startup_trace.h"
#include "launcher/gl_probe.h"
#include "launcher/my_application.h"

int main(int argc, char** argv) {
  qzv::engine::markStartup("main");
  qzv_fall_back_to_software_gl_if_needed(argv);
  qzv::engine::markStartup("gl_probe_done");
  MyApplication* app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
