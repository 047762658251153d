// SQLite libraries: the application logic links SQLite itself; nothing to load here.
#pragma once

#include "engine/plugin_registrar.h"

void sqlite_libs_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
