// The editor's start-up step: once the home screen stands, the draft mirror starts (restoring the
// drafts a crash left behind) and the song actions learn to flush and drop editor drafts.
#pragma once

#include "core/lifecycle_steps.h"

namespace qzv::editor {

void registerStartupSteps(core::StartupSteps& steps);

}  // namespace qzv::editor
