// The process-wide registry of unreadable shapes.
#include "cloud/unknown_column_registry.h"

#include <vector>

namespace qzv::cloud {

UnknownColumnRegistry& UnknownColumnRegistry::instance() {
  static UnknownColumnRegistry registry;
  return registry;
}

bool UnknownColumnRegistry::addUnreadableShape(const std::string& key) {
  Snapshot published;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    if (!state_.unreadableShapes.insert(key).second) return false;
    published = state_;
    for (const auto& [handle, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) listener(published);
  return true;
}

UnknownColumnRegistry::Snapshot UnknownColumnRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

int UnknownColumnRegistry::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  const int handle = nextHandle_++;
  listeners_.emplace(handle, std::move(listener));
  return handle;
}

void UnknownColumnRegistry::unlisten(int handle) {
  std::lock_guard lock(mutex_);
  listeners_.erase(handle);
}

}  // namespace qzv::cloud
