// Two watchers of the followed band that live as long as the program: `LiveAutoFollowController`
// joins, on its own, the session that this same account leads from another of its devices, and
// `LiveFollowLapseWatcher` ends following a band whose session row has stayed absent for 20 s
// (the follow switch and both band filters go with it). Main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"

namespace qzv::core {
class Container;
}

namespace qzv::live {

class LiveAutoFollowController {
 public:
  static std::shared_ptr<LiveAutoFollowController> create(core::Container& container);
  LiveAutoFollowController(core::Container& container, core::Clock& clock = core::clock());
  ~LiveAutoFollowController();
  void start();
  void build();
  bool joinScheduled() const { return joinScheduled_; }

 private:
  core::Container& container_;
  core::Clock& clock_;
  bool joinScheduled_ = false;
  core::Timer deferred_;
  core::Connections inputs_;
  core::Lifetime lifetime_;
};

class LiveFollowLapseWatcher {
 public:
  static constexpr std::chrono::seconds kLapse{20};
  static std::shared_ptr<LiveFollowLapseWatcher> create(core::Container& container);
  LiveFollowLapseWatcher(core::Container& container, core::Clock& clock = core::clock());
  ~LiveFollowLapseWatcher();
  void start();
  void build();
  const std::optional<std::string>& lapseBand() const { return lapseBand_; }

 private:
  void scheduleReset(const std::string& bandId, bool clearFollowed);
  void watchRow(const std::string& bandId);

  core::Container& container_;
  core::Clock& clock_;
  std::optional<std::string> followed_;
  std::optional<std::string> lapseBand_;
  core::Timer lapse_, reset_;
  bool resetPending_ = false;
  core::Connections inputs_, rowWatches_;
  std::string rowWatchKey_;
};

}  // namespace qzv::live
