// GTK application integration: what reaches the running application object from outside, passed
// on to the application logic. A later start of the program hands its arguments (links, files) to
// this instance as an "open" request; they arrive on "qzv/gtk_application" as the method "open"
// with a list of URIs. Links that arrive before the application handles "open" are kept: the
// application's "takePending" answers them (a list of URIs) and forgets them.
#pragma once

#include "engine/plugin_registrar.h"

inline constexpr const char* kGtkApplicationChannel = "qzv/gtk_application";

void gtk_integration_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
