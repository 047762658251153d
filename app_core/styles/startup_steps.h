// What the styles subsystem adds to the start-up: the fonts shipped with the program are
// registered before the first screen, the downloaded and the user's system font families are
// loaded, and the bundled fonts are seeded in the background.
#pragma once

#include "core/lifecycle_steps.h"

#include <string>

namespace qzv::styles {

// `shippedFontsFolder` is the program's assets folder of fonts (data/assets/fonts).
void registerStartupSteps(core::StartupSteps& steps, std::string shippedFontsFolder);

}  // namespace qzv::styles
