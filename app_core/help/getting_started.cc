// The getting-started checklist's state and its stored keys.
#include "help/getting_started.h"

#include "core/container.h"
#include "help/tours.h"

namespace qzv::help {

// Holds the checklist's state in memory and mirrors it to OnboardingStore. A change made here is
// set in the state first, and the write to the store is spawned on lifetime_ afterwards without
// being awaited. load() goes the other way and merges the stored values into the state, and
// checklistShown() keeps the card hidden until the state counts as loaded.
std::shared_ptr<GettingStartedNotifier> GettingStartedNotifier::create(core::Container&) {
  auto n = std::make_shared<GettingStartedNotifier>();
  n->lifetime_.spawn(n->load(), "getting started: load", "help");
  return n;
}

GettingStartedNotifier::GettingStartedNotifier() = default;

core::Task<void> GettingStartedNotifier::load() {
  const auto stored = co_await OnboardingStore::loadGettingStartedDone();
  const bool dismissed = co_await OnboardingStore::loadGettingStartedDismissed();
  // Copied only after both reads are through, so a milestone marked while they ran is kept: the
  // stored names are added to the set, not put in its place.
  GettingStartedState next = state();
  for (const auto& name : stored) {
    // A stored name that matches no milestone is skipped.
    if (auto m = core::enumFromName<GettingStartedMilestone>(name)) next.done.insert(*m);
  }
  if (dismissed) next.dismissed = true;
  next.loaded = true;
  set(std::move(next));
}

void GettingStartedNotifier::markGettingStartedMilestone(GettingStartedMilestone milestone) {
  // A repeated milestone ends here, with neither a new state nor another write.
  if (state().done.count(milestone)) return;
  GettingStartedState next = state();
  next.done.insert(milestone);
  set(std::move(next));
  lifetime_.spawn(OnboardingStore::addGettingStartedDone(std::string(core::enumName(milestone))),
                  "getting started: store milestone", "help");
}

void GettingStartedNotifier::dismiss() {
  set(GettingStartedState{state().done, true, state().loaded});
  lifetime_.spawn(OnboardingStore::setGettingStartedDismissed(true), "getting started: dismiss", "help");
}

void GettingStartedNotifier::showAgain() {
  set(GettingStartedState{state().done, false, true});
  lifetime_.spawn(OnboardingStore::setGettingStartedDismissed(false), "getting started: show again", "help");
}

void GettingStartedNotifier::resetGettingStarted() {
  set(GettingStartedState{{}, false, true});
  lifetime_.spawn(OnboardingStore::clearGettingStarted(), "getting started: reset", "help");
}

bool checklistItemDone(const GettingStartedState& state, GettingStartedMilestone item, bool hasSongs, bool hasSetlists) {
  if (state.done.count(item)) return true;
  // What the library holds ticks this item without a milestone being stored, so the tick goes
  // again when the songs do.
  if (item == GettingStartedMilestone::addSong && hasSongs) return true;
  if (item == GettingStartedMilestone::createSetlist && hasSetlists) return true;
  return false;
}

bool checklistShown(const GettingStartedState& state, bool hasSongs, bool hasSetlists) {
  if (!state.loaded || state.dismissed) return false;
  for (auto m : core::enumMembers<GettingStartedMilestone>()) {
    if (!checklistItemDone(state, m, hasSongs, hasSetlists)) return true;
  }
  return false;
}

// From 0 to 3 is growth and from 3 to 0 is not; the second test matters for a negative start,
// where -1 to 0 does not count.
bool countGrew(int before, int after) { return after > before && after > 0; }

}  // namespace qzv::help
