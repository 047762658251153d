// The lighting's start-up and quit steps: at start-up the control actions (blackout, current cue,
// output switch), the engine provider and the set-list cue follower; at quit the engine's
// teardown, which blacks the rig out.
#pragma once

namespace qzv::core {
class StartupSteps;
class ShutdownSteps;
}  // namespace qzv::core

namespace qzv::lighting {

void registerLifecycleSteps(core::StartupSteps& startup, core::ShutdownSteps& shutdown);

}  // namespace qzv::lighting
