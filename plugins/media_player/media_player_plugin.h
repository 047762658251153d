// Media-player libraries: linked audio is played through libmpv, which the application logic loads itself.
#pragma once

#include "engine/plugin_registrar.h"

void media_player_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
