// Secure credential storage in the desktop keyring, on the channel "qzv/secure_storage".
#include "plugins/secure_storage/secure_storage_plugin.h"

// Its methods arrive with the end-to-end encryption keys, the only users of the keyring.
// Until then the channel "qzv/secure_storage" has no handler, so every call on it is answered "not
// implemented" and the caller sees that clearly.
void secure_storage_plugin_register_with_registrar(QzvPluginRegistrar*) {}
