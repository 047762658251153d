// The application logic's entry point, run by the engine on the main loop once its view has been
// realised (see engine/app_entry.h for the contract). The arguments are not read.
#include <glib.h>

#include <exception>

#include "engine/app_entry.h"
#include "shell/ui/app_main.h"

extern "C" __attribute__((visibility("default"))) void qzv_app_main(QzvEngineHandle* handle, int,
                                                                    const char* const*) {
  try {
    qzv::shell::appMain(qzv::engine::fromHandle(handle));
  } catch (const std::exception& e) {
    g_critical("application logic failed to start: %s", e.what());
  } catch (...) {
    g_critical("application logic failed to start");
  }
}
