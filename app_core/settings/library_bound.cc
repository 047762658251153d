// The application's list of library-bound holders.
#include "settings/library_bound.h"

#include "database/library_database.h"
#include "settings/preferences_notifier.h"
#include "settings/synced_preferences_watcher.h"

namespace qzv::settings {

namespace {
// Drops the holder when it was ever asked for; its destructor ends its watches at once.
template <class Holder>
LibraryBoundHolders::Drop dropOf(core::Container& container) {
  // The lambda's captures live in the closure and not in the coroutine's frame, so the closure
  // must outlive the task it returns, and the container must outlive both.
  return [&container]() -> core::Task<void> {
    // Asking has first avoids creating the holder service just to drop it.
    if (container.has<Holder>()) container.get<Holder>().drop();
    co_return;
  };
}
}  // namespace

std::shared_ptr<LibraryBoundHolders> LibraryBoundHolders::create(core::Container& container) {
  auto holders = std::make_shared<LibraryBoundHolders>();
  // The order of these calls is the order of dropping: the count goes before the mirror.
  holders->add("pending changes count", dropOf<PendingChangesCountHolder>(container));
  holders->add("synced preference mirror", dropOf<SyncedPreferencesHolder>(container));
  return holders;
}

PendingChangesCountHolder::PendingChangesCountHolder(core::Container& container)
    : LibraryBound(container, [](core::Container& c) {
        return std::make_shared<PendingChangesCount>(c.get<database::LibraryDatabase>());
      }) {}

SyncedPreferencesHolder::SyncedPreferencesHolder(core::Container& container)
    : LibraryBound(container, [](core::Container& c) {
        return std::make_shared<SyncedPreferencesWatcher>(c.get<database::LibraryDatabase>(),
                                                          c.get<PreferencesNotifier>());
      }) {}

}  // namespace qzv::settings
