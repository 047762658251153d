// The display's wake lock follows theater mode, the preference and the foreground.
#include "shell/keep_awake.h"

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/container.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "settings/preferences_notifier.h"

namespace qzv::shell {
namespace {

// Drives one guard through its three conditions, switching one at a time, and checks the last
// value handed to the setter after each step. Theater mode and the preferences come from the
// global container, the same objects the guard watches.
TEST(KeepAwakeGuard, OnOnlyInTheaterWithThePreferenceInTheForegroundAndOffWhenGone) {
  core::installTempHome();
  std::vector<bool> calls;
  auto& theater = core::Container::global().get<core::TheaterMode>();
  auto& prefs = core::Container::global().get<settings::PreferencesNotifier>();
  {
    KeepAwakeGuard guard([&](bool on) { calls.push_back(on); });
    // The constructor must already have called the setter, or there would be no last element to
    // read.
    EXPECT_EQ(calls.back(), false);
    theater.set(true);
    EXPECT_EQ(calls.back(), true);
    guard.onAppResumed(false);
    EXPECT_EQ(calls.back(), false);
    guard.onAppResumed(true);
    EXPECT_EQ(calls.back(), true);
    core::runUntilComplete(prefs.set(&settings::AppPreferences::keepAwakeDuringTheater, false));
    EXPECT_EQ(calls.back(), false);
    core::runUntilComplete(prefs.set(&settings::AppPreferences::keepAwakeDuringTheater, true));
    EXPECT_EQ(calls.back(), true);
    // Forgets the earlier calls, so the check after the block sees only what the destructor
    // passes.
    calls.clear();
  }
  EXPECT_EQ(calls, std::vector<bool>{false});
}

}  // namespace
}  // namespace qzv::shell
