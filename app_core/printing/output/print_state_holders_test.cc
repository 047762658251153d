// Tests of the panel's collapsed flag and the set-list list options as stored preferences.
#include "printing/output/print_state_holders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/preference_store.h"
#include "core/clock.h"
#include "core/temp_home.h"

namespace qzv::printing {
namespace {

using core::runUntilComplete;

// Seeds the store, lets two holders load from it, changes both and then loads a second pair to
// show that the changes were written.
TEST(PrintStateHolders, ReadOnceWriteOnChangeAndIgnoreWhatIsNoObject) {
  core::installTempHome();
  auto store = runUntilComplete(core::PreferenceStore::obtain());
  // Valid JSON but an array, so the options must stay at their defaults. Both values are stored
  // before the holders are constructed, because these read their preference only once.
  runUntilComplete(store->setString(kSetlistListPrintSettingsKey, "[1, 2]"));
  runUntilComplete(store->setBool(kPrintVisibilityCollapsedKey, true));
  PrintVisibilityCollapsed collapsed;
  SetlistListPrintSettingsHolder listOptions;
  // A zero-length sleep gives the pending loads a chance to run before the state is checked.
  runUntilComplete(core::sleepFor(std::chrono::milliseconds(0)));
  EXPECT_TRUE(collapsed.state());
  EXPECT_EQ(listOptions.state(), settings::SetlistPrintSettings{});

  settings::SetlistPrintSettings changed;
  changed.scale = 1.5;
  changed.showKey = false;
  runUntilComplete(listOptions.update(changed));
  runUntilComplete(collapsed.setCollapsed(false));
  // Fresh holders start from the defaults, so a match with changed can only come from the stored
  // text.
  SetlistListPrintSettingsHolder reread;
  PrintVisibilityCollapsed rereadFlag;
  runUntilComplete(core::sleepFor(std::chrono::milliseconds(0)));
  EXPECT_EQ(reread.state(), changed);
  EXPECT_FALSE(rereadFlag.state());
}

}  // namespace
}  // namespace qzv::printing
