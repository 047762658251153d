// Audio recording (microphone input with device choice) for the tuner.
#pragma once

#include "engine/plugin_registrar.h"

void audio_recorder_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
