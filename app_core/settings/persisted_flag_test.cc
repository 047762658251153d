// Tests of on/off settings kept under their own preference keys: the feature toggles ("features.")
// and a few editor, export and filter switches.
#include "settings/persisted_flag.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "core/preference_store.h"
#include "diagnostics/log_store.h"
#include "core/temp_home.h"

#include <fstream>

namespace qzv::settings {
namespace {

using core::PreferenceValue;
using core::runUntilComplete;

// The fixture drives the flags against a temporary home folder and turns each asynchronous call
// into a blocking one, so the tests read as plain sequences. Writes made through store() or a flag
// go to the shared store, while reopened() reads the preference file again through a separate
// object and so shows what really reached the disk. The log is emptied for each test, which lets
// logged() be searched without finding lines of an earlier one.
class PersistedFlagTest : public testing::Test {
 protected:
  PersistedFlagTest() { diagnostics::clearInMemoryLog(); }
  // The lines logged so far.
  static std::string logged() { return diagnostics::inMemoryLogTail(1 << 20); }

  std::shared_ptr<core::PreferenceStore> store() { return runUntilComplete(core::PreferenceStore::obtain()); }
  // Goes through the shared store, so it has to run before the first load of the flag whose stored
  // value it prepares.
  void put(std::string key, PreferenceValue value) { runUntilComplete(store()->set(std::move(key), std::move(value))); }
  std::shared_ptr<core::PreferenceStore> reopened() {
    return core::PreferenceStore::open(home.applicationSupportDirectory() / core::PreferenceStore::kFileName);
  }
  bool loaded(const char* key) { return runUntilComplete(flags().flag(key).loaded()); }
  PersistedFlags& flags() { return core::Container::global().get<PersistedFlags>(); }

  // As a member initialiser this runs before the constructor's body and before a test asks the
  // container for anything, so no flag is resolved against another home.
  core::TempHome& home = core::installTempHome();
};

TEST_F(PersistedFlagTest, AFreshInstallationShowsTheDefaultsAndWritesNothing) {
  const std::pair<const char*, bool> expected[] = {
      {flagkeys::kBandsEnabled, true},     {flagkeys::kMetronomeEnabled, true},
      {flagkeys::kTunerEnabled, true},     {flagkeys::kStickyNotesEnabled, true},
      {flagkeys::kTagsEnabled, true},      {flagkeys::kFlashcardsEnabled, true},
      {flagkeys::kProgressionBuilderEnabled, true}, {flagkeys::kAutoremoveFieldDirectives, true},
      {flagkeys::kOscEnabled, false},      {flagkeys::kDmxEnabled, false},
      {flagkeys::kFootswitchEnabled, false}, {flagkeys::kMidiEnabled, false},
      {flagkeys::kWorkflowStatusEnabled, false}, {flagkeys::kAutoremoveNoticeSuppressed, false},
      {flagkeys::kKeyPlacementTrailing, false}, {flagkeys::kAutoDetectedKey, false},
      {flagkeys::kSeparateFiltersPerTab, false},
  };
  for (auto [key, value] : expected) {
    // value() answers without waiting; on an empty store the load must then confirm the same
    // default.
    EXPECT_EQ(flags().flag(key).value(), value) << key;  // before the load
    EXPECT_EQ(loaded(key), value) << key;
  }
  // Reading must not save a default: after 17 flags were loaded, the file still holds no key.
  EXPECT_TRUE(reopened()->keys().empty());
  // One key gives one object, so all callers share its value.
  EXPECT_EQ(&flags().flag(flagkeys::kTagsEnabled), &flags().flag(flagkeys::kTagsEnabled));
  EXPECT_THROW(flags().flag("features.unknown"), core::StateError);
}

TEST_F(PersistedFlagTest, AStoredValueOfAnotherTypeShowsTheDefault) {
  put(flagkeys::kTagsEnabled, std::string("true"));
  // This flag is the telling one: its default is false, so a conversion of the text "true" would
  // show up as true. The tags flag, whose default is true, could not reveal that.
  put(flagkeys::kOscEnabled, std::string("true"));
  put(flagkeys::kDmxEnabled, true);
  EXPECT_TRUE(loaded(flagkeys::kTagsEnabled));
  EXPECT_FALSE(loaded(flagkeys::kOscEnabled));
  EXPECT_TRUE(loaded(flagkeys::kDmxEnabled));
}

TEST_F(PersistedFlagTest, AChangeMadeWhileTheLoadIsPendingWins) {
  // Written by an earlier run, so that this run's first load still has to open the store.
  auto earlier = reopened();
  runUntilComplete(earlier->setBool(flagkeys::kAutoDetectedKey, true));
  runUntilComplete(earlier->setBool("footswitch_enabled", true));
  earlier.reset();

  auto& autoKey = flags().flag(flagkeys::kAutoDetectedKey);
  auto& footswitch = flags().flag(flagkeys::kFootswitchEnabled);
  core::spawn(autoKey.set(true));     // shown at once and not undone by the load
  core::spawn(footswitch.set(true));  // the probe's answer cannot override it either
  EXPECT_TRUE(autoKey.value());
  // The store holds true from the earlier run and the last choice is false. A load that finished
  // late and took over the stored value would make loaded() return true below.
  runUntilComplete(autoKey.set(false));
  runUntilComplete(footswitch.set(false));
  EXPECT_FALSE(runUntilComplete(autoKey.loaded()));
  EXPECT_FALSE(runUntilComplete(footswitch.loaded()));
  EXPECT_EQ(reopened()->getBool(flagkeys::kAutoDetectedKey), false);
  EXPECT_EQ(reopened()->getBool(flagkeys::kFootswitchEnabled), false);
}

TEST_F(PersistedFlagTest, SetWritesOnlyChangesAndAFailedWriteIsLogged) {
  auto& tags = flags().flag(flagkeys::kTagsEnabled);
  EXPECT_TRUE(runUntilComplete(tags.loaded()));
  runUntilComplete(tags.set(true));  // equal: nothing written
  // The key is absent although the flag reads true, since true is its default and set() found no
  // change.
  EXPECT_FALSE(reopened()->containsKey(flagkeys::kTagsEnabled));
  runUntilComplete(tags.set(false));
  EXPECT_EQ(reopened()->getBool(flagkeys::kTagsEnabled), false);

  // The application-data folder becomes unusable: the write fails, the value stays, a line is logged.
  (void)store();
  const auto folder = home.applicationSupportDirectory();
  std::filesystem::remove_all(folder);
  // A regular file now has the folder's path, so no preference file can be created beneath it.
  std::ofstream(folder) << "in the way";
  runUntilComplete(tags.set(true));
  EXPECT_TRUE(tags.value());
  const auto log = logged();
  EXPECT_NE(log.find("flag write failed"), std::string::npos) << log;
  EXPECT_NE(log.find(flagkeys::kTagsEnabled), std::string::npos);
}

TEST_F(PersistedFlagTest, DevicesTabFollowsTheFourDeviceToggles) {
  auto& availability = flags().availability();
  EXPECT_FALSE(availability.state().devicesTabAvailable);
  EXPECT_TRUE(availability.state().bandsAvailable);
  runUntilComplete(flags().flag(flagkeys::kOscEnabled).set(true));
  runUntilComplete(flags().flag(flagkeys::kMidiEnabled).set(true));
  EXPECT_TRUE(availability.state().devicesTabAvailable);
  EXPECT_TRUE(availability.state().midiPageAvailable);
  EXPECT_FALSE(availability.state().controlsPageAvailable);
  // MIDI is still on, so the tab stays until the last device toggle goes off.
  runUntilComplete(flags().flag(flagkeys::kOscEnabled).set(false));
  EXPECT_TRUE(availability.state().devicesTabAvailable);
  runUntilComplete(flags().flag(flagkeys::kMidiEnabled).set(false));
  EXPECT_FALSE(availability.state().devicesTabAvailable);
  EXPECT_FALSE(availability.state().anyDeviceFeatureEnabled);
}

}  // namespace
}  // namespace qzv::settings
