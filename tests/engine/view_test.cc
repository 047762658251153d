// Tests of the engine's view on a display, with a small application logic of their own.
#include <glib/gstdio.h>
#include <gmodule.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/keys.h"
#include "engine/plugin_registrar.h"
#include "engine/project.h"
#include "tests/engine/engine_fixture.h"

namespace qzv::engine {
namespace {

using testing::spinFor;
using testing::spinUntil;
using testing::ViewWindow;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TestApp : ::testing::Test {
  std::string folder;
  std::string output;
  std::string trigger;
  void SetUp() override {
    gchar* made = g_dir_make_tmp("qzv-view-XXXXXX", nullptr);
    folder = made;
    g_free(made);
    output = folder + "/output";
    trigger = folder + "/trigger";
    g_setenv("QZV_TEST_OUTPUT", output.c_str(), TRUE);
  }
  void TearDown() override {
    g_unsetenv("QZV_TEST_OUTPUT");
    g_unsetenv("QZV_TEST_ROOT_TRIGGER");
    g_remove(output.c_str());
    g_remove(trigger.c_str());
    g_rmdir(folder.c_str());
  }
};

TEST_F(TestApp, RunsTheEntryPointWithTheArgumentsAndAnnouncesTheFirstFrameOnce) {
  const char* args[] = {"tamberlokorvel://auth/signup#a=1", "two words", nullptr};
  ViewWindow w(QZV_TEST_APP_LIBRARY, args);
  EXPECT_EQ(w.engine().entrypointArguments(), (std::vector<std::string>{args[0], args[1]}));
  EXPECT_EQ(readFile(output), "");  // the entry point runs from the main loop, after realising

  ASSERT_TRUE(spinUntil([&] { return w.firstFrames > 0; }));
  EXPECT_EQ(readFile(output), "args: tamberlokorvel://auth/signup#a=1|two words\n");
  // GTK draws nothing in a hidden window: the frame came from the laid-out screen.
  EXPECT_FALSE(w.windowVisibleAtFirstFrame);
  GtkWidget* root = gtk_bin_get_child(GTK_BIN(w.view));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(gtk_widget_get_allocated_width(root), 640);
  EXPECT_TRUE(qzv_view_has_application(w.view));

  // Showing the window and replacing the screen announce nothing further.
  spinFor(200);
  w.engine().setRootWidget(gtk_label_new("another"));
  spinFor(100);
  EXPECT_EQ(w.firstFrames, 1);
}

TEST_F(TestApp, TheFirstFrameWaitsForTheApplicationsScreen) {
  g_setenv("QZV_TEST_ROOT_TRIGGER", trigger.c_str(), TRUE);
  ViewWindow w(QZV_TEST_APP_LIBRARY);
  ASSERT_TRUE(spinUntil([&] { return !readFile(output).empty(); }));
  spinFor(300);
  EXPECT_EQ(w.firstFrames, 0);
  EXPECT_FALSE(gtk_widget_get_visible(w.window));

  g_file_set_contents(trigger.c_str(), "", 0, nullptr);
  ASSERT_TRUE(spinUntil([&] { return w.firstFrames > 0; }));
  EXPECT_FALSE(w.windowVisibleAtFirstFrame);
}

// Work that is already waiting on the loop (results from other threads, the tasks that follow the
// first frame) runs once the window has been shown, not before.
TEST_F(TestApp, TheFirstFrameComesAheadOfWorkQueuedWhenTheScreenIsLaidOut) {
  struct Order {
    ViewWindow* window = nullptr;
    std::vector<std::string> seen;
    bool queued = false;
  } order;
  ViewWindow w(QZV_TEST_APP_LIBRARY);
  order.window = &w;
  g_signal_connect_swapped(w.view, "first-frame", G_CALLBACK(+[](Order* o) { o->seen.push_back("first frame"); }),
                           &order);
  g_signal_connect_after(w.view, "size-allocate", G_CALLBACK(+[](GtkWidget* view, GdkRectangle*, Order* o) {
                           if (o->queued || gtk_bin_get_child(GTK_BIN(view)) == nullptr) return;
                           o->queued = true;
                           g_idle_add_full(
                               G_PRIORITY_DEFAULT,
                               +[](gpointer data) -> gboolean {
                                 static_cast<Order*>(data)->seen.push_back("queued work");
                                 return G_SOURCE_REMOVE;
                               },
                               o, nullptr);
                         }),
                   &order);
  ASSERT_TRUE(spinUntil([&] { return order.seen.size() >= 2; }));
  EXPECT_EQ(order.seen, (std::vector<std::string>{"first frame", "queued work"}));
}

// The launcher waits there for its OpenGL probe, and may replace the process: the application
// logic must not have run yet.
TEST_F(TestApp, TheProjectsBeforeStartFunctionRunsOnceJustBeforeTheEntryPoint) {
  ViewWindow w(QZV_TEST_APP_LIBRARY, nullptr, [] {
    std::ofstream(g_getenv("QZV_TEST_OUTPUT"), std::ios::app) << "before start\n";
  });
  ASSERT_TRUE(spinUntil([&] { return w.firstFrames > 0; }));
  EXPECT_EQ(readFile(output), "before start\nargs:\n");
}

// The launcher begins loading the logic while GTK and the window are still being set up; the
// start then runs that library. Its initialiser runs on the loading thread and opens a module
// while the main thread opens one too: each waits its turn (the two locks taken in one order).
TEST_F(TestApp, TheStartRunsTheLibraryLoadedAheadOnAThreadOfItsOwn) {
  // A copy of its own, so that the load is this test's even after another test loaded the library.
  const std::string library = folder + "/libahead.so";
  {
    std::ifstream from(QZV_TEST_APP_LIBRARY, std::ios::binary);
    std::ofstream(library, std::ios::binary) << from.rdbuf();
  }
  g_setenv("QZV_TEST_RECORD_LOAD", "1", TRUE);
  QzvProject* project = qzv_project_new_for_folder(folder.c_str());
  qzv_project_set_app_library_path(project, library.c_str());
  qzv_project_begin_loading_app_library(project);
  qzv_project_begin_loading_app_library(project);  // a second call begins nothing more
  g_object_unref(project);
  ASSERT_TRUE(spinUntil([&] { return !readFile(output).empty(); }));
  // While the initialiser runs: a module of the main thread's own (the theme's, the image loaders').
  GModule* module = g_module_open("libm.so.6", G_MODULE_BIND_LOCAL);
  ASSERT_NE(module, nullptr);
  g_module_close(module);
  EXPECT_EQ(readFile(output), "initialising\ninitialised on another thread\n");

  ViewWindow w(library);
  ASSERT_TRUE(spinUntil([&] { return w.firstFrames > 0; }));
  g_unsetenv("QZV_TEST_RECORD_LOAD");
  EXPECT_EQ(readFile(output), "initialising\ninitialised on another thread\nargs:\n");
  EXPECT_TRUE(qzv_view_has_application(w.view));
  g_remove(library.c_str());
}

// A library that cannot be loaded ahead is reported by the start as before: the window shows.
TEST(View, ShowsTheWindowWhenTheLibraryLoadedAheadCannotBeLoaded) {
  QzvProject* project = qzv_project_new_for_folder(g_get_tmp_dir());
  qzv_project_set_app_library_path(project, "/nonexistent/ahead/libapp_core.so");
  qzv_project_begin_loading_app_library(project);
  g_object_unref(project);
  ViewWindow w("/nonexistent/ahead/libapp_core.so");
  ASSERT_TRUE(spinUntil([&] { return w.firstFrames > 0; }));
  EXPECT_FALSE(qzv_view_has_application(w.view));
}

TEST(View, ShowsTheWindowEvenWhenTheApplicationCannotBeLoaded) {
  static int beforeStart = 0;
  ViewWindow w("/nonexistent/libapp_core.so", nullptr, [] { ++beforeStart; });
  ASSERT_TRUE(spinUntil([&] { return w.firstFrames > 0; }));
  EXPECT_FALSE(qzv_view_has_application(w.view));
  EXPECT_EQ(beforeStart, 1);  // the window shows only after the function has run, here too
}

TEST(View, GivesRegistrarsInOrderWithTheMessengerAndTheView) {
  ViewWindow w("");
  for (const char* name : {"First", "Second"}) {
    QzvPluginRegistrar* registrar = qzv_plugin_registry_get_registrar_for_plugin(w.view, name);
    EXPECT_EQ(qzv_plugin_registrar_get_view(registrar), w.view);
    EXPECT_EQ(qzv_plugin_registrar_get_messenger(registrar), qzv_view_get_messenger(w.view));
    EXPECT_NE(qzv_plugin_registrar_get_messenger(registrar), &w.engine().messenger());
    g_object_unref(registrar);
  }
  const gchar* const* names = qzv_plugin_registry_get_plugin_names(w.view);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "First");
  EXPECT_STREQ(names[1], "Second");
  EXPECT_EQ(names[2], nullptr);
}

void sendKey(GtkWidget* window, GdkEventType type, guint16 keycode, guint keyval, guint state) {
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.hardware_keycode = keycode;
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(window, event);
  gdk_event_free(event);
}

TEST(Keyboard, AnswersTheKeysThatAreDown) {
  ViewWindow w("");
  gtk_widget_show(w.window);  // GTK hands key presses only to a window on screen
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(w.window); }));
  auto keys = [&] { return w.call(kKeyboardChannelName, kGetKeyboardStateMethod).valueOrThrow(); };
  EXPECT_EQ(keys(), Value(ValueMap{}));

  sendKey(w.window, GDK_KEY_PRESS, 37, GDK_KEY_Control_L, 0);
  sendKey(w.window, GDK_KEY_PRESS, 38, GDK_KEY_A, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  ValueMap both;
  both.append(Value(std::int64_t{0x70004}), Value(std::int64_t{'a'}));
  both.append(Value(std::int64_t{458976}), Value(kKeyvalLogicalKeyPlane + GDK_KEY_Control_L));
  EXPECT_EQ(keys(), Value(both));

  // Control was let go where the window did not see it: the next event's state tells.
  sendKey(w.window, GDK_KEY_RELEASE, 38, GDK_KEY_a, 0);
  EXPECT_EQ(keys(), Value(ValueMap{}));

  sendKey(w.window, GDK_KEY_PRESS, 50, GDK_KEY_Shift_L, 0);
  GdkEvent* focusOut = gdk_event_new(GDK_FOCUS_CHANGE);
  focusOut->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w.window)));
  focusOut->focus_change.in = FALSE;
  gtk_widget_event(w.window, focusOut);
  gdk_event_free(focusOut);
  EXPECT_EQ(keys(), Value(ValueMap{}));
  EXPECT_EQ(w.call(kKeyboardChannelName, "other").response->kind, MethodResponse::Kind::notImplemented);
}

TEST(Frames, ReportTimingsAndRunPostFrameCallbacksOnceAfterAFrame) {
  ViewWindow w("");
  w.engine().setRootWidget(gtk_label_new("frames"));
  ASSERT_TRUE(spinUntil([&] { return w.firstFrames > 0; }));
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(w.window); }));

  std::vector<FrameTiming> timings;
  w.engine().addFrameTimingsListener(
      [&](const std::vector<FrameTiming>& batch) { timings.insert(timings.end(), batch.begin(), batch.end()); });
  int ran = 0;
  w.engine().addPostFrameCallback([&] { ++ran; });
  w.engine().scheduleFrame();
  EXPECT_TRUE(w.engine().isProducingFrames());
  ASSERT_TRUE(spinUntil([&] { return ran > 0 && !timings.empty(); }));
  const FrameTiming& t = timings.front();
  EXPECT_GT(t.vsyncStart, 0);
  EXPECT_LE(t.buildStart, t.buildFinish);
  EXPECT_LE(t.buildFinish, t.rasterStart);
  EXPECT_LE(t.rasterStart, t.rasterFinish);

  w.engine().scheduleFrame();
  spinFor(200);
  EXPECT_EQ(ran, 1);
}

TEST(Lifecycle, FollowsTheWindowUntilItIsDestroyed) {
  ViewWindow w("");
  EXPECT_EQ(w.engine().lifecycleState(), LifecycleState::hidden);
  std::vector<LifecycleState> seen;
  w.engine().addLifecycleListener([&](LifecycleState s) { seen.push_back(s); });
  gtk_widget_show(w.window);
  ASSERT_TRUE(spinUntil([&] { return w.engine().lifecycleState() != LifecycleState::hidden; }));
  LifecycleState shown = w.engine().lifecycleState();
  EXPECT_TRUE(shown == LifecycleState::inactive || shown == LifecycleState::resumed) << lifecycleStateName(shown);
  gtk_widget_hide(w.window);
  EXPECT_EQ(w.engine().lifecycleState(), LifecycleState::hidden);
  gtk_widget_destroy(w.window);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), LifecycleState::detached);
}

TEST(Exit, ARequiredExitDestroysTheWindow) {
  ViewWindow w("");
  EXPECT_EQ(w.engine().exitApplication(AppExitType::required, 0), AppExitResponse::exit);
  EXPECT_NE(w.window, nullptr);  // after the caller has its answer
  ASSERT_TRUE(spinUntil([&] { return w.window == nullptr; }));
}

TEST(Exit, ACancelableExitAsksTheApplication) {
  ViewWindow w("");
  w.engine().setExitRequestHandler([] { return AppExitResponse::cancel; });
  EXPECT_EQ(w.engine().exitApplication(AppExitType::cancelable, 0), AppExitResponse::cancel);
  spinFor(50);
  EXPECT_NE(w.window, nullptr);
}

}  // namespace
}  // namespace qzv::engine
