// Opening URLs (web pages, mail) with the desktop's handler, on "qzv/url_launcher":
// "canLaunch" {url} -> bool (a handler exists for its scheme), "launch" {url} -> bool.
#pragma once

#include "engine/plugin_registrar.h"

inline constexpr const char* kUrlLauncherChannel = "qzv/url_launcher";

void url_launcher_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
