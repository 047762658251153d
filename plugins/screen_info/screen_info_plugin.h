// Screen information, on "qzv/screen_info". All positions and sizes are logical pixels as doubles.
//
//   "getCursorScreenPoint"            -> {"x", "y"}: the pointer's position on the screen
//   "getPrimaryDisplay"               -> display: the primary monitor (the first when none is)
//   "getAllDisplays"                  -> [display, ...]
//   "getDisplayNearestPoint" {x, y}   -> display: the monitor at that point, else the nearest
//   "getScaleFactor"                  -> double: the window's scale factor
//
// A display is {"id": string, "name": string, "size": {"width", "height"},
// "visiblePosition": {"x", "y"}, "visibleSize": {"width", "height"}, "scaleFactor": double},
// where the visible area is the monitor's work area (without panels and docks).
#pragma once

#include "engine/plugin_registrar.h"

inline constexpr const char* kScreenInfoChannel = "qzv/screen_info";

void screen_info_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
