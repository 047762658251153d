// Tests of where the one window stands and how large it is.
#include "shell/window_geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/temp_home.h"
#include "shell/platform.h"
#include "shell/shell_test_support.h"
#include "shell/shutdown.h"
#include "shell/window_manager.h"

namespace qzv::shell {
namespace {

using engine::Value;
using engine::ValueList;
using engine::ValueMap;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The window-manager and screen plug-ins on the native end of the messenger: a window that
// records what it was asked, on one 1920x1080 display whose top 32 pixels are a panel.
class FakeWindow {
 public:
  // Both channels sit on the native end of the pair, so requests that the application sends on
  // these channel names arrive in the two handlers set below.
  FakeWindow()
      : wm_(messengers_->native(), kWindowManagerChannelName),
        screens_(messengers_->native(), kScreenInfoChannelName) {
    // WindowManager builds its channels from appMessenger() in its constructor, so the pair is
    // attached here, before a test body first needs the window manager.
    engineAccess().attach(messengers_);
    wm_.setMethodCallHandler([this](const engine::MethodCall& c, engine::MethodResponder r) { handle(c, r); });
    // Only getAllDisplays is answered. The one display's usable area starts at y 32 and is 1048
    // high, so it ends at 1080.
    screens_.setMethodCallHandler([](const engine::MethodCall& c, engine::MethodResponder r) {
      if (c.method != "getAllDisplays") return r.notImplemented();
      r.success(ValueList{ValueMap{
          {Value("visiblePosition"), ValueMap{{Value("x"), Value(0.0)}, {Value("y"), Value(32.0)}}},
          {Value("visibleSize"), ValueMap{{Value("width"), Value(1920.0)}, {Value("height"), Value(1048.0)}}}}});
    });
  }
  ~FakeWindow() {
    // The application's side outlives the test (the container goes after it).
    wm_.setMethodCallHandler({});
    screens_.setMethodCallHandler({});
  }
  // Sends an event the way the plug-in does: WindowManager reads "eventName" and dispatches it.
  // The main loop is drained before returning, so work the event queued there has run when the
  // test goes on.
  void emit(const std::string& event) {
    wm_.invokeMethod("onEvent", ValueMap{{Value("eventName"), Value(event)}});
    core::drainMainLoop();
  }

  // Method names in order of arrival; only setSize, setPosition and setPreventClose carry their
  // arguments in the entry. The list grows until a test clears it.
  std::vector<std::string> calls;
  bool maximized = false;
  // A 1200x780 window centred on the 1920x1080 display: (1920 - 1200) / 2 = 360 and (1080 - 780) /
  // 2 = 150.
  double x = 360, y = 150, w = 1200, h = 780;

 private:
  // Applies the request to the fake's state, records it, then replies, so a later isMaximized or
  // getBounds reports what was set.
  void handle(const engine::MethodCall& c, const engine::MethodResponder& r) {
    std::string entry = c.method;
    auto num = [&](const char* k) { return c.arguments.find(k)->asDouble(); };
    if (c.method == "setSize") {
      w = num("width");
      h = num("height");
      entry += " " + std::to_string(int(w)) + "x" + std::to_string(int(h));
    } else if (c.method == "setPosition") {
      x = num("x");
      y = num("y");
      entry += " " + std::to_string(int(x)) + "," + std::to_string(int(y));
    } else if (c.method == "maximize") {
      maximized = true;
    } else if (c.method == "setPreventClose") {
      entry += c.arguments.find("isPreventClose")->get<bool>() ? " true" : " false";
    }
    // Queries are recorded as well as commands. Display requests go through the other channel and
    // so do not appear in the expected lists.
    calls.push_back(entry);
    if (c.method == "isMaximized") return r.success(maximized);
    if (c.method == "isMinimized") return r.success(false);
    if (c.method == "getBounds") {
      return r.success(ValueMap{{Value("x"), Value(x)}, {Value("y"), Value(y)}, {Value("width"), Value(w)},
                                {Value("height"), Value(h)}});
    }
    r.success();
  }
  // Declared before the two channels because members are built in declaration order and both
  // channels take their messenger from this pair.
  std::shared_ptr<engine::MessengerPair> messengers_ = std::make_shared<engine::MessengerPair>();
  engine::MethodChannel wm_;
  engine::MethodChannel screens_;
};

class WindowGeometryTest : public ::testing::Test {
 protected:
  // The fake window is a member, so it is already constructed and attached when this runs.
  void SetUp() override {
    core::installFakeClock();
    core::installTempHome();
    console = testing::captureLogs();
    store = core::runUntilComplete(core::PreferenceStore::obtain());
  }
  void put(const char* key, double v) { core::runUntilComplete(store->setDouble(key, v)); }
  // Returns every call recorded so far, not just those of this restore; a test that restores twice
  // clears the list in between.
  std::vector<std::string> restoreCalls() {
    core::runUntilComplete(WindowGeometryService::restore());
    return window.calls;
  }

  std::shared_ptr<testing::RecordingConsole> console;
  std::shared_ptr<core::PreferenceStore> store;
  FakeWindow window;
};

TEST_F(WindowGeometryTest, FirstStartKeepsTheDefault) {
  EXPECT_THAT(restoreCalls(), IsEmpty());
}

TEST_F(WindowGeometryTest, SavedGeometryIsRestored) {
  put(kWinXKey, 100);
  put(kWinYKey, 120);
  put(kWinWKey, 900);
  put(kWinHKey, 600);
  // ElementsAre also fixes the order: the size is applied before the position.
  EXPECT_THAT(restoreCalls(), ElementsAre("setSize 900x600", "setPosition 100,120"));
}

TEST_F(WindowGeometryTest, MaximisedWinsOverStoredBounds) {
  put(kWinXKey, 100);
  put(kWinYKey, 120);
  core::runUntilComplete(store->setBool(kWinMaximizedKey, true));
  EXPECT_THAT(restoreCalls(), ElementsAre("maximize"));
  // Restoring the maximised state leaves the stored position in place.
  EXPECT_EQ(store->getDouble(kWinXKey), 100);
}

TEST_F(WindowGeometryTest, TooSmallOrIncompleteValuesAreIgnored) {
  // One below the minimum width of 480. The height alone would pass, but the size is applied only
  // as a pair, while the position is judged separately and still goes through.
  put(kWinWKey, 479);
  put(kWinHKey, 600);
  put(kWinXKey, 10);
  put(kWinYKey, 40);
  EXPECT_THAT(restoreCalls(), ElementsAre("setPosition 10,40"));
  window.calls.clear();
  // With y gone the position is incomplete, and the width is still too small, so nothing is left
  // to apply.
  core::runUntilComplete(store->remove(kWinYKey));
  EXPECT_THAT(restoreCalls(), IsEmpty());
}

TEST_F(WindowGeometryTest, APositionOffEveryConnectedDisplayIsNotApplied) {
  put(kWinWKey, 800);
  put(kWinHKey, 600);
  put(kWinXKey, 2400);  // on a second display that is gone now
  put(kWinYKey, 100);
  EXPECT_THAT(restoreCalls(), ElementsAre("setSize 800x600"));
  window.calls.clear();
  // The display ends at 1920, so 1920 - 1900 = 20 pixels show, below the required 64.
  put(kWinXKey, 1900);  // 20 pixels on screen: not enough to reach it
  EXPECT_THAT(restoreCalls(), ElementsAre("setSize 800x600"));
  window.calls.clear();
  // The window spans -700 to 100, which leaves 100 pixels on the display, more than the required
  // 64.
  put(kWinXKey, -700);  // hanging off the left edge, 100 pixels visible
  EXPECT_THAT(restoreCalls(), ElementsAre("setSize 800x600", "setPosition -700,100"));
}

TEST_F(WindowGeometryTest, AStoredValueOfAnotherTypeStopsTheRestore) {
  core::runUntilComplete(store->setString(kWinWKey, "wide"));
  put(kWinHKey, 600);
  // The unreadable width stops the whole restore before any window call, not just the size step.
  EXPECT_THAT(restoreCalls(), IsEmpty());
  ASSERT_EQ(console->lines.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so this checks the line's prefix.
  EXPECT_EQ(console->lines[0].rfind("WindowGeometryService.restore error: ", 0), 0u);
}

TEST_F(WindowGeometryTest, SaveStoresBoundsOnlyWhenNotMaximised) {
  window.x = 50, window.y = 60, window.w = 1000, window.h = 700;
  core::runUntilComplete(WindowGeometryService::save());
  EXPECT_EQ(store->getBool(kWinMaximizedKey), false);
  EXPECT_EQ(store->getDouble(kWinWKey), 1000);
  EXPECT_EQ(store->getDouble(kWinXKey), 50);
  window.maximized = true;
  // Changed together with the flag, so finding 1000 in the store below proves that the bounds were
  // not written while maximised.
  window.w = 1920;
  core::runUntilComplete(WindowGeometryService::save());
  EXPECT_EQ(store->getBool(kWinMaximizedKey), true);
  EXPECT_EQ(store->getDouble(kWinWKey), 1000);
  window.maximized = false;
  window.w = 300;  // below the minimum: only the flag
  core::runUntilComplete(WindowGeometryService::save());
  EXPECT_EQ(store->getDouble(kWinWKey), 1000);
  core::runUntilComplete(WindowGeometryService::clearPersisted());
  for (const char* k : {kWinXKey, kWinYKey, kWinWKey, kWinHKey, kWinMaximizedKey}) EXPECT_FALSE(store->get(k));
}

TEST_F(WindowGeometryTest, ShownWindowRefusesDirectClosingAndHandsCloseToTheQuit) {
  core::runUntilComplete(restoreWindowAndShow());
  // Closing is refused and the listener added before the window is shown. The store is empty here,
  // so no size or position call comes first.
  EXPECT_THAT(window.calls, ElementsAre("setPreventClose true", "addListener", "isMinimized", "show", "focus"));
  EXPECT_TRUE(windowManager().hasListener(&shutdownCoordinator()));
}

}  // namespace
}  // namespace qzv::shell
