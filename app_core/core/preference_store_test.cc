// Tests of the key-value preference store: one value a key, each of one of five types, kept in one
// JSON file in the application-data folder.
#include "core/preference_store.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/report.h"
#include "core/temp_home.h"

namespace qzv::core {
namespace {

class PreferenceStoreTest : public testing::Test {
 protected:
  TempHome& home = installTempHome();
  std::filesystem::path file() { return home.applicationSupportDirectory() / PreferenceStore::kFileName; }
};

TEST_F(PreferenceStoreTest, TypedValuesSurviveAReopenAndWrongTypesAreDetected) {
  auto store = runUntilComplete(PreferenceStore::obtain());
  EXPECT_EQ(store, runUntilComplete(PreferenceStore::obtain()));  // one instance
  runUntilComplete(store->setBool("theater_keep_awake", false));
  runUntilComplete(store->setInt("chord_count", 1LL << 40));
  runUntilComplete(store->setDouble("ui_scale", 1.15));
  runUntilComplete(store->setString("locale", "de"));
  runUntilComplete(store->setStringList("format_locked_sections", {"chorus", "bridge"}));
  runUntilComplete(store->setDouble("nan", std::nan("")));
  runUntilComplete(store->setString("gone", "x"));
  runUntilComplete(store->remove("gone"));
  runUntilComplete(store->apply({{"batch_a", PreferenceValue(std::string("a"))}, {"locale", std::nullopt}}));
  runUntilComplete(store->setString("locale", "de"));

  auto again = PreferenceStore::open(file());
  EXPECT_EQ(again->getBool("theater_keep_awake"), false);
  EXPECT_EQ(again->getInt("chord_count"), 1LL << 40);
  EXPECT_EQ(again->getDouble("ui_scale"), 1.15);
  EXPECT_EQ(again->getString("locale"), "de");
  EXPECT_EQ(again->getStringList("format_locked_sections"), (std::vector<std::string>{"chorus", "bridge"}));
  EXPECT_TRUE(std::isnan(*again->getDouble("nan")));
  EXPECT_FALSE(again->containsKey("gone"));
  EXPECT_EQ(again->getString("batch_a"), "a");
  EXPECT_EQ(again->getString("absent"), std::nullopt);
  try {
    (void)again->getString("chord_count");
    FAIL() << "no type error";
  } catch (const PreferenceTypeError& e) {
    EXPECT_EQ(e.key(), "chord_count");
    EXPECT_STREQ(e.what(), "PreferenceTypeError(key: chord_count, expected: string, actual: int)");
  }
}

TEST_F(PreferenceStoreTest, TheTolerantReadGivesNoneForAnotherTypeAndReportsIt) {
  std::vector<std::string> reports;
  setReportHandler([&](ReportLevel, std::string_view channel, std::string_view message, std::exception_ptr error) {
    reports.push_back(std::string(channel) + " " + std::string(message) + " " + errorText(error));
  });
  auto store = runUntilComplete(PreferenceStore::obtain());
  runUntilComplete(store->setString("win_x", "10"));
  runUntilComplete(store->setBool("win_maximized", true));
  EXPECT_EQ(store->read<double>("win_x"), std::nullopt);
  EXPECT_EQ(store->read<bool>("win_maximized"), true);
  EXPECT_EQ(store->read<std::vector<std::string>>("absent"), std::nullopt);
  setReportHandler(nullptr);
  EXPECT_EQ(reports, std::vector<std::string>{
                         "prefs stored preference of another type, default used "
                         "PreferenceTypeError(key: win_x, expected: double, actual: string)"});
}

TEST_F(PreferenceStoreTest, WritesLandInOrderEvenWhenNobodyAwaitsThem) {
  auto store = runUntilComplete(PreferenceStore::obtain());
  for (int i = 0; i < 50; ++i) (void)store->setInt("counter", i);  // fire and forget
  runUntilComplete(store->setString("last", "yes"));
  auto reopened = PreferenceStore::open(file());
  EXPECT_EQ(reopened->getInt("counter"), 49);
  EXPECT_EQ(reopened->getString("last"), "yes");
}

TEST_F(PreferenceStoreTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << "{ not json";
  auto store = PreferenceStore::open(file());
  EXPECT_TRUE(store->keys().empty());
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
    if (entry.path().filename().string().starts_with("preferences.json.unreadable-")) ++kept;
  }
  EXPECT_EQ(kept, 1);

  // One value of an unknown shape is dropped; the others stay.
  std::ofstream(file()) << R"({"version":1,"values":{"a":{"type":"int","value":3},"b":{"type":"int","value":"x"}}})";
  auto partial = PreferenceStore::open(file());
  EXPECT_EQ(partial->getInt("a"), 3);
  EXPECT_FALSE(partial->containsKey("b"));
}

TEST_F(PreferenceStoreTest, AFailedWriteReachesTheCallerAndKeepsTheValueInMemory) {
  auto store = PreferenceStore::open(home.root() / "no-such-dir-is-a-file" / "p.json");
  std::ofstream(home.root() / "no-such-dir-is-a-file") << "x";  // the folder cannot be made
  EXPECT_THROW(runUntilComplete(store->setBool("k", true)), Exception);
  EXPECT_EQ(store->getBool("k"), true);
}

}  // namespace
}  // namespace qzv::core
