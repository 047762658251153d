// The tips' queue and seen list.
#include "widgets/tips.h"

#include <algorithm>

#include "core/preference_store.h"

namespace qzv::widgets {

// Grants one tip at a time through the notifier's state, parking other askers in pending_ until
// release() promotes the front one. The coroutines below keep the closed tips as one string list
// in the preference store; neither half consults the other.
bool TipQueue::request(const std::string& tipId) {
  if (state() == tipId) return true;
  if (!state()) {
    set(tipId);
    return true;
  }
  if (std::find(pending_.begin(), pending_.end(), tipId) == pending_.end()) pending_.push_back(tipId);
  return false;
}

void TipQueue::release(const std::string& tipId) {
  // A waiting tip can withdraw too: its id leaves the queue while the current tip stays.
  pending_.erase(std::remove(pending_.begin(), pending_.end(), tipId), pending_.end());
  if (state() != tipId) return;
  if (pending_.empty()) {
    set(std::nullopt);
    return;
  }
  // Copied out first, since pop_front() destroys the element.
  std::string next = pending_.front();
  pending_.pop_front();
  set(std::move(next));
}

core::Task<bool> isTipSeen(std::string tipId) {
  auto store = co_await core::PreferenceStore::obtain();
  const auto seen = store->read<std::vector<std::string>>(kTipsSeenKey).value_or(std::vector<std::string>{});
  co_return std::find(seen.begin(), seen.end(), tipId) != seen.end();
}

core::Task<void> markTipSeen(std::string tipId) {
  auto store = co_await core::PreferenceStore::obtain();
  auto seen = store->read<std::vector<std::string>>(kTipsSeenKey).value_or(std::vector<std::string>{});
  // A tip already listed ends here without a write.
  if (std::find(seen.begin(), seen.end(), tipId) != seen.end()) co_return;
  seen.push_back(std::move(tipId));
  co_await store->setStringList(kTipsSeenKey, std::move(seen));
}

core::Task<void> resetTipsSeen() {
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->remove(kTipsSeenKey);
}

}  // namespace qzv::widgets
