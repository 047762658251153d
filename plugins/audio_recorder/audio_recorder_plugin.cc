// Audio recording (microphone input with device choice) for the tuner.
#include "plugins/audio_recorder/audio_recorder_plugin.h"

// Methods arrive with the tuner and audio input.
// Until then the channel "qzv/audio_recorder" has no handler, so every call on it is answered "not
// implemented" and the caller sees that clearly.
void audio_recorder_plugin_register_with_registrar(QzvPluginRegistrar*) {}
