// What the styles subsystem adds to the start-up: the downloaded and the user's system font
// families are loaded, and the bundled fonts are seeded in the background.
#pragma once

#include "core/lifecycle_steps.h"

namespace qzv::styles {

void registerStartupSteps(core::StartupSteps& steps);

}  // namespace qzv::styles
