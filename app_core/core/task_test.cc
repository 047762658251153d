// Tests of coroutines on the GLib main loop.
#include "core/task.h"

#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/completer.h"
#include "core/fake_clock.h"
#include "core/gio_async.h"
#include "core/lifetime.h"
#include "core/parallel_for.h"
#include "core/timeout.h"
#include "core/worker.h"

namespace qzv::core {
namespace {

using namespace std::chrono_literals;

// Checks how tasks start, resume, fail, time out and get cancelled, and how worker threads and GIO
// calls fit in. The fixture installs a handler that records failures nobody awaited, so a test can
// tell an error that reached its caller from one that was only reported. Timed tests install a
// fake clock: runUntilComplete jumps to the next timer when nothing else is left to do, and
// clock.advance moves time by hand.
struct Failure {
  std::string name, channel, text;
};

class TaskTest : public testing::Test {
 protected:
  void SetUp() override {
    setTaskFailureHandler([this](const std::string& n, const std::string& c, std::exception_ptr e) {
      failures.push_back({n, c, errorText(e)});
    });
  }
  // The handler captures this fixture, so it must go before the fixture does. With null, failures
  // are printed to standard error again.
  void TearDown() override { setTaskFailureHandler(nullptr); }
  std::vector<Failure> failures;
};

// The body is lazy: "start" is logged when the task is awaited or spawned, not when this is
// called. The log is held by reference and must outlive the task.
Task<int> answerAfter(std::vector<std::string>& log, std::string name, Clock::Duration d, int value) {
  log.push_back(name + " start");
  co_await sleepFor(d);
  log.push_back(name + " end");
  co_return value;
}

TEST_F(TaskTest, SpawnedTasksRunAtOnceAndAwaitedTasksResumeInTimeOrder) {
  auto& clock = installFakeClock();
  std::vector<std::string> log;
  auto outer = [](std::vector<std::string>& log) -> Task<int> {
    log.push_back("outer start");
    const int a = co_await answerAfter(log, "a", 20ms, 1);
    const int b = co_await answerAfter(log, "b", 10ms, 2);
    log.push_back("outer end");
    co_return a + b;
  };
  // Runs up to its sleep inside this call, which puts "bg start" ahead of "after spawn"; its timer
  // is due at 25 ms.
  spawn(answerAfter(log, "bg", 25ms, 0), "bg");
  log.push_back("after spawn");
  EXPECT_EQ(runUntilComplete(outer(log)), 3);
  clock.advance(100ms);
  // In fake time a runs from 0 to 20 ms, and b starts only then and ends at 20 + 10 = 30 ms, so
  // the end of bg at 25 ms falls between the start and the end of b.
  EXPECT_EQ(log, (std::vector<std::string>{"bg start", "after spawn", "outer start", "a start", "a end", "b start",
                                           "bg end", "b end", "outer end"}));
  EXPECT_TRUE(failures.empty());
}

struct CustomError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(TaskTest, ExceptionsCrossAwaitsAndUnawaitedFailuresReachTheHandler) {
  installFakeClock();
  auto failing = []() -> Task<int> {
    co_await sleepFor(5ms);
    throw CustomError("broken");
  };
  // The inner task is a parameter, so this coroutine's frame owns it for as long as the await
  // lasts.
  auto middle = [](Task<int> t) -> Task<int> { co_return co_await std::move(t) + 1; };
  auto catcher = [](Task<int> t) -> Task<std::string> {
    try {
      co_await std::move(t);
    } catch (const CustomError& e) {
      co_return std::string("caught ") + e.what();
    }
    co_return "not thrown";
  };
  // The error is stored in the promise of failing, rethrown by the await in middle, stored again
  // there, and rethrown in catcher, where its type still matches the catch.
  EXPECT_EQ(runUntilComplete(catcher(middle(failing()))), "caught broken");
  EXPECT_THROW(runUntilComplete(middle(failing())), CustomError);

  spawn(failing(), "sync job", "lifecycle");
  // spawn returned at the 5 ms sleep, before the throw. Waiting 10 ms carries fake time past it,
  // so the failure has been reported when the checks run.
  runUntilComplete(sleepFor(10ms));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, "sync job");
  EXPECT_EQ(failures[0].channel, "lifecycle");
  EXPECT_EQ(failures[0].text, "broken");

  // A task started without a name is named after the place that started it.
  const int line = __LINE__ + 1;
  // Must stay on the line directly below the one that sets line, because the default source
  // location is that of this call.
  spawn(failing());
  runUntilComplete(sleepFor(10ms));
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[1].name, "app_core/core/task_test.cc:" + std::to_string(line));
}

TEST_F(TaskTest, WithTimeoutGivesATimeoutForATaskThatNeverCompletes) {
  auto& clock = installFakeClock();
  // Has to live through the wait: a completer dropped without an answer cancels the waiting chain,
  // which would not be a timeout.
  Completer<int> never;
  try {
    runUntilComplete(withTimeout(never.future(), 4s));
    FAIL() << "no timeout";
  } catch (const TimeoutException& e) {
    EXPECT_EQ(e.after(), 4s);
    EXPECT_STREQ(e.what(), "TimeoutException after 0:00:04.000000: Future not completed");
  }
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // In time: the value comes through and the limit's timer is gone.
  std::vector<std::string> log;
  EXPECT_EQ(runUntilComplete(withTimeout(answerAfter(log, "x", 1s, 7), 4s)), 7);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A wait that ends after its clock was replaced (a test's fixture reset before the main loop's
// last turns) leaves the gone clock alone: its timers went with it.
TEST_F(TaskTest, AWaitThatEndsAfterItsClockIsGoneTouchesNoClock) {
  Completer<int> answer;
  std::optional<int> got;
  auto waits = [](Completer<int>& answer, std::optional<int>& got) -> Task<void> {
    got = co_await withTimeout(answer.future(), 4s);
  };
  auto sleeps = []() -> Task<void> { co_await sleepFor(1s); };
  {
    ScopedContainer scope;  // the clock goes with it
    installFakeClock();
    spawn(waits(answer, got), "waits");
    spawn(sleeps(), "sleeps");
  }
  // Completing does not run the waiting coroutine here; it resumes from the main loop, so got is
  // filled by the drain below.
  answer.complete(3);
  drainMainLoop();
  EXPECT_EQ(got, 3);
}

TEST_F(TaskTest, WithTimeoutPassesFailuresAndReportsOnesThatComeTooLate) {
  installFakeClock();
  auto failAfter = [](Clock::Duration d) -> Task<int> {
    co_await sleepFor(d);
    throw CustomError("late");
  };
  // The failure at 1 s beats the 2 s limit and is thrown to the caller, so the handler must see
  // nothing.
  EXPECT_THROW(runUntilComplete(withTimeout(failAfter(1s), 2s)), CustomError);
  EXPECT_TRUE(failures.empty());
  // The limit throws at 2 s but leaves the task running. It fails at 3 s, when nobody awaits it
  // any more; the next sleep lasts until 4 s, so the handler has received the error by then.
  EXPECT_THROW(runUntilComplete(withTimeout(failAfter(3s), 2s)), TimeoutException);
  runUntilComplete(sleepFor(2s));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].text, "late");
}

TEST_F(TaskTest, OnWorkerRunsOffTheMainThreadAndResumesOnIt) {
  const auto mainThread = std::this_thread::get_id();
  auto job = [mainThread]() -> Task<bool> {
    // The id is taken inside the job, on the pool thread. The line after the await takes it again
    // to show that the coroutine continued on the main thread.
    const auto workerThread = co_await onWorker([] { return std::this_thread::get_id(); });
    const bool resumedOnMain = std::this_thread::get_id() == mainThread;
    co_return workerThread != mainThread && resumedOnMain;
  };
  EXPECT_TRUE(runUntilComplete(job()));
  EXPECT_THROW(runUntilComplete(onWorker([]() -> int { throw CustomError("worker"); })), CustomError);
}

TEST_F(TaskTest, BackgroundWorkersRunBelowTheMainLoopAndTheWorkers) {
  // The nice value and the policy of the calling thread alone (Linux keeps both per thread).
  auto niceness = [] {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  };
  auto scheduling = [&] { return std::make_pair(niceness(), sched_getscheduler(0)); };
  const auto main = scheduling();
  ASSERT_EQ(main.second, SCHED_OTHER);
  EXPECT_EQ(runUntilComplete(onWorker(scheduling)), main);
  // A background job and a thread it starts run below, as batch threads; the main thread and the
  // workers keep their priority and policy.
  const auto [background, started] = runUntilComplete(onBackgroundWorker([&] {
    std::pair<int, int> inStarted;
    // Joined inside the job, so inStarted is written before it is returned. The new thread sets
    // nothing itself: it takes over nice value and policy from the thread that creates it.
    std::thread([&] { inStarted = scheduling(); }).join();
    return std::make_pair(scheduling(), inStarted);
  }));
  // A higher nice value means lower priority, and 19 is the highest. From 0 the background must be
  // above 0; if the tests themselves run at 19, the bound becomes 18 and a background value of 19
  // still passes.
  EXPECT_GT(background.first, std::min(main.first, 18));
  EXPECT_EQ(background.second, SCHED_BATCH);
  EXPECT_EQ(started, background);
  EXPECT_EQ(scheduling(), main);
  // Asked again after the background job, to show that its lowered priority did not leak into the
  // ordinary workers.
  EXPECT_EQ(runUntilComplete(onWorker(scheduling)), main);
  EXPECT_THROW(runUntilComplete(onBackgroundWorker([]() -> int { throw CustomError("background"); })), CustomError);
}

TEST_F(TaskTest, ParallelForRunsEveryIndexOnceEvenFromABusyPool) {
  // Every pool thread is taken by a job that itself runs a parallel loop: none may wait on helpers
  // that cannot start.
  const int jobs = workerThreads();
  std::vector<Task<std::vector<int>>> tasks;
  for (int j = 0; j < jobs; ++j) {
    tasks.push_back(onWorker([] {
      std::vector<std::atomic<int>> seen(200);
      std::set<int> slots;
      std::mutex m;
      parallelFor(seen.size(), [&](std::size_t i, int slot) {
        ++seen[i];
        std::lock_guard lock(m);
        slots.insert(slot);
      });
      std::vector<int> out;
      // Atomics cannot be copied or moved, so the counts leave the job as plain integers. A 0
      // would be a skipped index, a 2 one that ran twice.
      for (auto& s : seen) out.push_back(s.load());
      return out;
    }));
  }
  for (auto& t : tasks) EXPECT_EQ(runUntilComplete(std::move(t)), std::vector<int>(200, 1));
  std::atomic<int> ran{0};
  EXPECT_THROW(parallelFor(50,
                           [&](std::size_t i, int) {
                             ++ran;
                             if (i == 3) throw CustomError("item");
                           }),
               CustomError);
  // With a count of zero the body must not be called at all.
  parallelFor(0, [](std::size_t, int) { FAIL(); });
}

TEST_F(TaskTest, KeptThreadsRunEachSlotOnTheSameThreadRoundAfterRound) {
  KeptThreads threads(3);
  ASSERT_EQ(threads.helpers(), 3);
  // Three helpers and the caller make four slots. Slot 0 is the caller's own thread, as checked
  // after the rounds.
  std::vector<std::thread::id> first(4);
  std::mutex m;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread::id> seen(4);
    threads.run([&](int slot) {
      std::lock_guard lock(m);
      seen[slot] = std::this_thread::get_id();
    });
    if (round == 0) first = seen;
    EXPECT_EQ(seen, first);
  }
  EXPECT_EQ(first[0], std::this_thread::get_id());
  // Four different ids in the set prove that no two slots share a thread.
  EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()).size(), 4u);
  // A failure on a kept thread or on the caller's comes back once every slot has run, and the
  // threads serve the next round.
  for (int failing : {0, 2}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(threads.run([&](int slot) {
      ++ran;
      if (slot == failing) throw CustomError("slot");
    }),
                 CustomError);
    EXPECT_EQ(ran.load(), 4);
  }
  std::atomic<int> ran{0};
  threads.run([&](int) { ++ran; });
  EXPECT_EQ(ran.load(), 4);
  // With no helpers the caller runs alone.
  KeptThreads none(0);
  int alone = 0;
  // Adding slot + 1 makes slot 0 count: a total of 1 means that slot 0 ran exactly once and no
  // other slot ran.
  none.run([&](int slot) { alone += slot + 1; });
  EXPECT_EQ(alone, 1);
}

TEST_F(TaskTest, UsableCoresFollowTheThreadsAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usableCores(), CPU_COUNT(&all));
  // A thread held to one core sees one, however many the machine has.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int seen = 0;
  // Affinity belongs to a thread, so a throwaway thread is pinned and the main thread keeps its
  // cores. If pinning fails, seen stays 0 and the check below fails.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) seen = usableCores();
  }).join();
  EXPECT_EQ(seen, 1);
}

TEST_F(TaskTest, NothingResumesIntoAnOwnerThatIsGone) {
  auto& clock = installFakeClock();
  bool resumed = false;
  bool destroyed = false;
  // Lives in the coroutine's frame, so its destructor shows when the frame is destroyed even
  // though the body never gets past its await.
  struct Flag {
    bool* set;
    ~Flag() { *set = true; }
  };
  auto body = [](bool& resumed, bool& destroyed) -> Task<void> {
    Flag f{&destroyed};
    co_await sleepFor(1s);
    resumed = true;
  };
  {
    Lifetime screen;
    screen.spawn(body(resumed, destroyed), "refresh");
    EXPECT_EQ(screen.activeChains(), 1u);
    EXPECT_EQ(clock.pendingTimers(), 1u);
  }
  // No loop turn is needed: the end of screen cancels the chain, and as it is suspended, its frame
  // is destroyed on the spot.
  EXPECT_TRUE(destroyed);  // the frame is gone with its locals ...
  EXPECT_EQ(clock.pendingTimers(), 0u);  // ... and so is its timer
  clock.advance(2s);
  EXPECT_FALSE(resumed);

  // A chain that ends its own owner while it runs stops at its next wait.
  auto selfClosing = [](std::unique_ptr<Lifetime>& owner, int& steps) -> Task<void> {
    ++steps;
    // The chain is running, so cancelling it only sets a flag. steps reaches 2, the sleep
    // suspends, and the frame is destroyed once control is back in the code that started it; the
    // third increment is never reached.
    owner.reset();
    ++steps;  // the code of this step still runs to its end
    co_await sleepFor(1s);
    ++steps;
  };
  int steps = 0;
  auto owner = std::make_unique<Lifetime>();
  owner->spawn(selfClosing(owner, steps));
  clock.advance(2s);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_TRUE(failures.empty());
}

TEST_F(TaskTest, ShieldedWorkFinishesAfterItsOwnerIsGoneAndADroppedCompleterCancelsItsWaiters) {
  auto& clock = installFakeClock();
  bool saved = false;
  auto save = [](bool& saved) -> Task<void> {
    co_await sleepFor(1s);
    saved = true;
  };
  // The await belongs to the screen's chain and ends with it, while the shielded work goes on
  // without that owner and sets saved after 1 s.
  auto screenWork = [](Task<void> work) -> Task<void> { co_await shield(std::move(work), "save"); };
  {
    Lifetime screen;
    screen.spawn(screenWork(save(saved)));
  }
  clock.advance(2s);
  EXPECT_TRUE(saved);

  auto c = std::make_unique<Completer<int>>();
  auto waiting = c->future();
  bool after = false;
  auto waiter = [](Task<int> t, bool& after) -> Task<void> {
    co_await std::move(t);
    after = true;
  };
  spawn(waiter(std::move(waiting), after));
  // Drops the completer unanswered, so the waiter's chain is cancelled, not failed; the code after
  // its await must not run.
  c.reset();
  drainMainLoop();
  EXPECT_FALSE(after);

  Completer<std::string> answer;
  // Both awaits use the same completer: the first waits for the answer, the second finds it
  // already there, and each yields "ab", which makes "abab".
  auto twice = [](Completer<std::string> a) -> Task<std::string> {
    co_return co_await a.future() + co_await a.future();
  };
  auto t = twice(answer);
  // This lambda object is gone after the statement while its coroutine still sleeps. The completer
  // is therefore a parameter, which the frame keeps, and not a capture. Copies share one state, so
  // completing this one answers the others.
  spawn([](Completer<std::string> a) -> Task<void> {
    co_await sleepFor(5ms);
    a.complete("ab");
  }(answer));
  EXPECT_EQ(runUntilComplete(std::move(t)), "abab");
  EXPECT_THROW(answer.complete("again"), StateError);
}

TEST_F(TaskTest, GioCallsAreAwaitable) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("qzv-gio-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "song.pro").string();
  GFile* file = g_file_new_for_path(path.c_str());

  auto roundTrip = [](GFile* file) -> Task<std::string> {
    // GIO reads this buffer after the starting call has returned, without copying it, so it has to
    // outlive that call.
    static const char kText[] = "{title: Amazing Grace}";
    co_await gioCall(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          // sizeof counts the closing zero byte; the - 1 keeps it out of the file.
          g_file_replace_contents_async(file, kText, sizeof kText - 1, nullptr, FALSE, G_FILE_CREATE_NONE, c, cb,
                                        data);
        },
        [](GObject* source, GAsyncResult* result) {
          GError* error = nullptr;
          g_file_replace_contents_finish(G_FILE(source), result, nullptr, &error);
          throwIfError(error);
        });
    co_return co_await gioCall(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { g_file_load_contents_async(file, c, cb, data); },
        [](GObject* source, GAsyncResult* result) {
          GError* error = nullptr;
          char* contents = nullptr;
          gsize length = 0;
          g_file_load_contents_finish(G_FILE(source), result, &contents, &length, nullptr, &error);
          throwIfError(error);
          // Built from the length, so zero bytes in the file would not cut it short. The buffer
          // belongs to the caller and is freed once copied; on an error throwIfError leaves before
          // this line.
          std::string out(contents, length);
          g_free(contents);
          return out;
        });
  };
  EXPECT_EQ(runUntilComplete(roundTrip(file)), "{title: Amazing Grace}");
  std::filesystem::remove_all(dir);

  try {
    // A GFile only names a path, so the same object can be used after the folder is removed. The
    // error is thrown by the first await, and the read is never started.
    runUntilComplete(roundTrip(file));  // the folder is gone: the write fails
    FAIL() << "no error";
  } catch (const GioError& e) {
    EXPECT_EQ(e.domain(), "g-io-error-quark");
    EXPECT_EQ(e.code(), G_IO_ERROR_NOT_FOUND);
  }
  g_object_unref(file);
}

}  // namespace
}  // namespace qzv::core
