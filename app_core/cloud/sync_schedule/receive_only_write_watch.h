// The watch behind the receive-only local-write notice: the account's pending changes that grow
// while the library refuses local edits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/connections.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
template <class T>
class WatchedQuery;
}

namespace qzv::cloud {

// Posts the receive-only local-write notice when the account's pending changes grow while the
// library refuses local edits (the first count only sets the mark). Lives while it is held.
// `locked` tells whether the library refuses local edits as receive-only, `interval` the sync
// interval in force.
class ReceiveOnlyWriteWatcher {
 public:
  ReceiveOnlyWriteWatcher(core::Container& container, std::function<bool()> locked,
                          std::function<settings::SyncInterval()> interval);
  ~ReceiveOnlyWriteWatcher();
  // Watches the account's pending changes (nothing while the library is closing or closed).
  void start();
  // The counting step on its own (for the watcher and its tests).
  void countChanged(std::int64_t count);

 private:
  core::Container& container_;
  std::function<bool()> locked_;
  std::function<settings::SyncInterval()> interval_;
  std::optional<std::int64_t> previous_;
  std::shared_ptr<database::WatchedQuery<std::int64_t>> pending_;
  core::Connections connections_;
};

}  // namespace qzv::cloud
