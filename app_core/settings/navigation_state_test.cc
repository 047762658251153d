// Tests of the small state holders the whole application watches.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/enums.h"
#include "core/holders.h"
#include "settings/navigation_state.h"
#include "settings/state_holders.h"

namespace qzv::settings {
namespace {

// Checks the navigation holders, the library close, the generic state holders and the enumeration
// helpers with local notifiers and hand-held completers in place of stored settings and a
// database. Spawned work is moved on by `core::drainMainLoop`, so a check before a drain shows
// what happens at once and a check after it shows what was deferred. Completers keep a load, save
// or clean-up open until the test ends it, which fixes the order of events.
FeatureAvailability devices(bool midi, bool controls, bool dmx, bool osc) {
  FeatureAvailability a;
  a.midiPageAvailable = midi;
  a.controlsPageAvailable = controls;
  a.dmxPageAvailable = dmx;
  a.oscPageAvailable = osc;
  a.devicesTabAvailable = midi || controls || dmx || osc;
  return a;
}

TEST(NavigationState, DevicesPageFollowsAvailability) {
  core::Notifier<FeatureAvailability> availability(devices(false, false, false, true));
  DevicesSubTabHolder page(availability);
  EXPECT_EQ(page.state(), DevicesSubTab::osc);
  // Midi comes before osc in the enumeration, but the page stays because its own is still
  // available.
  availability.set(devices(true, false, false, true));
  EXPECT_EQ(page.state(), DevicesSubTab::osc);
  // Now osc itself goes away, and the search from the start of the enumeration gives midi.
  availability.set(devices(true, false, false, false));
  EXPECT_EQ(page.state(), DevicesSubTab::midi);
  // With nothing available the holder still needs a value and falls back to midi.
  core::Notifier<FeatureAvailability> none(devices(false, false, false, false));
  EXPECT_EQ(DevicesSubTabHolder(none).state(), DevicesSubTab::midi);
}

TEST(NavigationState, DevicesTabGoneShowsSongsAndStoresIt) {
  core::Notifier<FeatureAvailability> availability(devices(true, false, false, false));
  std::vector<std::string> stored;
  MainTabHolder tabs(availability, [&](std::string tab) -> core::Task<void> {
    stored.push_back(tab);
    co_return;
  });
  EXPECT_EQ(tabs.state(), (MainTabState{ViewMode::sideBySide, TabType::songs}));
  tabs.selectTab(TabType::devices);
  // The tab was available and is shown, so both conditions for leaving it hold.
  availability.set(devices(false, false, false, false));
  core::drainMainLoop();
  EXPECT_EQ(tabs.state().tab, TabType::songs);
  // One entry shows that `selectTab` stored nothing by itself; only the forced move to songs
  // writes. The write is a spawned task, hence the drain before this check.
  EXPECT_EQ(stored, std::vector<std::string>{"songs"});
  EXPECT_TRUE(isDevicesTab(TabType::devices));
  EXPECT_FALSE(isSetlistsTab(TabType::songs));
}

TEST(NavigationState, SetlistSortDirections) {
  SetlistSortHolder sort;
  EXPECT_EQ(sort.state(), (SetlistSortState{SetlistSortField::title, true}));
  sort.selectSetlistSortField(SetlistSortField::eventDate);
  // No direction is remembered for eventDate yet, so it starts descending, unlike title.
  EXPECT_EQ(sort.state(), (SetlistSortState{SetlistSortField::eventDate, false}));
  // This changes the map only, while eventDate stays shown. The direction takes effect when title
  // is selected on the next line.
  sort.rememberDirection(SetlistSortField::title, false);
  sort.selectSetlistSortField(SetlistSortField::title);
  EXPECT_EQ(sort.state(), (SetlistSortState{SetlistSortField::title, false}));
  EXPECT_EQ(firstBandsSubTab(FeatureAvailability{}), BandsSubTab::bands);
}

// The close waits for each dropped holder's clean-up (bounded), in list order, before the
// database closes.
TEST(NavigationState, LibraryCloseAwaitsHolderCleanupThenClosesDatabase) {
  LibraryBoundHolders holders;
  std::vector<std::string> events;
  // Holds the first clean-up open, so that the test decides when the close may go on.
  core::Completer<void> slowCleanup;
  holders.add("set lists", [&]() -> core::Task<void> {
    events.push_back("drop set lists");
    auto wait = slowCleanup.future();
    // The outer lambda is a plain function, so its event is recorded when the drop is called. The
    // inner one is a coroutine that outlives its lambda object, so it takes the future and the
    // event list as parameters instead of capturing them.
    return [](core::Task<void> w, std::vector<std::string>& ev) -> core::Task<void> {
      co_await std::move(w);
      ev.push_back("set lists clean");
    }(std::move(wait), events);
  });
  holders.add("pending changes", [&]() -> core::Task<void> {
    events.push_back("drop pending changes");
    return []() -> core::Task<void> { co_return; }();
  });
  bool closed = false;
  core::spawn(closeLibraryForShutdown(holders, [&]() -> core::Task<void> {
    events.push_back("close database");
    closed = true;
    co_return;
  }), "close", "test");
  core::drainMainLoop();
  EXPECT_TRUE(holders.closing());
  // Both drops have been called by now, but the close is still waiting for the first clean-up.
  EXPECT_FALSE(closed);
  slowCleanup.complete();
  core::drainMainLoop();
  // The second drop comes before "set lists clean", which shows that all drops are called before
  // any clean-up is awaited.
  EXPECT_EQ(events, (std::vector<std::string>{"drop set lists", "drop pending changes", "set lists clean",
                                              "close database"}));
}

// A save started as a screen goes away outlives the screen, is logged when it fails, and ends
// before the database closes.
TEST(NavigationState, ReleaseSaveEndsBeforeTheDatabaseCloses) {
  ReleaseSaves saves;
  LibraryBoundHolders holders;
  std::vector<std::string> events;
  core::Completer<void> saving;
  {
    core::Lifetime screen;
    auto save = [](core::Task<void> wait, std::vector<std::string>& ev) -> core::Task<void> {
      co_await std::move(wait);
      ev.push_back("saved");
    };
    saves.start("metadata panel", save(saving.future(), events));
    saves.start("failing panel", []() -> core::Task<void> {
      throw std::runtime_error("disk full");
      // Never reached, but it makes the lambda a coroutine. The exception is therefore kept in the
      // task and appears when the save is awaited, not in the call to `start`.
      co_return;
    }());
  }
  core::drainMainLoop();
  // The failed save has left the list; the other still waits for `saving`.
  EXPECT_EQ(saves.pending(), 1u);
  core::spawn(closeLibraryForShutdown(holders, [&]() -> core::Task<void> {
    events.push_back("close database");
    co_return;
  }, &saves), "close", "test");
  core::drainMainLoop();
  // There are no holders to drop, so the close has gone straight on to the release saves and waits
  // there.
  EXPECT_TRUE(events.empty());
  saving.complete();
  core::drainMainLoop();
  EXPECT_EQ(events, (std::vector<std::string>{"saved", "close database"}));
}

TEST(StateHolders, LoadedValueLosesToAValueSetMeanwhile) {
  core::Completer<int> load;
  core::LoadedHolder<int> holder(0, [&]() { return load.future(); });
  EXPECT_EQ(holder.state(), 0);
  holder.setValue(5);
  // The load ends after 5 was set, so its 9 is discarded. The second holder, left untouched, takes
  // the loaded 9.
  load.complete(9);
  core::drainMainLoop();
  EXPECT_EQ(holder.state(), 5);
  core::Completer<int> load2;
  core::LoadedHolder<int> untouched(0, [&]() { return load2.future(); });
  load2.complete(9);
  core::drainMainLoop();
  EXPECT_EQ(untouched.state(), 9);
}

TEST(StateHolders, ResetOnChangeRunsLaterAndOnlyWhenUnchanged) {
  core::Notifier<int> selected(1);
  core::ResetHolder<std::string> holder;
  holder.resetOnChangeOf(selected);
  holder.setValue(std::string("x"));
  selected.set(2);
  EXPECT_EQ(holder.state(), std::optional<std::string>("x"));  // never inside the notification
  core::drainMainLoop();
  EXPECT_EQ(holder.state(), std::nullopt);
  holder.setValue(std::string("y"));
  selected.set(3);
  // Set between the notification and the deferred reset. The reset finds a value other than the
  // "y" present when the selection changed, and leaves it.
  holder.setValue(std::string("z"));
  core::drainMainLoop();
  EXPECT_EQ(holder.state(), std::optional<std::string>("z"));
  core::FollowHolder<int> follow(selected);
  selected.set(4);
  // No drain is needed: a follower takes the new value inside the notification, while the reset
  // above waits for the main loop.
  EXPECT_EQ(follow.state(), 4);
}

TEST(StateHolders, SyncStateFirstValueAndWireNames) {
  const SyncState s;
  EXPECT_FALSE(s.syncing);
  EXPECT_EQ(s.direction, SyncDirection::bidirectional);
  EXPECT_EQ(s.receiveOnlyEffect, ReceiveOnlyEffect::undecided);
  EXPECT_EQ(core::enumWireName(SyncDirection::sendOnly), "send_only");
  // A member without a wire name gives an empty optional, not its plain name.
  EXPECT_EQ(core::enumWireName(ReceiveOnlyEffect::undecided), std::nullopt);
  EXPECT_EQ(core::enumFromWireName<SyncDirection>("receive_only"), SyncDirection::receiveOnly);
  EXPECT_EQ(syncIntervalMinutes(SyncInterval::offNeverAsk), -1);
  EXPECT_STREQ(syncIntervalLabel(SyncInterval::week1), "Once a week");
  TagFilterHolder filter;
  filter.set({{"t3", TagFilterMode::include}, {"t4", TagFilterMode::exclude}});
  int told = 0;
  auto c = filter.watch([&](const auto&) { ++told; });
  // There is no entry for t9, so nothing changes and the watcher is not told. Clearing t3 below
  // does notify and leaves only t4.
  filter.clearTagFilterEntry("t9");
  EXPECT_EQ(told, 0);
  filter.clearTagFilterEntry("t3");
  EXPECT_EQ(told, 1);
  EXPECT_EQ(filter.state().size(), 1u);
}

TEST(Enumerations, NamesTextFormsAndLookup) {
  EXPECT_EQ(core::enumTextForm(TabType::setlists), "TabType.setlists");
  EXPECT_EQ(core::enumTextForm(AutosaveMode::debounced), "AutosaveMode.debounced");
  // Names are matched with their case: "OSC" is unknown and gives the fallback midi, while "osc"
  // is found.
  EXPECT_EQ(core::enumFromNameOr<DevicesSubTab>("OSC", DevicesSubTab::midi), DevicesSubTab::midi);
  EXPECT_EQ(core::enumFromName<DevicesSubTab>("osc"), DevicesSubTab::osc);
  EXPECT_EQ(core::enumIndex(SetlistSortField::lastModified), 2u);
  EXPECT_EQ(core::enumFromIndex<BandsSubTab>(1), BandsSubTab::people);
  // Indexes start at 0, so with two members 1 is the last valid index and 2 gives an empty
  // optional.
  EXPECT_EQ(core::enumFromIndex<BandsSubTab>(2), std::nullopt);
  EXPECT_EQ(core::enumWireName(TabType::songs), "songs");
  EXPECT_EQ(core::enumMembers<DevicesSubTab>().back(), DevicesSubTab::osc);
}

}  // namespace
}  // namespace qzv::settings
