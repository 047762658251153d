// Tests of the session-end hook: it waits for the application logic's answer, at most four seconds.
#include "launcher/session_end.h"

#include <gtest/gtest.h>

#include "engine/binary_messenger.h"
#include "tests/engine/engine_fixture.h"

namespace {

using qzv::engine::MethodCall;
using qzv::engine::MethodChannel;
using qzv::engine::MethodResponder;
using qzv::engine::testing::spinFor;
using qzv::engine::testing::ViewWindow;

// Messages logged through GLib without a domain while it lives.
struct LogCapture {
  // Messages in the order they were logged. A test can therefore compare the whole list, or
  // require it to be empty to show that nothing was logged.
  std::vector<std::string> lines;
  GLogFunc previous;
  // GLib keeps the address of this object as the handler's data, so a capture must stay where it
  // was built: copying or moving it would leave messages going to the old place.
  LogCapture() {
    previous = g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
          static_cast<LogCapture*>(self)->lines.emplace_back(message);
        },
        this);
  }
  ~LogCapture() { g_log_set_default_handler(previous, nullptr); }
};

struct SessionEnd : testing::Test {
  ViewWindow w{""};
  int calls = 0;
  // Responders left unanswered on purpose. Holding them here keeps them usable after the hook has
  // returned.
  std::vector<MethodResponder> held;
  std::unique_ptr<MethodChannel> lifecycle;

  // The application's side: answers "sessionEnd" as `answer` says, after `delayMs`.
  void answer(std::function<void(const MethodResponder&)> reply, int delayMs) {
    lifecycle = std::make_unique<MethodChannel>(w.engine().messenger(), qzv::core::kLifecycleChannelName);
    lifecycle->setMethodCallHandler([this, reply, delayMs](const MethodCall& call, MethodResponder r) {
      EXPECT_EQ(call.method, "sessionEnd");
      ++calls;
      // A negative delay means no answer at all, so `reply` may then be an empty function; it is
      // not called on this path.
      if (delayMs < 0) {
        held.push_back(r);
        return;
      }
      // The pair lives on the heap because the handler returns before the timer fires. The
      // callback deletes it and removes its source, so it runs once. Even a delay of 0 answers
      // from the main loop and not from inside the handler.
      auto* pending = new std::pair<MethodResponder, std::function<void(const MethodResponder&)>>(r, reply);
      g_timeout_add(delayMs, [](gpointer p) -> gboolean {
        auto* pr = static_cast<std::pair<MethodResponder, std::function<void(const MethodResponder&)>>*>(p);
        pr->second(pr->first);
        delete pr;
        return G_SOURCE_REMOVE;
      }, pending);
    });
  }

  // Runs the hook and gives how long it took, in milliseconds.
  gint64 runHook() {
    gint64 start = g_get_monotonic_time();
    qzv_run_session_end_hook(nullptr, nullptr, w.view);
    return (g_get_monotonic_time() - start) / 1000;
  }
};

TEST_F(SessionEnd, ReturnsRightAfterTheAnswer) {
  answer([](const MethodResponder& r) { r.success(); }, 300);
  gint64 took = runHook();
  EXPECT_EQ(calls, 1);
  // The lower bound shows that the hook really waited, the upper one that the answer ended the
  // wait well before the four seconds were over.
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 2000);
}

TEST_F(SessionEnd, AnErrorAnswerAlsoEndsTheWaitQuietly) {
  LogCapture log;
  answer([](const MethodResponder& r) { r.error("failed", "save failed"); }, 0);
  EXPECT_LT(runHook(), 2000);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SessionEnd, GivesUpAfterFourSecondsAndIgnoresALateAnswer) {
  answer({}, -1);
  gint64 took = runHook();
  EXPECT_GE(took, 4000);
  EXPECT_LT(took, 6000);
  // An assertion that stops the test, because front() on an empty vector is undefined.
  ASSERT_EQ(held.size(), 1u);
  held.front().success();  // comes too late: nothing waits for it any more
  spinFor(50);
}

TEST_F(SessionEnd, ATransportFailureIsLoggedAndEndsTheWait) {
  LogCapture log;
  w.engine().messenger().close();
  EXPECT_LT(runHook(), 2000);
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "session-end channel call failed: Channel was closed before receiving a response"});
}

TEST(SessionEndWithoutEngine, ReturnsAtOnce) {
  gtk_init(nullptr, nullptr);
  qzv_run_session_end_hook(nullptr, nullptr, nullptr);
  QzvProject* project = qzv_project_new_for_folder(g_get_tmp_dir());
  QzvView* unrealized = qzv_view_new(project);
  // A new widget has a floating reference; sinking it gives the test a reference of its own, which
  // the unref below releases.
  g_object_ref_sink(unrealized);
  gint64 start = g_get_monotonic_time();
  qzv_run_session_end_hook(nullptr, nullptr, unrealized);
  // The monotonic clock counts microseconds, so the limit is 100 ms.
  EXPECT_LT(g_get_monotonic_time() - start, 100000);
  g_object_unref(unrealized);
  g_object_unref(project);
}

}  // namespace
