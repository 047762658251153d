// The persisted set of bands whose key is still to be provisioned.
#include "bands/band_key_provisioning.h"

#include <nlohmann/json.hpp>

#include "database/app_meta.h"

namespace qzv::bands {

std::set<std::string> BandKeyProvisionFlags::parse(const std::string& stored) {
  std::set<std::string> out;
  const auto value = nlohmann::json::parse(stored, nullptr, false);
  if (!value.is_array()) return out;
  for (const auto& item : value)
    if (item.is_string() && !item.get<std::string>().empty()) out.insert(item.get<std::string>());
  return out;
}

core::Task<std::set<std::string>> BandKeyProvisionFlags::read() {
  std::optional<std::string> stored;
  try {
    stored = co_await database::AppMetaDao(database_).getValue(std::string(kBandKeyProvisionPendingKey));
  } catch (...) {
    co_return std::set<std::string>{};
  }
  co_return stored ? parse(*stored) : std::set<std::string>{};
}

core::Task<void> BandKeyProvisionFlags::change(std::string bandId, bool add) {
  auto set = co_await read();
  const bool changed = add ? set.insert(bandId).second : set.erase(bandId) > 0;
  if (!changed) co_return;
  nlohmann::json array = nlohmann::json::array();
  for (const auto& id : set) array.push_back(id);  // a std::set is sorted
  co_await database::writeAppMeta(database_, std::string(kBandKeyProvisionPendingKey), array.dump());
}

core::Task<void> BandKeyProvisionFlags::add(std::string bandId) { return change(std::move(bandId), true); }
core::Task<void> BandKeyProvisionFlags::clear(std::string bandId) { return change(std::move(bandId), false); }

core::Task<bool> hasChangeLogRows(database::LibraryDatabase& database, std::string bandId) {
  co_return co_await database.run([bandId](database::Connection& db) {
    return !db.query("SELECT 1 FROM sync_change_logs WHERE table_name = 'bands' AND record_id = ? AND operation = 'insert'"
                     " AND synced_at IS NULL LIMIT 1",
                     {database::SqlValue(bandId)})
                .empty();
  });
}

}  // namespace qzv::bands
