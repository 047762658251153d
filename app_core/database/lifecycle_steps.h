// What the library storage adds to the start-up and the quit: the one-time move of the library
// into the library folder, the gate that holds the start on the notice screen while the library
// cannot be opened, and the close of the library at the end (reopened when a session end is
// cancelled).
#pragma once

#include "core/lifecycle_steps.h"

namespace qzv::database {

// The close of the process's library database: lets its watchers see two more turns of the event
// loop, then closes it. Nothing when it was never opened.
core::Task<void> closeLibraryDatabase();
// After a desktop log-out that was cancelled: the library, closed for the session end, opens
// again at its next use.
void reopenLibraryDatabaseOnNextUse();

void registerLifecycleSteps(core::StartupSteps& startup, core::ShutdownSteps& shutdown);

}  // namespace qzv::database
