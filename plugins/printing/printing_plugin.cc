// Printing and PDF rasterising for song books and score sheets.
#include "plugins/printing/printing_plugin.h"

// Methods arrive with printing, which uses the window as the parent of its dialogs.
// Until then the channel "qzv/printing" has no handler, so every call on it is answered "not
// implemented" and the caller sees that clearly.
void printing_plugin_register_with_registrar(QzvPluginRegistrar*) {}
