// The queue of pulled songs whose sheets are still to fetch.
#include "cloud/sheets/pulled_sheet_queue.h"

#include "diagnostics/log.h"

namespace qzv::cloud {

// Changing the user drops the ids still waiting, since they belong to the earlier account; a drain
// already running simply finds them gone.
void PulledSheetQueue::enqueue(std::vector<std::string> songIds, std::string userId) {
  if (owner_ != userId) {
    clear();
    owner_ = std::move(userId);
  }
  for (auto& id : songIds)
    if (queued_.insert(id).second) order_.push_back(std::move(id));
  pump();
}

void PulledSheetQueue::pump() {
  if (draining_ || order_.empty()) return;
  // Set before the spawn, so a pump during the drain starts no second one.
  draining_ = true;
  lifetime_.spawn(
      [](PulledSheetQueue* self) -> core::Task<void> {
        try {
          co_await self->drain_();
        } catch (...) {
          diagnostics::logToChannel("attachment", "pulled sheet downloads stopped", std::current_exception());
          // Otherwise the pump below would start again on the same ids after a failure.
          self->clear();
        }
        self->draining_ = false;
        self->pump();
      }(this),
      "pulled sheet downloads", "attachment");
}

std::optional<std::string> PulledSheetQueue::takeFirst() {
  if (order_.empty()) return std::nullopt;
  std::string id = std::move(order_.front());
  order_.pop_front();
  queued_.erase(id);
  return id;
}

void PulledSheetQueue::clear() {
  order_.clear();
  queued_.clear();
}

}  // namespace qzv::cloud
