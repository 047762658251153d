// The process-wide registry of what this build cannot read in synced data. It holds the set of
// document shapes (keys "<table>.<column>") that a reader met and could not read, and tells its
// listeners the new snapshot whenever the set grows. Safe to use from any thread; listeners run
// on the thread that made the change.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace qzv::cloud {

class UnknownColumnRegistry {
 public:
  struct Snapshot {
    std::set<std::string> unreadableShapes;
    bool operator==(const Snapshot&) const = default;
  };
  using Listener = std::function<void(const Snapshot&)>;

  static UnknownColumnRegistry& instance();

  // Adds the shape key; true when it was not in the set before (the listeners are then told).
  bool addUnreadableShape(const std::string& key);
  Snapshot snapshot() const;

  // Returns a handle for `unlisten`.
  int listen(Listener listener);
  void unlisten(int handle);

 private:
  mutable std::mutex mutex_;
  Snapshot state_;
  std::map<int, Listener> listeners_;
  int nextHandle_ = 1;
};

}  // namespace qzv::cloud
