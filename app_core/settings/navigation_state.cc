// The small state holders the whole application watches.
#include "settings/navigation_state.h"

#include <algorithm>

#include "core/container.h"
#include "core/timeout.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "settings/preferences_notifier.h"

namespace qzv::settings {

// Keeps the state of the tabs, the list sort and the count of unsynced records, and runs the steps
// that close the library. The tab pages take their first value from the feature availability, and
// the main and devices holders go on watching it to leave a page that disappears. Watch callbacks
// capture `this`, so the destructors disconnect them. At shutdown the library-bound holders are
// dropped first, then the release saves are drained, and the database is closed last.
MainTabHolder::MainTabHolder(core::Notifier<FeatureAvailability>& availability,
                             std::function<core::Task<void>(std::string)> storeActiveTab)
    : storeActiveTab_(std::move(storeActiveTab)), devicesAvailable_(availability.state().devicesTabAvailable) {
  watch_ = availability.watch([this](const FeatureAvailability& a) {
    // The old value is kept because only the step from available to unavailable moves the tab.
    // With devices shown, true then false selects songs; a further notification with false finds
    // `was` false and does nothing.
    const bool was = devicesAvailable_;
    devicesAvailable_ = a.devicesTabAvailable;
    if (was && !a.devicesTabAvailable && state().tab == TabType::devices) selectSongsTabAfterDevicesUnavailable();
  });
}

MainTabHolder::~MainTabHolder() { watch_.disconnect(); }

std::shared_ptr<MainTabHolder> MainTabHolder::create(core::Container& container) {
  auto prefs = container.getShared<PreferencesNotifier>();
  // The lambda holds the shared pointer, so the preferences notifier lives as long as the stored
  // function does.
  return std::make_shared<MainTabHolder>(container.get<PersistedFlags>().availability(),
                                         [prefs](std::string tab) { return prefs->set(&settings::AppPreferences::activeMainTab, std::move(tab)); });
}

std::shared_ptr<DevicesSubTabHolder> DevicesSubTabHolder::create(core::Container& container) {
  return std::make_shared<DevicesSubTabHolder>(container.get<PersistedFlags>().availability());
}

// Availability is read once and not watched, so switching the bands feature later does not move
// this page.
std::shared_ptr<BandsSubTabHolder> BandsSubTabHolder::create(core::Container& container) {
  return std::make_shared<BandsSubTabHolder>(firstBandsSubTab(container.get<PersistedFlags>().availability().state()));
}

void MainTabHolder::selectTab(TabType tab) { set(MainTabState{ViewMode::sideBySide, tab}); }

void MainTabHolder::selectSongsTabAfterDevicesUnavailable() {
  set(MainTabState{ViewMode::sideBySide, TabType::songs});
  diagnostics::logAdvanced("ui", "tab", {{"tab", "songs"}, {"left", "devices_unavailable"}});
  if (!storeActiveTab_) return;
  // The function comes in as a parameter so that it is copied into the coroutine's frame. A
  // capture would live in the lambda object, which ends with this method while the write may still
  // be running.
  auto store = [](std::function<core::Task<void>(std::string)> fn) -> core::Task<void> {
    try {
      co_await fn("songs");
    } catch (...) {
      // The tab is already shown; a failed write only loses it for the next start.
    }
  };
  lifetime_.spawn(store(storeActiveTab_), "store active main tab", "ui");
}

bool devicesSubTabAvailable(DevicesSubTab tab, const FeatureAvailability& a) {
  switch (tab) {
    case DevicesSubTab::midi: return a.midiPageAvailable;
    case DevicesSubTab::controls: return a.controlsPageAvailable;
    case DevicesSubTab::dmx: return a.dmxPageAvailable;
    case DevicesSubTab::osc: return a.oscPageAvailable;
  }
  // Reached by a value outside the enumeration, which counts as unavailable.
  return false;
}

std::optional<DevicesSubTab> firstAvailableDevicesSubTab(const FeatureAvailability& a) {
  // The order of the enumeration sets the priority: with dmx and osc on, dmx is found first.
  for (auto tab : core::enumMembers<DevicesSubTab>()) {
    if (devicesSubTabAvailable(tab, a)) return tab;
  }
  return std::nullopt;
}

// With no page available the state is still midi, so the state alone does not prove that its page
// can be shown.
DevicesSubTabHolder::DevicesSubTabHolder(core::Notifier<FeatureAvailability>& availability)
    : core::Notifier<DevicesSubTab>(firstAvailableDevicesSubTab(availability.state()).value_or(DevicesSubTab::midi)) {
  watch_ = availability.watch([this](const FeatureAvailability& a) {
    if (!devicesSubTabAvailable(state(), a)) set(firstAvailableDevicesSubTab(a).value_or(DevicesSubTab::midi));
  });
}

DevicesSubTabHolder::~DevicesSubTabHolder() { watch_.disconnect(); }

BandsSubTab firstBandsSubTab(const FeatureAvailability& a) {
  return a.bandsAvailable ? BandsSubTab::bands : BandsSubTab::people;
}

// A field without a remembered direction starts ascending for title and descending for the others.
// This default is not written to the map; only `setAscending` and `rememberDirection` fill it.
void SetlistSortHolder::selectSetlistSortField(SetlistSortField field) {
  auto it = directions_.find(field);
  const bool ascending = it != directions_.end() ? it->second : field == SetlistSortField::title;
  set(SetlistSortState{field, ascending});
}

void SetlistSortHolder::setAscending(bool ascending) {
  // Stored before `set`, so that a watcher reading `directions()` during the notification finds
  // the new direction.
  directions_[state().field] = ascending;
  set(SetlistSortState{state().field, ascending});
}

// Several changes to one record count once: unsynced rows for (songs, 7), (songs, 7) and (bands,
// 7) give 2.
const char* PendingChangesCount::query() {
  // (+synced_at: read the record index in order, no sort for DISTINCT.)
  return "SELECT COUNT(*) FROM (SELECT DISTINCT table_name, record_id FROM sync_change_logs "
         "WHERE +synced_at IS NULL)";
}

PendingChangesCount::PendingChangesCount(database::LibraryDatabase& database) : core::Notifier<int>(0) {
  watched_ = database.watch<int>({"sync_change_logs"}, [](database::Connection& c) {
    auto st = c.prepare(query());
    return st.step() ? static_cast<int>(st.columnInt(0)) : 0;
  });
  watch_ = watched_->notifier().watch([this](const std::shared_ptr<const int>& n) {
    // A null result carries no count, so the last number stays; before the first result that is 0.
    if (n) set(*n);
  });
}

PendingChangesCount::~PendingChangesCount() { watch_.disconnect(); }

void LibraryBoundHolders::add(std::string name, Drop drop) { holders_.emplace_back(std::move(name), std::move(drop)); }

std::vector<std::string> LibraryBoundHolders::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : holders_) out.push_back(name);
  return out;
}

core::Task<void> LibraryBoundHolders::dropAll(std::chrono::milliseconds limit) {
  // Every drop is called before the first wait, so no holder's invalidation is held up by
  // another's slow clean-up. The waits then follow one another, each with its own limit: three
  // clean-ups that hang at 5000 ms take about 15 s in total.
  std::vector<std::pair<std::string, core::Task<void>>> cleanups;
  for (auto& [name, drop] : holders_) {
    if (drop) cleanups.emplace_back(name, drop());
  }
  for (auto& [name, task] : cleanups) {
    try {
      co_await core::withTimeout(std::move(task), limit, core::clock(), "holder clean-up " + name);
    } catch (...) {
      // A failed or timed-out clean-up is logged and the loop goes on, so one holder cannot keep
      // the rest from being awaited.
      diagnostics::logToChannel("db", "library holder clean-up failed: " + name, std::current_exception());
    }
  }
}

void ReleaseSaves::start(std::string name, core::Task<void> save) {
  core::Completer<void> done;
  // Entered before the chain is spawned, so that a save which ends straight away finds its entry
  // to remove. The list and the chain hold copies of one completer.
  pending_.emplace_back(name, done);
  auto run = [](ReleaseSaves* self, std::string name, core::Task<void> save,
                core::Completer<void> done) -> core::Task<void> {
    try {
      co_await std::move(save);
    } catch (...) {
      // Catching here lets the steps below run after a failure too. Otherwise the entry would stay
      // and `drain` would wait out its limit for a save that has already ended.
      diagnostics::logToChannel("db", "release save failed: " + name, std::current_exception());
    }
    auto& p = self->pending_;
    p.erase(std::remove_if(p.begin(), p.end(), [&](auto& e) { return e.first == name && !e.second.isCompleted(); }),
            p.end());
    done.complete();
  };
  // A chain of its own: the screen that started it may be gone before it ends.
  core::spawn(run(this, std::move(name), std::move(save), std::move(done)), "release save", "db");
}

core::Task<void> ReleaseSaves::drain(std::chrono::milliseconds limit) {
  // The futures are collected first because a save that ends during a wait erases its entry from
  // `pending_`, which would break a loop over that list. Saves started after this point are not
  // waited for.
  std::vector<core::Task<void>> waits;
  for (auto& [name, done] : pending_) waits.push_back(done.future());
  for (auto& w : waits) {
    try {
      co_await core::withTimeout(std::move(w), limit, core::clock(), "release save");
    } catch (...) {
      diagnostics::logToChannel("db", "release save still running at library close", std::current_exception());
    }
  }
}

core::Task<void> closeLibraryForShutdown(LibraryBoundHolders& holders,
                                         std::function<core::Task<void>()> closeDatabase, ReleaseSaves* releaseSaves) {
  // Set before the drops, so that code running during them already reads `closing()` as true.
  holders.setClosing(true);
  co_await holders.dropAll(kHolderCleanupLimit);
  // The saves must end while the database is still open, so this wait comes before the close.
  if (releaseSaves) co_await releaseSaves->drain(kHolderCleanupLimit);
  // Unlike the two waits above, nothing is caught here: a failure or time-out of the close reaches
  // the caller. The limit starts only now, so earlier waits do not use it up.
  if (closeDatabase) co_await core::withTimeout(closeDatabase(), kLibraryCloseLimit, core::clock(), "library close");
}

}  // namespace qzv::settings
