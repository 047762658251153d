// The process-wide registries of running Wi-Fi sync servers and peer discoveries: each adds
// itself while it runs and removes itself when it stops.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::lan_sync {

class RunningServer {
 public:
  virtual ~RunningServer() = default;
  // Stops the server: marks it stopped and leaves the registry, withdraws its advertisement,
  // closes its HTTPS server with force and empties its bookkeeping.
  virtual core::Task<void> stop() = 0;
};

class RunningDiscovery {
 public:
  virtual ~RunningDiscovery() = default;
  // Marks it disposed, leaves the registry, cancels its timer and stops browsing.
  virtual void stop() = 0;
};

template <class T>
class Registry {
 public:
  void add(std::shared_ptr<T> item) {
    if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(std::move(item));
  }
  void remove(const T* item) {
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; }),
                 items_.end());
  }
  std::vector<std::shared_ptr<T>> snapshot() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<std::shared_ptr<T>> items_;
};

struct LanSyncRegistries {
  static std::shared_ptr<LanSyncRegistries> create(core::Container&) { return std::make_shared<LanSyncRegistries>(); }
  Registry<RunningServer> servers;
  // Every live service of the account, whose discovery the quit stops.
  Registry<RunningDiscovery> liveLanSyncServices;
};

LanSyncRegistries& lanSyncRegistries();

}  // namespace qzv::lan_sync
