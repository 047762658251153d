// The auto-join switch of each band.
#include "live/live_switches.h"

#include "bands/band_data.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/preference_store.h"

namespace qzv::live {

// Keeps one notifier per band, which starts false and is filled from the preference store by a
// spawned coroutine. Each entry counts its loads, and both a newer load and set() move the count
// on, so a slow read can't overwrite something newer. create() watches the signed-in account and
// reloads the entries when it changes. That watch holds a raw pointer, so the destructor has to
// disconnect it.
std::shared_ptr<LiveAutoJoin> LiveAutoJoin::create(core::Container& container) {
  auto* c = &container;
  auto made = std::make_shared<LiveAutoJoin>([c] { return bands::signedInUserId(*c); },
                                             [] { return core::PreferenceStore::obtain(); });
  auto* raw = made.get();
  made->userWatch_ =
      container.get<cloud::CurrentUserProvider>().watch([raw](const std::optional<cloud::AuthUser>&) { raw->reload(); });
  return made;
}

LiveAutoJoin::LiveAutoJoin(UserId userId, Store store) : userId_(std::move(userId)), store_(std::move(store)) {}

LiveAutoJoin::~LiveAutoJoin() { userWatch_.disconnect(); }

// Without an account, band "b1" gives "band_live_auto_join:anon:b1".
std::string LiveAutoJoin::liveAutoJoinPrefKey(const std::optional<std::string>& userId, std::string_view bandId) {
  return "band_live_auto_join:" + userId.value_or("anon") + ":" + std::string(bandId);
}

core::Notifier<bool>& LiveAutoJoin::of(const std::string& bandId) {
  // Adding other bands to a std::map moves no entry, so a notifier handed out earlier stays valid.
  auto& entry = entries_[bandId];
  if (!entry.state) {
    entry.state = std::make_unique<core::Notifier<bool>>(false);
    load(bandId, entry);
  }
  return *entry.state;
}

void LiveAutoJoin::load(const std::string& bandId, Entry& entry) {
  const int load = ++entry.loads;
  const auto key = liveAutoJoinPrefKey(userId_ ? userId_() : std::nullopt, bandId);
  lifetime_.spawn(
      [](LiveAutoJoin* self, std::string band, std::string key, int load) -> core::Task<void> {
        const auto store = co_await self->store_();
        const auto stored = store ? store->getBool(key) : std::nullopt;
        const auto it = self->entries_.find(band);
        // Loads 1 and 2 of one band may answer in either order; the count is then 2, so the answer
        // of 1 is dropped. A missing preference leaves the switch as it is.
        if (stored && it != self->entries_.end() && it->second.loads == load) it->second.state->set(*stored);
      }(this, bandId, key, load),
      "live auto-join load", "band_live");
}

core::Task<void> LiveAutoJoin::set(std::string bandId, bool on) {
  auto& entry = entries_[bandId];
  if (!entry.state) entry.state = std::make_unique<core::Notifier<bool>>(false);
  // A load still under way no longer overrides the switch.
  ++entry.loads;
  // Set before the store is awaited, so watchers see the change at once, and it holds in memory
  // even without a store.
  entry.state->set(on);
  const auto store = co_await store_();
  if (store) co_await store->setBool(liveAutoJoinPrefKey(userId_ ? userId_() : std::nullopt, bandId), on);
}

void LiveAutoJoin::reload() {
  for (auto& [band, entry] : entries_) {
    // Cleared first so that the former account's value doesn't show during the read, or stay when
    // the new account has stored none.
    entry.state->set(false);
    load(band, entry);
  }
}

core::Notifier<bool>& liveAutoJoinProvider(core::Container& container, const std::string& bandId) {
  return container.get<LiveAutoJoin>().of(bandId);
}

}  // namespace qzv::live
