// Tips: one-time bubbles that point at a control the user has not met yet. The queue lets one tip
// show at a time; the seen list ("tips_seen") remembers the tips the user closed; the tour flag
// tells the tips that a guided tour runs (they wait for it). The bubbles are in ui/tip_target.h.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::widgets {

inline constexpr const char* kTipsSeenKey = "tips_seen";

// The tip that may show now; the tips that asked meanwhile wait in order.
class TipQueue : public core::Notifier<std::optional<std::string>> {
 public:
  static std::shared_ptr<TipQueue> create(core::Container&) { return std::make_shared<TipQueue>(); }
  // True when the tip may show now (it is current, or nothing is and it becomes current); else it
  // waits (once) and the answer is false.
  bool request(const std::string& tipId);
  // Leaves the queue; when it was current, the first waiting tip becomes current.
  void release(const std::string& tipId);
  const std::deque<std::string>& pending() const { return pending_; }

 private:
  std::deque<std::string> pending_;
};

// True while a guided tour runs (set by the tours' controller).
class TourRunningFlag : public core::Notifier<bool> {
 public:
  static std::shared_ptr<TourRunningFlag> create(core::Container&) { return std::make_shared<TourRunningFlag>(); }
  TourRunningFlag() : core::Notifier<bool>(false) {}
};

// The stored list of the tips the user closed.
core::Task<bool> isTipSeen(std::string tipId);
core::Task<void> markTipSeen(std::string tipId);
core::Task<void> resetTipsSeen();

}  // namespace qzv::widgets
