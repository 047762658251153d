// The settings' part in the quit: the library close drops the library-bound holders, waits for
// their clean-up and for the saves screens started as they went away, then closes the database.
#pragma once

namespace qzv::core {
class ShutdownSteps;
}

namespace qzv::settings {

// Wraps the library close registered before it (the database's) in `closeLibraryForShutdown`;
// register it after the database's steps.
void registerLifecycleSteps(core::ShutdownSteps& shutdown);

}  // namespace qzv::settings
