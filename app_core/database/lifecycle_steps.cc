// The library storage's start-up steps and its part in the quit.
#include "database/lifecycle_steps.h"

#include "core/clock.h"
#include "core/container.h"
#include "database/library_database.h"
#include "database/library_gate.h"

namespace qzv::database {

core::Task<void> closeLibraryDatabase() {
  auto& container = core::Container::global();
  if (!container.has<LibraryDatabase>()) co_return;
  auto db = container.getShared<LibraryDatabase>();
  co_await db->close();
}

void reopenLibraryDatabaseOnNextUse() {
  auto& container = core::Container::global();
  if (container.has<LibraryDatabase>()) container.get<LibraryDatabase>().reopenOnNextUse();
}

void registerLifecycleSteps(core::StartupSteps& startup, core::ShutdownSteps& shutdown) {
  using namespace core::startup_order;
  startup.add({"move the library into the library folder", libraryMove, [](core::StartupContext& context) {
                 return migrateLibraryToDocuments(*context.preferences);
               }});
  startup.add({"wait for a readable library", reachableLibrary, [](core::StartupContext& context) {
                 // While the library cannot be opened, the notice screen stands in for the application.
                 UnreachableNoticePresenter present = [](const std::string& title, const LibraryUnreachable& record,
                                                         LibraryProbe probe, std::function<void()> onReachable) {
                   core::seams().get<LibraryNoticeScreen>().present(title, record, std::move(probe),
                                                                    std::move(onReachable));
                 };
                 return awaitReachableLibrary(context.windowTitle, std::move(present));
               }});
  shutdown.setLibraryClose([] { return closeLibraryDatabase(); });
  shutdown.onSessionEndCancelled([] { reopenLibraryDatabaseOnNextUse(); });
}

}  // namespace qzv::database
