// The library's app_meta table beyond its reads (`AppMetaDao`): its one write path, and the usage
// statistics store of the process, kept over that table.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/task.h"
#include "diagnostics/usage_stats.h"

namespace qzv::core {
class Container;
}

namespace qzv::database {

class LibraryDatabase;

// Inserts the row (key, value), or replaces its value when the key exists; a database failure
// reaches the caller.
core::Task<void> writeAppMeta(LibraryDatabase& database, std::string key, std::string value);

// app_meta as the usage statistics read and write it.
class LibraryAppMeta final : public diagnostics::AppMetaAccess {
 public:
  explicit LibraryAppMeta(LibraryDatabase& database) : database_(database) {}
  core::Task<std::optional<std::string>> getValue(std::string key) override;
  core::Task<void> writeAppMeta(std::string key, std::string value) override;

 private:
  LibraryDatabase& database_;
};

// The process's one usage statistics store, over the container's library database.
class LibraryUsageStats {
 public:
  explicit LibraryUsageStats(core::Container& container);
  diagnostics::UsageStatsStore& store() { return store_; }

 private:
  diagnostics::UsageStatsStore store_;
};

diagnostics::UsageStatsStore& usageStatsStore();

}  // namespace qzv::database
