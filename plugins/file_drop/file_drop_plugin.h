// Files dropped onto the window, on "qzv/file_drop": the native side calls "drop" with
// {"paths": [local file paths], "uris": [every dropped URI], "x": double, "y": double} (the drop
// point in the view, logical pixels); "dragEnter" and "dragExit" with {"x", "y"} while files
// hover over the window.
#pragma once

#include "engine/plugin_registrar.h"

inline constexpr const char* kFileDropChannel = "qzv/file_drop";

void file_drop_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
