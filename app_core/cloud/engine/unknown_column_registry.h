// The process-wide registry of what this build cannot read in synced data: the server columns
// this build does not know (seen at all, and seen holding a value, with a count of such rows) and
// the stored values whose shape a reader met and could not read (keys "<table>.<column>"). It
// tells its listeners the new snapshot whenever it publishes. Safe to use from any thread;
// listeners run on the thread that made the change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json/tolerant_json.h"

namespace qzv::cloud {

// What the registry publishes: the unknown columns that arrived with a value and the unreadable
// shapes, copies taken when it published.
struct UnknownColumnSnapshot {
  std::set<std::string> columnsWithValues;
  std::set<std::string> unreadableShapes;
  bool operator==(const UnknownColumnSnapshot&) const = default;
};

class UnknownColumnRegistry {
 public:
  using Snapshot = UnknownColumnSnapshot;
  using Listener = std::function<void(const Snapshot&)>;

  static UnknownColumnRegistry& instance();

  // Adds the shape key; true when it was not in the set before (the snapshot is then published).
  bool markUnreadableShape(const std::string& key);
  // Records the row's columns that this build does not know: each is logged on "sync" when first
  // seen and when first seen with a value; the snapshot is published when anything was new.
  void reportUnknownPulledColumn(const std::string& table, const core::Json& row, const std::vector<std::string>& columns);
  // Tells the listeners the current snapshot.
  void publish();
  // A change of the signed-in account: the evidence of the earlier one is dropped.
  void reset(const std::optional<std::string>& userId);

  Snapshot snapshot() const;
  // Pulled rows that carried a value in the column ("<table>.<column>").
  std::map<std::string, std::int64_t> counts() const;

  // Returns a handle for `unlisten`.
  int listen(Listener listener);
  void unlisten(int handle);

 private:
  void publishLocked(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  Snapshot state_;
  std::set<std::string> seen_;
  std::map<std::string, std::int64_t> counts_;
  std::optional<std::string> lastUserId_;
  std::map<int, Listener> listeners_;
  int nextHandle_ = 1;
};

}  // namespace qzv::cloud
