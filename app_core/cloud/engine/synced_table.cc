// The registry of the synced tables' bridges (see synced_table.h).
#include "cloud/engine/synced_table.h"

#include <algorithm>
#include <stdexcept>

#include "cloud/engine/sync_tables.h"

namespace qzv::cloud {

SyncedTables::SyncedTables(std::vector<std::shared_ptr<SyncedTable>> bridges) {
  for (auto& bridge : bridges) add(std::move(bridge));
}

void SyncedTables::add(std::shared_ptr<SyncedTable> bridge) {
  if (!bridge) throw std::invalid_argument("a synced-table bridge is missing");
  for (const auto& rules : bridge->tables()) {
    if (byTable_.count(rules.name))
      throw std::logic_error("the synced table " + rules.name + " has two bridges (" +
                             std::string(byTable_.find(rules.name)->second.first->family()) + " and " +
                             std::string(bridge->family()) + ")");
    byTable_.emplace(rules.name, std::pair{bridge.get(), &rules});
  }
  bridges_.push_back(std::move(bridge));
}

SyncedTable& SyncedTables::bridgeOf(std::string_view table) const {
  const auto it = byTable_.find(table);
  if (it == byTable_.end()) throw std::logic_error("no bridge is registered for the synced table " + std::string(table));
  return *it->second.first;
}

bool SyncedTables::has(std::string_view table) const { return byTable_.find(table) != byTable_.end(); }

const SyncedTableRules& SyncedTables::rulesOf(std::string_view table) const {
  static const SyncedTableRules plain;
  const auto it = byTable_.find(table);
  return it == byTable_.end() ? plain : *it->second.second;
}

bool SyncedTables::isLocalOnlyRow(std::string_view table, std::string_view id) const {
  const auto& ids = rulesOf(table).localOnlyRowIds;
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::vector<std::string> SyncedTables::sealedTables() const {
  std::vector<std::string> out;
  for (const auto table : syncedTables())
    if (isSealed(table)) out.emplace_back(table);
  return out;
}

std::vector<std::string> SyncedTables::missing() const {
  std::vector<std::string> out;
  for (const auto table : syncedTables())
    if (!has(table)) out.emplace_back(table);
  return out;
}

void SyncedTables::requireComplete() const {
  const auto absent = missing();
  if (absent.empty()) return;
  std::string names;
  for (const auto& name : absent) names += (names.empty() ? "" : ", ") + name;
  throw std::logic_error("no bridge is registered for the synced tables: " + names);
}

}  // namespace qzv::cloud
