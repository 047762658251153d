// Secure credential storage in the desktop keyring, on the channel "qzv/secure_storage".
#pragma once

#include "engine/plugin_registrar.h"

void secure_storage_plugin_register_with_registrar(QzvPluginRegistrar* registrar);
