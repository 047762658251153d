// The app_meta table's write path and the usage statistics store over it.
#include "database/app_meta.h"

#include "core/container.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/writes.h"

namespace qzv::database {

core::Task<void> writeAppMeta(LibraryDatabase& database, std::string key, std::string value) {
  co_await database.run([key = std::move(key), value = std::move(value)](Connection& c) {
    AppMetaCompanion meta;
    meta.key = key;
    meta.value = value;
    upsert(c, meta);
  });
}

// A coroutine, so that the data-access object it reads through lives until the read has ended.
core::Task<std::optional<std::string>> LibraryAppMeta::getValue(std::string key) {
  co_return co_await AppMetaDao(database_).getValue(std::move(key));
}

core::Task<void> LibraryAppMeta::writeAppMeta(std::string key, std::string value) {
  return database::writeAppMeta(database_, std::move(key), std::move(value));
}

LibraryUsageStats::LibraryUsageStats(core::Container& container)
    : store_(std::make_shared<LibraryAppMeta>(container.get<LibraryDatabase>())) {}

diagnostics::UsageStatsStore& usageStatsStore() { return core::Container::global().get<LibraryUsageStats>().store(); }

}  // namespace qzv::database
