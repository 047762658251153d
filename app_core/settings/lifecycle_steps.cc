// The settings' part in the quit.
#include "settings/lifecycle_steps.h"

#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "settings/navigation_state.h"

namespace qzv::settings {

void registerLifecycleSteps(core::ShutdownSteps& shutdown) {
  std::function<core::Task<void>()> closeDatabase = shutdown.libraryClose();
  shutdown.setLibraryClose([closeDatabase]() {
    auto& container = core::Container::global();
    return closeLibraryForShutdown(container.get<LibraryBoundHolders>(), closeDatabase,
                                   &container.get<ReleaseSaves>());
  });
  // A cancelled session end keeps the library: its holders may be made again.
  shutdown.onSessionEndCancelled([] {
    auto& container = core::Container::global();
    if (container.has<LibraryBoundHolders>()) container.get<LibraryBoundHolders>().setClosing(false);
  });
}

}  // namespace qzv::settings
