// The control surfaces' start-up and quit steps: the controllers come up once the root screen is
// built (their stored switches and mappings load, the switched-on ones open their ports), and the
// quit closes the MIDI devices and the OSC sockets.
#pragma once

namespace qzv::core {
class StartupSteps;
class ShutdownSteps;
}  // namespace qzv::core

namespace qzv::controls {

void registerLifecycleSteps(core::StartupSteps& startup, core::ShutdownSteps& shutdown);

}  // namespace qzv::controls
