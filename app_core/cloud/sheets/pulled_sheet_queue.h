// The songs of a pull whose sheet files are still to fetch: an insertion-ordered set of song ids
// (a song queued again before it is fetched is fetched once) owned by the user they were pulled
// for. Ids queued for another user clear what was queued first. One drain runs at a time; when it
// ends while ids are waiting, the next starts.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "core/required_parts.h"
#include "core/task.h"

namespace qzv::cloud {

class PulledSheetQueue {
 public:
  using Drain = std::function<core::Task<void>()>;
  explicit PulledSheetQueue(Drain drain) : drain_(core::required("pulled sheet queue", "drain", std::move(drain))) {}

  // The pull's hand-over: the ids of the pulled sheet songs and the user they were pulled for.
  void enqueue(std::vector<std::string> songIds, std::string userId);
  // Starts the drain when none runs and ids are waiting.
  void pump();

  // The drain's side.
  bool empty() const { return order_.empty(); }
  std::optional<std::string> takeFirst();
  void clear();
  const std::optional<std::string>& owner() const { return owner_; }
  bool draining() const { return draining_; }
  std::vector<std::string> pending() const { return {order_.begin(), order_.end()}; }

 private:
  Drain drain_;
  std::deque<std::string> order_;
  std::set<std::string> queued_;
  std::optional<std::string> owner_;
  bool draining_ = false;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud
