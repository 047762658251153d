// Tests of the font services that start-up loads: downloaded font families, the system font
// families the user added, and the seeder of the fonts shipped with the application.
#include "styles/fonts.h"

#include <gtest/gtest.h>

#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::styles {
namespace {

TEST(LocalSystemFontsTest, FamiliesNoLongerInstalledAreDroppedFromTheStoredList) {
  core::installTempHome();
  auto store = core::runUntilComplete(core::PreferenceStore::obtain());
  LocalSystemFontService service;

  // Nothing chosen: nothing loaded, nothing stored.
  core::runUntilComplete(loadLocalSystemFonts(service));
  EXPECT_TRUE(service.loadedFamilies.empty());
  EXPECT_FALSE(store->read<std::vector<std::string>>(kLocalSystemFontFamiliesKey).has_value());

  core::runUntilComplete(
      store->setStringList(kLocalSystemFontFamiliesKey, {"A Family That Is Not Installed Anywhere"}));
  core::runUntilComplete(loadLocalSystemFonts(service));
  EXPECT_TRUE(service.loadedFamilies.empty());
  EXPECT_EQ(store->read<std::vector<std::string>>(kLocalSystemFontFamiliesKey), std::vector<std::string>{});
}

}  // namespace
}  // namespace qzv::styles
