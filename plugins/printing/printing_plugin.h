// Printing and PDF rasterising for song books and score sheets.
#pragma once

#include "engine/plugin_registrar.h"

void printing_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
