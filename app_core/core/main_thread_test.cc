// Tests of the main-thread rule and its checks, posted work and the ignored-failure note.
#include "core/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/container.h"
#include "core/notifier.h"
#include "core/report.h"
#include "core/task.h"

namespace qzv::core {
namespace {

// Checks the main-thread rule by reaching objects from a worker that onAnotherThread starts and
// joins, so lambdas may capture the test's locals by reference. The later tests swap in a report
// handler that fills a local vector, and take it out again before that vector goes away.
template <class F>
void onAnotherThread(F f) {
  std::thread worker(std::move(f));
  worker.join();
}

TEST(MainThreadTest, TheFirstThreadIsTheMainOne) {
  EXPECT_TRUE(isMainThread());
  // Starts as true, so the false below can only come from the worker.
  bool seen = true;
  onAnotherThread([&] { seen = isMainThread(); });
  EXPECT_FALSE(seen);
}

struct CountingService {
  static std::shared_ptr<CountingService> create(Container&) { return std::make_shared<CountingService>(); }
  int n = 0;
};

// Main-thread-only objects reached from a worker end the process with their name, in the builds
// that check (debug and sanitizer builds).
TEST(MainThreadDeathTest, MainThreadOnlyObjectsAbortWhenAWorkerReachesThem) {
  if (!kThreadChecks) GTEST_SKIP() << "thread checks are off in this build (NDEBUG without a sanitizer)";
  // This style runs the test binary afresh for each death check instead of only forking, which
  // suits statements that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Notifier<int> notifier(1);
  EXPECT_DEATH(onAnotherThread([&] { notifier.set(2); }), "core::Notifier used off the main thread");
  EXPECT_DEATH(onAnotherThread([&] { (void)notifier.state(); }), "core::Notifier used off the main thread");
  EXPECT_DEATH(onAnotherThread([] { Container::global().get<CountingService>().n++; }),
               "core::Container used off the main thread");
  auto task = []() -> Task<void> { co_return; };
  EXPECT_DEATH(onAnotherThread([&] { spawn(task(), "from a worker"); }), "startRoot used off the main thread");
  // The same calls on the main thread are fine.
  notifier.set(3);
  EXPECT_EQ(notifier.state(), 3);
  // The death statements run in child processes, so their calls leave this process's count at 0
  // and the first increment gives 1.
  EXPECT_EQ(++Container::global().get<CountingService>().n, 1);
}

TEST(MainThreadTest, APostedFunctionThatFailsIsReportedUnderWhereItWasPosted) {
  std::vector<std::string> reports;
  setReportHandler([&](ReportLevel, std::string_view, std::string_view message, std::exception_ptr) {
    reports.emplace_back(message);
  });
  // Must stay directly above the post, since the expected message names the line of that call.
  const int line = __LINE__ + 1;
  detail::postToMainLoop([] { throw std::runtime_error("broken"); });
  // Runs the posted function here; its exception ends up as a report instead of reaching the test.
  drainMainLoop();
  setReportHandler(nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "main-loop task failed: app_core/core/main_thread_test.cc:" + std::to_string(line));
}

TEST(IgnoredFailureTest, LeavesANoteWithTheError) {
  std::vector<std::string> reports;
  setReportHandler([&](ReportLevel level, std::string_view channel, std::string_view message, std::exception_ptr e) {
    reports.push_back(std::string(channel) + " " + std::string(message) + (level == ReportLevel::note ? " (note)" : "") +
                      (e ? " with error" : ""));
  });
  try {
    throw std::runtime_error("gone");
  } catch (...) {
    // No exception is passed, so the call has to sit inside the catch block, where the current one
    // can still be picked up.
    ignoreFailure("lifecycle", "window destroy");
  }
  setReportHandler(nullptr);
  EXPECT_EQ(reports, std::vector<std::string>{"lifecycle window destroy failed (ignored) (note) with error"});
}

}  // namespace
}  // namespace qzv::core
