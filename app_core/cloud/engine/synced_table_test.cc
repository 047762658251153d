// Tests of the registry of the synced tables' bridges: the start check that names the tables
// without a bridge, a table claimed by two families, and a lookup of a table nobody registered.
#include "cloud/engine/synced_table.h"

#include <gtest/gtest.h>

#include "cloud/engine/sync_tables.h"

namespace qzv::cloud {
namespace {

std::shared_ptr<SyncedTable> family(std::string name, std::vector<std::string> tables) {
  std::vector<SyncedTableRules> rules;
  for (auto& table : tables) rules.push_back({.name = std::move(table)});
  return std::make_shared<PlainSyncedTables>(std::move(name), std::move(rules));
}

std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

TEST(SyncedTables, TheStartRefusesTablesWithoutABridgeByTheirNames) {
  std::vector<std::string> all(syncedTables().begin(), syncedTables().end());
  std::vector<std::string> most;
  for (const auto& table : all)
    if (table != "dmx_scenes" && table != "user_settings") most.push_back(table);
  SyncedTables tables;
  tables.add(family("most", most));
  EXPECT_EQ(tables.missing(), (std::vector<std::string>{"dmx_scenes", "user_settings"}));
  EXPECT_EQ(failureOf([&] { tables.requireComplete(); }),
            "no bridge is registered for the synced tables: dmx_scenes, user_settings");
  EXPECT_EQ(failureOf([&] { tables.bridgeOf("dmx_scenes"); }), "no bridge is registered for the synced table dmx_scenes");

  tables.add(family("the rest", {"dmx_scenes", "user_settings"}));
  EXPECT_NO_THROW(tables.requireComplete());
  EXPECT_EQ(tables.bridgeOf("user_settings").family(), "the rest");
  EXPECT_EQ(tables.rulesOf("songs").name, "songs");
}

TEST(SyncedTables, ATableOfTwoFamiliesIsRefused) {
  SyncedTables tables;
  tables.add(family("songs", {"songs", "tags"}));
  EXPECT_EQ(failureOf([&] { tables.add(family("labels", {"tags"})); }),
            "the synced table tags has two bridges (songs and labels)");
}

}  // namespace
}  // namespace qzv::cloud
