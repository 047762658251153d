// The window-manager and screen-information plug-ins on a real window, under a real window
// manager (the test runs through with_window_manager.sh).
#include <gtest/gtest.h>

#include "engine/plugin_registrar.h"
#include "plugins/screen_info/screen_info_plugin.h"
#include "plugins/window_manager/window_manager_plugin.h"
#include "tests/engine/engine_fixture.h"

// Xlib last: its macros (None, Bool, ...) would rename what the headers above declare.
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status

namespace qzv::engine {
namespace {

using testing::spinFor;
using testing::spinUntil;
using testing::ViewWindow;

// The size of the display the test runs on. The centring, full-screen and screen-information
// checks compare against it exactly, so it must agree with the display that the test is started
// under.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// One window with the engine and both plug-ins. `call` and `screen` play the application asking
// the plug-ins; `channel` plays the application being told of events, which gather in `events`.
// The window belongs to a window manager that acts in its own time, so the checks poll and do not
// read a state once.
struct WindowManager : ::testing::Test {
  ViewWindow w{QZV_TEST_APP_LIBRARY};
  std::unique_ptr<MethodChannel> channel;
  std::vector<std::string> events;

  void SetUp() override {
    // The plug-ins are registered on a window that is mapped and has drawn, so that the tests do
    // not race with its first appearance.
    ASSERT_TRUE(spinUntil([&] { return w.firstFrames > 0 && gtk_widget_get_mapped(w.window); }));
    using Register = void (*)(QzvPluginRegistrar*);
    const std::pair<const char*, Register> plugins[] = {
        {"ScreenInfoPlugin", screen_info_plugin_register_with_registrar},
        {"WindowManagerPlugin", window_manager_plugin_register_with_registrar}};
    for (auto [name, registerWith] : plugins) {
      QzvPluginRegistrar* registrar = qzv_plugin_registry_get_registrar_for_plugin(w.view, name);
      registerWith(registrar);
      // Registration is done with the registrar at this point, so the reference obtained for this
      // plug-in is given back in each round.
      g_object_unref(registrar);
    }
    // The application's side of the channel hears the window's events.
    channel = std::make_unique<MethodChannel>(w.engine().messenger(), kWindowManagerChannel);
    // The same channel name carries calls both ways: this handler receives what the plug-in sends.
    // Each call is answered, also those that are not events, so that no sender is left waiting.
    channel->setMethodCallHandler([this](const MethodCall& call, MethodResponder r) {
      if (call.method == "onEvent") events.push_back(call.arguments.find("eventName")->get<std::string>());
      r.success();
    });
  }

  // A failed call throws and so ends the test at that line. A test that expects an error must use
  // w.call directly, as RefusesBadArguments does.
  Value call(const char* method, Value args = {}) { return w.call(kWindowManagerChannel, method, std::move(args)).valueOrThrow(); }
  Value screen(const char* method, Value args = {}) { return w.call(kScreenInfoChannel, method, std::move(args)).valueOrThrow(); }

  // Asks again until all four numbers fit in the same answer, or the wait runs out and gives
  // false. Comparing doubles exactly works because the tests use whole pixels.
  bool boundsAre(double x, double y, double width, double height) {
    return spinUntil([&] {
      Value b = call("getBounds");
      return b.find("x")->asDouble() == x && b.find("y")->asDouble() == y && b.find("width")->asDouble() == width &&
             b.find("height")->asDouble() == height;
    });
  }
  // For checks where the position is not the point, such as after a size change, which may leave
  // the place to the window manager.
  bool sizeIs(double width, double height) {
    return spinUntil([&] {
      Value b = call("getBounds");
      return b.find("width")->asDouble() == width && b.find("height")->asDouble() == height;
    });
  }
  // Looks through everything heard since the start of the test, because `events` is not emptied. A
  // second event of the same name cannot be told from the first, so a test should wait for each
  // name once.
  bool saw(const std::string& event) {
    return spinUntil([&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  static ValueMap size(double width, double height) {
    return ValueMap{{Value("width"), Value(width)}, {Value("height"), Value(height)}};
  }
};

TEST_F(WindowManager, PrepareSizesCentresLimitsAndTitlesTheWindow) {
  call("ensureInitialized");
  call("prepare", ValueMap{{Value("width"), Value(800.0)},
                           {Value("height"), Value(500.0)},
                           {Value("center"), Value(true)},
                           {Value("minWidth"), Value(480.0)},
                           {Value("minHeight"), Value(320.0)},
                           {Value("title"), Value("Tamberlo Korvel 1.0")}});
  // On the 1600 by 1000 screen an 800 by 500 window is centred at x = (1600 - 800) / 2 = 400 and y
  // = (1000 - 500) / 2 = 250.
  EXPECT_TRUE(boundsAre((kScreenWidth - 800) / 2, (kScreenHeight - 500) / 2, 800, 500)) << "bounds";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w.window)), "Tamberlo Korvel 1.0");

  call("setSize", size(300, 200));  // below the minimum
  // Each side is raised to its own minimum: 300 becomes 480 and 200 becomes 320.
  EXPECT_TRUE(sizeIs(480, 320));
}

TEST_F(WindowManager, SetsSizeAndPositionAndReportsTheEvents) {
  call("setSize", size(900, 600));
  EXPECT_TRUE(sizeIs(900, 600));
  call("setPosition", ValueMap{{Value("x"), Value(120.0)}, {Value("y"), Value(80.0)}});
  EXPECT_TRUE(boundsAre(120, 80, 900, 600));
  EXPECT_TRUE(saw("resize"));
  EXPECT_TRUE(saw("move"));
}

TEST_F(WindowManager, MaximisesMinimisesRestoresAndGoesFullScreen) {
  call("maximize");
  // The call returns before the window manager has acted, so the state is polled. Each step waits
  // for its state before the next request, otherwise two requests could overlap.
  EXPECT_TRUE(spinUntil([&] { return call("isMaximized") == Value(true); }));
  EXPECT_TRUE(saw("maximize"));
  call("unmaximize");
  EXPECT_TRUE(spinUntil([&] { return call("isMaximized") == Value(false); }));
  EXPECT_TRUE(saw("unmaximize"));

  call("minimize");
  EXPECT_TRUE(spinUntil([&] { return call("isMinimized") == Value(true); }));
  EXPECT_TRUE(saw("minimize"));
  // Minimising also reaches the engine's lifecycle. This is read once without polling, after the
  // wait for the event above.
  EXPECT_EQ(w.engine().lifecycleState(), LifecycleState::hidden);
  call("restore");
  EXPECT_TRUE(spinUntil([&] { return call("isMinimized") == Value(false); }));
  EXPECT_TRUE(saw("restore"));

  call("setFullScreen", ValueMap{{Value("isFullScreen"), Value(true)}});
  EXPECT_TRUE(spinUntil([&] { return call("isFullScreen") == Value(true); }));
  EXPECT_TRUE(sizeIs(kScreenWidth, kScreenHeight));
  call("setFullScreen", ValueMap{{Value("isFullScreen"), Value(false)}});
  EXPECT_TRUE(spinUntil([&] { return call("isFullScreen") == Value(false); }));
}

// On a display without a window manager the window covers its monitor itself, and gets its place
// back afterwards (the test runs a second time on such a display; under a manager it has nothing
// to show).
TEST_F(WindowManager, WithoutAManagerFullScreenCoversTheMonitorAndGivesThePlaceBack) {
  // Asks whether the running window manager announces support for the full-screen state. If it
  // does, the manager covers the monitor and the path tested here is not taken.
  if (gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"))) {
    GTEST_SKIP() << "a window manager takes full screen here";
  }
  call("setSize", size(900, 600));
  call("setPosition", ValueMap{{Value("x"), Value(120.0)}, {Value("y"), Value(80.0)}});
  // The starting place has to be reached first; otherwise the comparison after leaving full screen
  // would prove nothing about restoring it.
  ASSERT_TRUE(boundsAre(120, 80, 900, 600));
  call("setFullScreen", ValueMap{{Value("isFullScreen"), Value(true)}});
  EXPECT_TRUE(boundsAre(0, 0, kScreenWidth, kScreenHeight));
  EXPECT_EQ(call("isFullScreen"), Value(true));
  EXPECT_TRUE(saw("enter-full-screen"));
  call("setFullScreen", ValueMap{{Value("isFullScreen"), Value(false)}});
  EXPECT_TRUE(boundsAre(120, 80, 900, 600));
  EXPECT_EQ(call("isFullScreen"), Value(false));
  EXPECT_TRUE(saw("leave-full-screen"));
}

TEST_F(WindowManager, WithPreventCloseACloseRequestBecomesAnEvent) {
  call("setPreventClose", ValueMap{{Value("isPreventClose"), Value(true)}});
  // Both steps are needed for the event: the application decides that it handles closing itself,
  // and it says that it listens.
  call("addListener");
  EXPECT_EQ(call("isPreventClose"), Value(true));
  gtk_window_close(GTK_WINDOW(w.window));
  EXPECT_TRUE(saw("close"));
  // The fixture's pointer becomes null when the window is destroyed, which is what the closing
  // tests below wait for. Here it must still be set, and the window still shown.
  EXPECT_NE(w.window, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(w.window));
}

TEST_F(WindowManager, ACloseRequestBeforeTheApplicationDecidesIsHeldForIt) {
  gtk_window_close(GTK_WINDOW(w.window));
  // That something does not happen cannot be polled for, so the main loop runs for a fixed time in
  // which a wrong close would show itself.
  spinFor(100);
  ASSERT_NE(w.window, nullptr);
  call("setPreventClose", ValueMap{{Value("isPreventClose"), Value(true)}});
  spinFor(100);
  // Other events may have arrived by now; it is the close event alone that must still be missing.
  EXPECT_TRUE(events.empty() || std::find(events.begin(), events.end(), "close") == events.end());
  call("addListener");  // now someone listens: the held request arrives
  EXPECT_TRUE(saw("close"));
  EXPECT_NE(w.window, nullptr);
}

TEST_F(WindowManager, ACloseRequestHeldBeforeTheApplicationAllowsClosingCloses) {
  gtk_window_close(GTK_WINDOW(w.window));
  spinFor(100);
  ASSERT_NE(w.window, nullptr);
  call("setPreventClose", ValueMap{{Value("isPreventClose"), Value(false)}});
  // The request made before the decision is not lost: allowing the close carries it out, without a
  // second gtk_window_close.
  EXPECT_TRUE(spinUntil([&] { return w.window == nullptr; }));
}

TEST_F(WindowManager, DestroyEndsTheWindow) {
  call("destroy");
  EXPECT_TRUE(spinUntil([&] { return w.window == nullptr; }));
}

TEST_F(WindowManager, RefusesBadArguments) {
  // The width is text and the height is absent. The call itself still succeeds, since a reply
  // arrives; the refusal is the error code inside that reply.
  MethodResult r = w.call(kWindowManagerChannel, "setSize", ValueMap{{Value("width"), Value("wide")}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.response->errorCode, "argument_error");
}

TEST_F(WindowManager, ScreenInformationDescribesTheMonitorAndPointer) {
  Value primary = screen("getPrimaryDisplay");
  EXPECT_EQ(*primary.find("size"), Value(size(kScreenWidth, kScreenHeight)));
  const Value* visible = primary.find("visibleSize");
  ASSERT_NE(visible, nullptr);
  // The visible part may be smaller than the monitor, for instance where a panel reserves room, so
  // it is checked as a range and not as an exact size.
  EXPECT_LE(visible->find("width")->asDouble(), kScreenWidth);
  EXPECT_GT(visible->find("width")->asDouble(), 0);
  EXPECT_EQ(screen("getAllDisplays").get<ValueList>().size(), 1u);
  // With a single monitor the point (5, 5) lies on the primary one, so both answers must carry the
  // same id.
  EXPECT_EQ(*screen("getDisplayNearestPoint", ValueMap{{Value("x"), Value(5.0)}, {Value("y"), Value(5.0)}}).find("id"),
            *primary.find("id"));
  Value pointer = screen("getCursorScreenPoint");
  EXPECT_GE(pointer.find("x")->asDouble(), 0);
  EXPECT_EQ(screen("getScaleFactor"), Value(1.0));
}

}  // namespace
}  // namespace qzv::engine
