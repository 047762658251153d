// The process-wide registry of what this build cannot read in synced data.
#include "cloud/engine/unknown_column_registry.h"

#include "diagnostics/log.h"

namespace qzv::cloud {

UnknownColumnRegistry& UnknownColumnRegistry::instance() {
  static UnknownColumnRegistry registry;
  return registry;
}

void UnknownColumnRegistry::publishLocked(std::unique_lock<std::mutex>& lock) {
  const UnknownColumnSnapshot published = state_;
  std::vector<Listener> listeners;
  for (const auto& [handle, listener] : listeners_) listeners.push_back(listener);
  lock.unlock();
  for (const auto& listener : listeners) listener(published);
}

bool UnknownColumnRegistry::markUnreadableShape(const std::string& key) {
  std::unique_lock lock(mutex_);
  if (!state_.unreadableShapes.insert(key).second) return false;
  publishLocked(lock);
  return true;
}

void UnknownColumnRegistry::reportUnknownPulledColumn(const std::string& table, const core::Json& row,
                                                      const std::vector<std::string>& columns) {
  std::unique_lock lock(mutex_);
  bool changed = false;
  std::vector<std::pair<std::string, bool>> lines;
  for (const auto& column : columns) {
    const std::string key = table + "." + column;
    const auto it = row.find(column);
    const bool hasValue = it != row.end() && !it->is_null();
    if (seen_.insert(key).second) {
      lines.emplace_back(column, hasValue);
      if (hasValue) state_.columnsWithValues.insert(key);
      changed = true;
    } else if (hasValue && state_.columnsWithValues.insert(key).second) {
      lines.emplace_back(column, true);
      changed = true;
    }
    if (hasValue) ++counts_[key];
  }
  if (changed) publishLocked(lock);
  else lock.unlock();
  for (const auto& [column, hasValue] : lines) {
    diagnostics::logWarning("sync",
                            "pull: column " + table + "." + column + " unknown to this build — " +
                                (hasValue ? "a newer app version has written it" : "the server schema is newer"),
                            nullptr, {{"table", table}, {"column", column}, {"has_value", hasValue}});
  }
}

void UnknownColumnRegistry::publish() {
  std::unique_lock lock(mutex_);
  publishLocked(lock);
}

void UnknownColumnRegistry::reset(const std::optional<std::string>& userId) {
  std::unique_lock lock(mutex_);
  if (userId == lastUserId_) return;
  const bool hadEarlier = lastUserId_.has_value();
  lastUserId_ = userId;
  if (!hadEarlier) return;
  const bool hadEvidence = !seen_.empty() || !state_.unreadableShapes.empty();
  seen_.clear();
  counts_.clear();
  state_ = UnknownColumnSnapshot{};
  publishLocked(lock);
  if (hadEvidence) {
    diagnostics::logWarning("sync", std::string("newer-writer evidence dropped: ") +
                                        (userId ? "another account signed in" : "signed out"));
  }
}

UnknownColumnSnapshot UnknownColumnRegistry::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::map<std::string, std::int64_t> UnknownColumnRegistry::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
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
