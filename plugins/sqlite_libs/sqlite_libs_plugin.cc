// SQLite libraries: the application logic links SQLite itself; nothing to load here.
#include "plugins/sqlite_libs/sqlite_libs_plugin.h"

// Nothing of the library database needs the native side today.
// Until then the channel "qzv/sqlite_libs" has no handler, so every call on it is answered "not
// implemented" and the caller sees that clearly.
void sqlite_libs_plugin_register_with_registrar(QzvPluginRegistrar*) {}
