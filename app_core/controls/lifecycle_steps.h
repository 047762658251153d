// The control surfaces' start-up and quit steps: the controllers come up once the root screen is
// built (their stored switches and mappings load, the switched-on ones open their ports), and the
// quit closes the MIDI devices and the OSC sockets.
#pragma once

#include <memory>

namespace qzv::core {
class StartupSteps;
class ShutdownSteps;
}  // namespace qzv::core

namespace qzv::library {
class SongListKeyClaims;
}

namespace qzv::controls {

void registerLifecycleSteps(core::StartupSteps& startup, core::ShutdownSteps& shutdown);

// The song list leaves alone the keys a footswitch mapping takes while the feature is on
// (registered by the composition root).
std::shared_ptr<library::SongListKeyClaims> footswitchKeyClaims();

}  // namespace qzv::controls
