// Media-player libraries: linked audio is played through libmpv, which the application logic loads
// itself.
#include "plugins/media_player/media_player_plugin.h"

// Methods arrive with linked audio playback, which finds its library at run time.
// Until then the channel "qzv/media_player" has no handler, so every call on it is answered "not
// implemented" and the caller sees that clearly.
void media_player_plugin_register_with_registrar(QzvPluginRegistrar*) {}
