// Tests of the orderly quit.
#include "shell/shutdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/lifecycle_steps.h"
#include "audio/linked_audio_player.h"
#include "core/completer.h"
#include "core/fake_clock.h"
#include "cloud/engine/receive_only.h"
#include "core/report.h"
#include "diagnostics/hooks.h"
#include "lan_sync/lifecycle_steps.h"
#include "lan_sync/registry.h"
#include "shell/exit.h"
#include "shell/guarded_zone.h"
#include "shell/lifecycle.h"
#include "shell/platform.h"
#include "shell/shell_test_support.h"
#include "shell/shutdown_steps.h"
#include "shell/window_manager.h"

namespace qzv::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testing::logLinesWith;

// The "at" values of the "shutdown step" lines, with their data.
std::vector<std::string> steps() {
  // The " | " right after "step" in the search text keeps out lines such as "shutdown step timed
  // out". Cutting through the first "| " drops the prefix and leaves the data, for example "{at:
  // save, deadline_ms: 1300}".
  std::vector<std::string> out;
  for (auto& line : logLinesWith("[lifecycle] shutdown step | ")) out.push_back(line.substr(line.find("| ") + 2));
  return out;
}

// Fixture that replaces the quit's outer effects with recorders writing to `events`, while the log
// lines read by steps() show which steps ran. Time comes from the fake clock, so a save of one
// hour costs the test nothing and elapsed times can be compared exactly.
class ShutdownTest : public ::testing::Test {
 public:
  // Public because the CloseHang lambdas call it from outside the fixture; the other members stay
  // protected.
  ShutdownCoordinator& coordinator() { return shutdownCoordinator(); }

 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    console = testing::captureLogs();
    installTaskGuard();
    diagnostics::installDiagnosticsHooks();
    // The quit's steps as the application registers them.
    auto& steps = core::Container::global().get<core::ShutdownSteps>();
    registerShutdownSteps(steps);
    audio::registerLifecycleSteps(steps);
    lan_sync::registerLifecycleSteps(steps);
    // These replacements put the session calls and the database close into one list, so a test can
    // check their order against each other. A test may replace one of them again after SetUp.
    auto& services = quitSessionServices();
    services.markQuitInProgressSync = [this] { events.push_back("quitting companion"); };
    services.clearSessionMarker = [this]() -> core::Task<void> {
      events.push_back("clear marker");
      co_return;
    };
    services.rearmSessionMarker = [this]() -> core::Task<void> {
      events.push_back("rearm marker");
      co_return;
    };
    // Leaves no event, so the flush of the session log does not appear in the expected lists.
    services.flushSessionLog = []() -> core::Task<void> { co_return; };
    coordinator().closeDatabase = [this]() -> std::optional<std::function<core::Task<void>()>> {
      return [this]() -> core::Task<void> {
        // Recorded before the wait: "db close" in `events` means that the close began, not that it
        // ended.
        events.push_back("db close");
        co_await core::sleepFor(closeTakes);
      };
    };
  }
  void TearDown() override {
    // The handler captures `this`, so it is taken off while the fixture still exists. Tests that
    // did not call answerWindowDestroy() have no channel here.
    if (windowPlugin) windowPlugin->setMethodCallHandler({});
    core::setTaskFailureHandler(nullptr);
    core::setReportHandler(nullptr);
  }

  // A song screen whose save takes `saveTakes` and records its options.
  void openSongScreen() {
    // The inner function reads `saveTakes` and `saveOutcome` through `this` when the save runs, so
    // a test may change both after calling openSongScreen().
    coordinator().saveCurrentSong = [this]() -> std::optional<library::SaveOperation> {
      return [this](library::SaveOptions o) -> core::Task<library::SaveOutcome> {
        // Recorded before the wait, so a save that hangs or overruns its deadline is still in the
        // list.
        events.push_back(std::string("save trim=") + (o.trim ? "1" : "0") +
                         " policy=" + std::to_string(int(o.policy)));
        co_await core::sleepFor(saveTakes);
        co_return saveOutcome;
      };
    };
  }

  // The window-manager plug-in on the native end, as far as the close path uses it: counts the
  // window's destruction and answers it.
  void answerWindowDestroy() {
    // The application gets the pair through attach() and the test keeps the native end. The
    // channel lives in the fixture because the handler has to answer after this method has
    // returned.
    auto messengers = std::make_shared<engine::MessengerPair>();
    engineAccess().attach(messengers);
    windowPlugin.emplace(messengers->native(), kWindowManagerChannelName);
    windowPlugin->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder r) {
      if (call.method == "destroy") ++destroyed;
      r.success();
    });
  }

  core::FakeClock* clock = nullptr;
  std::shared_ptr<testing::RecordingConsole> console;
  std::optional<engine::MethodChannel> windowPlugin;
  int destroyed = 0;
  std::vector<std::string> events;
  core::Clock::Duration closeTakes = 10ms;
  core::Clock::Duration saveTakes = 10ms;
  library::SaveOutcome saveOutcome = library::SaveOutcome::saved();
};

// The step deadlines checked here fit one rule: time left less 700 ms, at least 50 ms, but not
// more than time left less 500 ms and not below zero. So 2000 ms left gives 1300, 800 gives 100,
// 550 gives 50 and 450 gives 0.
TEST_F(ShutdownTest, BudgetArithmetic) {
  // Without a budget the steps get no deadline of their own and there is no wait for late ones,
  // but the database close is still bounded, at 10 s.
  ShutdownBudget none(std::nullopt);
  EXPECT_EQ(none.stepDeadline(), std::nullopt);
  EXPECT_EQ(none.lateStepsWait(), 0us);
  EXPECT_EQ(none.databaseCloseDeadline(), 10s);

  ShutdownBudget two(2s);
  EXPECT_EQ(two.stepDeadline(), 1300ms);
  EXPECT_EQ(two.lateStepsWait(), 1500ms);
  EXPECT_EQ(two.databaseCloseDeadline(), 1200ms);
  clock->advance(1200ms);  // 800 ms left: 300 or (100, but at least 50)
  EXPECT_EQ(two.stepDeadline(), 100ms);
  clock->advance(250ms);  // 550 ms left: 50 or at least 50
  EXPECT_EQ(two.stepDeadline(), 50ms);
  EXPECT_EQ(two.databaseCloseDeadline(), 150ms);
  clock->advance(100ms);  // 450 ms left
  EXPECT_EQ(two.stepDeadline(), 0us);
  EXPECT_EQ(two.lateStepsWait(), 0us);
  EXPECT_EQ(two.databaseCloseDeadline(), 100ms);
  // Suspending brings back the answers of a quit without budget, although 1550 ms of the 2 s are
  // already used. A question to the user relies on this.
  two.suspend();
  EXPECT_EQ(two.stepDeadline(), std::nullopt);
  EXPECT_EQ(two.databaseCloseDeadline(), 10s);
}

TEST_F(ShutdownTest, QuitWithoutBudgetRunsEveryStepInOrder) {
  openSongScreen();
  bool playerGone = false;
  // The player's stop is awaited by the quit; the flag shows that it really ran, which the "media"
  // log line alone would not prove.
  audio::currentLinkedAudioPlayer().set([&]() -> core::Task<void> {
    playerGone = true;
    co_return;
  });
  EXPECT_TRUE(core::runUntilComplete(orderlyQuit(coordinator())));
  EXPECT_THAT(steps(), ElementsAre("{at: notice}", "{at: save}", "{at: media}", "{at: lan_sync}", "{at: db_close}",
                                   "{at: done}"));
  // The marker is cleared after the database close, so a quit that breaks off before that point
  // does not count as a clean end.
  EXPECT_THAT(events, ElementsAre("quitting companion", "save trim=1 policy=2", "db close", "clear marker"));
  EXPECT_TRUE(isAppQuitting());
  EXPECT_TRUE(playerGone);
  EXPECT_TRUE(lastQuitMetDeadlines());
  // A quit that went through stays done.
  EXPECT_TRUE(core::runUntilComplete(orderlyQuit(coordinator())));
  EXPECT_THAT(steps(), SizeIs(6));
}

// No song screen is open and no step before the close sleeps, so the fake clock stands still and
// the four steps see the full 2000 ms: 1300 for a step, 1200 for the database close.
TEST_F(ShutdownTest, PreTerminateRunsWithDeadlinesAndAnswersTrue) {
  LifecycleChannel channel(appMessenger());
  auto reply = core::runUntilComplete(channel.handleLifecycleCall({"preTerminate", {}}));
  EXPECT_EQ(reply, engine::Value(true));
  EXPECT_THAT(steps(), ElementsAre("{at: notice, deadline_ms: 1300}", "{at: save, deadline_ms: 1300}",
                                   "{at: media, deadline_ms: 1300}", "{at: lan_sync, deadline_ms: 1300}",
                                   "{at: db_close, deadline_ms: 1200}", "{at: done}"));
  EXPECT_TRUE(lastQuitMetDeadlines());
}

// The save needs 1500 ms but its deadline is 1300. The quit moves on at 1300 with 700 ms left,
// where the next step gets the minimum of 50 ms. The wait for late steps may then last 700 - 500 =
// 200 ms, and the save ends inside it, at 1500.
TEST_F(ShutdownTest, AnOverrunningStepGoesOnInTheBackground) {
  openSongScreen();
  saveTakes = 1500ms;
  LifecycleChannel channel(appMessenger());
  auto reply = core::runUntilComplete(channel.handleLifecycleCall({"preTerminate", {}}));
  EXPECT_EQ(reply, engine::Value(true));
  auto timedOut = logLinesWith("shutdown step timed out");
  ASSERT_THAT(timedOut, SizeIs(1));
  EXPECT_THAT(timedOut[0], HasSubstr("{at: save, deadline_ms: 1300, waited_ms: 1300, quit_ms: 1300, native_budget_ms: 2000}"));
  // A step that times out is filed as an incident, even though the quit as a whole still answers
  // true.
  EXPECT_EQ(diagnostics::currentIncidentCategory(), "shutdown");
  // The later steps get what is left; the save ends during the wait for late steps.
  EXPECT_THAT(steps()[2], "{at: media, deadline_ms: 50}");
  auto late = logLinesWith("shutdown steps after their deadline");
  ASSERT_THAT(late, SizeIs(1));
  EXPECT_THAT(late[0], HasSubstr("{finished: [save], running: [], quit_ms: 1500}"));
  EXPECT_TRUE(lastQuitMetDeadlines());  // the save ended before the database close, which took 10 ms of its 100
}

TEST_F(ShutdownTest, ConcurrentQuitsShareOneGuardAndOneRun) {
  int guards = 0;
  // Holds the guard open until the test answers, so the first quit cannot get past its question by
  // itself.
  core::Completer<bool> answer;
  coordinator().unsavedChangesGuard = [&]() -> std::optional<UnsavedChangesGuard> {
    return [&](PromptAction) -> core::Task<bool> {
      ++guards;
      co_return co_await answer.future();
    };
  };
  auto both = [&]() -> core::Task<std::pair<bool, bool>> {
    core::Completer<bool> first;
    // The coroutine takes its data as parameters, which are copied into its frame; captures would
    // stay in the lambda object. The copied completer shares its state with `first`, which is
    // awaited below.
    auto a = [](core::Completer<bool> out, ShutdownCoordinator* c) -> core::Task<void> {
      out.complete(co_await orderlyQuit(*c));
    };
    // Spawned rather than awaited, so that the second quit is requested before this function has
    // waited for the first.
    core::spawn(a(first, &coordinator()));
    answer.complete(true);
    bool second = co_await orderlyQuit(coordinator());
    co_return std::pair{co_await first.future(), second};
  };
  auto [a, b] = core::runUntilComplete(both());
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  // Both callers got true from one guard run, and the single "notice" line shows that the steps
  // were not started twice either.
  EXPECT_EQ(guards, 1);
  EXPECT_THAT(logLinesWith("{at: notice}"), SizeIs(1));
}

TEST_F(ShutdownTest, CancelledPromptLeavesTheQuitIdleAndRearmsTheMarker) {
  int prompts = 0;
  bool answer = false;
  coordinator().unsavedChangesGuard = [&]() -> std::optional<UnsavedChangesGuard> {
    return [&](PromptAction prompt) -> core::Task<bool> {
      // Reports that a question is about to be shown, and has to come before the wait: from here
      // on neither the guard's limit nor the budget runs.
      prompt();
      ++prompts;
      // The user thinks, longer than the guard may work before a question: no limit runs meanwhile.
      co_await core::sleepFor(kGuardLimit + 5s);
      co_return answer;
    };
  };
  LifecycleChannel channel(appMessenger());
  // The refusal reaches the native end as false. No step ran and the quitting flag was not set, so
  // the marker is the one thing to put back.
  EXPECT_EQ(core::runUntilComplete(channel.handleLifecycleCall({"preTerminate", {}})), engine::Value(false));
  EXPECT_THAT(steps(), IsEmpty());
  EXPECT_FALSE(isAppQuitting());
  EXPECT_THAT(events, ElementsAre("rearm marker"));
  // The notice to the native end fails in this test. That is logged as a failed background task
  // and changes nothing in the quit's answer.
  EXPECT_THAT(logLinesWith("background task failed: notify native: user prompt active"), SizeIs(1));

  // A second one runs a new quit; the prompt suspended the deadlines.
  answer = true;
  // This is again a preTerminate with its 2000 ms budget and the prompt stays open for more than 5
  // s, yet the steps below carry no deadline_ms.
  EXPECT_EQ(core::runUntilComplete(channel.handleLifecycleCall({"preTerminate", {}})), engine::Value(true));
  EXPECT_EQ(prompts, 2);
  EXPECT_THAT(steps(), ElementsAre("{at: notice}", "{at: save}", "{at: media}", "{at: lan_sync}", "{at: db_close}",
                                   "{at: done}"));
}

TEST_F(ShutdownTest, UnsavedChangesGuardAnswers) {
  struct Case {
    settings::AutosaveMode mode;
    std::vector<std::string> dirty;
    std::optional<UnsavedChangesChoice> choice;
    bool expected;
    std::vector<std::string> expectedEvents;
  };
  using settings::AutosaveMode;
  // With autosave off, dirty songs lead to a question, and a dismissed prompt (no choice) counts
  // as cancel. "Don't save" discards the drafts and lets the quit go on. With debounced autosave
  // the guard saves without asking. With nothing dirty it passes at once.
  const std::vector<Case> cases = {
      {AutosaveMode::off, {}, std::nullopt, true, {}},
      {AutosaveMode::off, {"s1", "s2"}, UnsavedChangesChoice::dontSave, true, {"prompted", "prompt: First,", "discard"}},
      {AutosaveMode::off, {"s1"}, UnsavedChangesChoice::cancel, false, {"prompted", "prompt: First"}},
      {AutosaveMode::off, {"s1"}, std::nullopt, false, {"prompted", "prompt: First"}},
      {AutosaveMode::off, {"s1"}, UnsavedChangesChoice::save, true, {"prompted", "prompt: First", "save for quit"}},
      {AutosaveMode::debounced, {"s1"}, std::nullopt, true, {"save for quit"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    UnsavedChangesGuardContext context;
    context.mounted = [] { return true; };
    context.autosaveMode = [&] { return c.mode; };
    context.dirtySongIds = [&] { return c.dirty; };
    // The second song has an empty title, which the guard hands on as it is: the joined text for
    // s1 and s2 is "First,".
    context.titleOf = [](const std::string& id) { return id == "s1" ? std::string("First") : std::string(); };
    context.showPrompt = [&](std::vector<std::string> titles) -> core::Task<std::optional<UnsavedChangesChoice>> {
      std::string text = "prompt: ";
      for (size_t i = 0; i < titles.size(); ++i) text += (i ? "," : "") + titles[i];
      seen.push_back(text);
      co_return c.choice;
    };
    context.discardAllDrafts = [&] { seen.push_back("discard"); };
    context.saveForQuit = [&](PromptAction) -> core::Task<bool> {
      seen.push_back("save for quit");
      co_return true;
    };
    // The second argument is the prompt notice. Its "prompted" has to come before the prompt text,
    // because the caller lifts its time limit on that signal.
    bool result = core::runUntilComplete(runUnsavedChangesGuard(context, [&] { seen.push_back("prompted"); }));
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(seen, c.expectedEvents);
  }
}

TEST_F(ShutdownTest, SessionEndSavesWhatMustNotBeLostFirstAndAnswersAfterTheSave) {
  openSongScreen();
  // A failing save must not stop the session end: the error is logged and the server stop, the
  // database close and the marker still follow.
  saveOutcome = library::SaveOutcome::failed(std::make_exception_ptr(std::runtime_error("disk full")));
  coordinator().flushEditorDrafts = [this]() -> std::optional<std::function<core::Task<void>()>> {
    return [this]() -> core::Task<void> {
      events.push_back("drafts flushed");
      co_return;
    };
  };
  // A local struct cannot capture the fixture, so it gets a pointer to the event list. Its stop
  // shows where the registered quit steps run between the save and the database close.
  struct Server : lan_sync::RunningServer {
    std::vector<std::string>* events;
    core::Task<void> stop() override {
      events->push_back("lan server stopped");
      co_return;
    }
  };
  auto server = std::make_shared<Server>();
  server->events = &events;
  lan_sync::lanSyncRegistries().servers.add(server);

  LifecycleChannel channel(appMessenger());
  // The reply is an empty value, not the true or false of preTerminate, since a session end asks
  // no question.
  EXPECT_EQ(core::runUntilComplete(channel.handleLifecycleCall({"sessionEnd", {}})), engine::Value());
  EXPECT_THAT(events, ElementsAre("quitting companion", "drafts flushed", "save trim=1 policy=2", "lan server stopped",
                                  "db close", "clear marker"));
  EXPECT_THAT(logLinesWith("session-end boundary save failed | error: disk full"), SizeIs(1));
  // The session end does its work without writing "shutdown step" lines, so `events` is what
  // proves the order here.
  EXPECT_THAT(steps(), IsEmpty());
  EXPECT_TRUE(isAppQuitting());

  // The log-out was cancelled: the program goes on, the marker armed again.
  clock->advance(kSessionEndStandby);
  core::drainMainLoop();
  EXPECT_FALSE(isAppQuitting());
  EXPECT_EQ(events.back(), "rearm marker");
}

TEST_F(ShutdownTest, SessionEndWithNothingOpenStillClosesTheDatabase) {
  LifecycleChannel channel(appMessenger());
  core::runUntilComplete(channel.handleLifecycleCall({"sessionEnd", {}}));
  EXPECT_THAT(events, ElementsAre("quitting companion", "db close", "clear marker"));
}

// The open song's draft has two routes. With a song screen it goes through that screen's save,
// first, and is skipped among the drafts. Without one it is flushed like the others, in the order
// of the dirty list.
TEST_F(ShutdownTest, DraftFlushSavesTheOpenSongThenWritesTheOtherDrafts) {
  bool mounted = true;
  EditorDraftFlushContext context;
  context.mounted = [&] { return mounted; };
  context.dirtySongIds = [] { return std::vector<std::string>{"a", "open", "b"}; };
  context.openSongId = [] { return std::optional<std::string>("open"); };
  context.flushDraft = [this](std::string id) -> core::Task<void> {
    events.push_back("draft " + id);
    co_return;
  };
  core::runUntilComplete(flushEditorDrafts(context, coordinator()));
  EXPECT_THAT(events, ElementsAre("draft a", "draft open", "draft b"));  // no song screen: every draft

  events.clear();
  openSongScreen();
  core::runUntilComplete(flushEditorDrafts(context, coordinator()));
  EXPECT_THAT(events, ElementsAre("save trim=1 policy=2", "draft a", "draft b"));

  events.clear();
  // The song screen's save is still available here, but an unmounted root screen stops the flush
  // before even that.
  mounted = false;
  core::runUntilComplete(flushEditorDrafts(context, coordinator()));
  EXPECT_THAT(events, IsEmpty());
}

TEST_F(ShutdownTest, AHangingLanSyncServerIsGivenUpAfterOneSecond) {
  struct Hanging : lan_sync::RunningServer {
    // Far longer than the bound, so the test can end in time only if the wait is given up.
    core::Task<void> stop() override { co_await core::sleepFor(1h); }
  };
  lan_sync::lanSyncRegistries().servers.add(std::make_shared<Hanging>());
  bool discoveryStopped = false;
  struct Discovery : lan_sync::RunningDiscovery {
    bool* stopped;
    void stop() override { *stopped = true; }
  };
  auto d = std::make_shared<Discovery>();
  d->stopped = &discoveryStopped;
  lan_sync::lanSyncRegistries().liveLanSyncServices.add(d);
  auto started = clock->now();
  core::runUntilComplete(lan_sync::stopForQuit());
  // Exact equality works because the fake clock moves with the timers that runUntilComplete waits
  // for. The discovery is stopped although the server did not answer.
  EXPECT_EQ(clock->now() - started, 1s);
  EXPECT_THAT(logLinesWith("lan sync stop failed during shutdown"), SizeIs(1));
  EXPECT_TRUE(discoveryStopped);
}

TEST_F(ShutdownTest, WindowCloseBoundsAHangingSaveAndExits) {
  openSongScreen();
  saveTakes = 1h;
  answerWindowDestroy();
  int exits = 0;
  // Counts instead of ending the process, so the test survives the forced exit and can look at
  // what was logged.
  exitState().processExit = [&] { ++exits; };

  // The step lines carry no deadline_ms, as this quit has no budget, but the save is still given
  // up after 10000 ms by the bound that the timeout line shows.
  core::runUntilComplete(windowCloseCleanup(coordinator()));
  EXPECT_THAT(steps(), ElementsAre("{at: notice}", "{at: save}", "{at: media}", "{at: lan_sync}", "{at: db_close}",
                                   "{at: done}", "{at: exit_request}", "{at: destroy_returned}"));
  EXPECT_THAT(logLinesWith("shutdown step timed out"), ElementsAre(HasSubstr("{at: save, deadline_ms: 10000")));
  EXPECT_EQ(destroyed, 1);
  // The process did not end: the forced exit follows 3 s after the exit request.
  clock->advance(3s);
  core::drainMainLoop();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(steps().back(), "{at: exit_forced}");
}

// What may hang while a window close ends the program (a sync in flight keeps the storage and the
// support log's writer busy, a subsystem's stop waits for an answer that never comes): the close
// still ends the program within a bound, and the database is still closed.
struct CloseHang {
  // Names the hang in failure messages and for PrintTo.
  const char* what;
  // Runs after SetUp, so it can replace a service or add a step on a fixture that is already
  // prepared.
  std::function<void(ShutdownTest&)> arrange;
};

// GoogleTest finds this by argument-dependent lookup and prints the text; otherwise it would fall
// back to the bytes of the struct.
void PrintTo(const CloseHang& hang, std::ostream* out) { *out << hang.what; }

class WindowCloseHangTest : public ShutdownTest, public ::testing::WithParamInterface<CloseHang> {};

TEST_P(WindowCloseHangTest, TheWindowCloseStillEndsTheProgram) {
  GetParam().arrange(*this);
  answerWindowDestroy();
  int exits = 0;
  exitState().processExit = [&] { ++exits; };
  std::vector<std::chrono::milliseconds> backstops;
  exitState().armExitBackstop = [&](std::chrono::milliseconds after) { backstops.push_back(after); };

  const auto started = clock->now();
  // Starts the close without a task to await, so the loop below drives the clock itself. Steps of
  // one second let timers armed by drained work fall due near their proper time. The hangs last an
  // hour, so within the 120 rounds only the code's own bounds can end the program.
  coordinator().onWindowClose();
  core::drainMainLoop();
  for (int second = 0; second < 120 && exits == 0; ++second) {
    clock->advance(1s);
    core::drainMainLoop();
  }
  EXPECT_EQ(exits, 1) << GetParam().what;
  EXPECT_LE(clock->now() - started, 30s) << GetParam().what;
  // The backstop is armed once, and here merely recorded, so the exit counted above came from the
  // normal path.
  EXPECT_THAT(backstops, ElementsAre(kExitBackstopDelay)) << GetParam().what;
  // Contains, not an exact list, because the other events differ by case: the marker case, for
  // example, replaces the function that records "clear marker".
  EXPECT_THAT(events, ::testing::Contains("db close")) << GetParam().what;
}

// The cases are named by index because the `what` texts contain spaces and punctuation, which
// GoogleTest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    Hangs, WindowCloseHangTest,
    ::testing::Values(
        CloseHang{"a quit step without a bound of its own",
                  [](ShutdownTest&) {
                    // The order number places the step directly after the Wi-Fi sync stop, so it
                    // hangs when the database close is still to come.
                    core::Container::global().get<core::ShutdownSteps>().add(
                        {"stuck", core::quit_order::lanSync + 1, []() -> core::Task<void> { co_await core::sleepFor(1h); }});
                  }},
        CloseHang{"the session log's writer",
                  [](ShutdownTest&) {
                    quitSessionServices().flushSessionLog = []() -> core::Task<void> { co_await core::sleepFor(1h); };
                  }},
        CloseHang{"the session marker's clean end",
                  [](ShutdownTest&) {
                    quitSessionServices().clearSessionMarker = []() -> core::Task<void> { co_await core::sleepFor(1h); };
                  }},
        CloseHang{"the unsaved-changes guard's save, before any question",
                  [](ShutdownTest& t) {
                    t.coordinator().unsavedChangesGuard = []() -> std::optional<UnsavedChangesGuard> {
                      // The prompt notice is ignored on purpose: without it the guard's time limit
                      // stays in force, and that limit has to end the hour's wait.
                      return [](PromptAction) -> core::Task<bool> {
                        co_await core::sleepFor(1h);
                        co_return true;
                      };
                    };
                  }}),
    [](const ::testing::TestParamInfo<CloseHang>& info) { return "Case" + std::to_string(info.index); });

TEST_F(ShutdownTest, ExitIsRequestedOnce) {
  core::runUntilComplete(requestExit());
  core::runUntilComplete(requestExit());
  // The second request leaves no line of its own. With no exit action set, nothing follows the
  // request either.
  EXPECT_THAT(steps(), ElementsAre("{at: exit_request}"));
  EXPECT_EQ(clock->pendingTimers(), 0u);  // no process-exit action, no forced exit
}

TEST_F(ShutdownTest, QuitCommandBeforeTheRootScreen) {
  openSongScreen();
  int engineExits = 0;
  exitState().engineExit = [&] { ++engineExits; };
  // Asks the coordinator at the time of the quit command, so a song screen opened later would be
  // seen as well.
  auto open = [this] { return coordinator().currentSave(); };

  saveOutcome = library::SaveOutcome::cancelled();
  // No quit guard is set, so the command saves the open song directly, with policy 1 instead of
  // the orderly quit's 2. A cancelled save keeps the program running.
  core::runUntilComplete(runQuitCommand(open));
  EXPECT_EQ(engineExits, 0);
  EXPECT_THAT(events, ElementsAre("save trim=1 policy=1"));

  // Any other outcome goes on to the exit, and the session ends cleanly (no false crash report).
  saveOutcome = library::SaveOutcome::failed(std::make_exception_ptr(std::runtime_error("x")));
  core::runUntilComplete(runQuitCommand(open));
  EXPECT_EQ(engineExits, 1);
  // The list still holds the save of the cancelled attempt, hence two saves. No "db close"
  // appears: this path does not run the orderly quit.
  EXPECT_THAT(events, ElementsAre("save trim=1 policy=1", "save trim=1 policy=1", "clear marker"));
  EXPECT_THAT(steps(), ElementsAre("{at: exit_request}", "{at: exit_returned}"));
}

TEST_F(ShutdownTest, QuitCommandThroughTheQuitGuard) {
  bool allow = false;
  exitState().quitGuard = [&]() -> core::Task<bool> { co_return allow; };
  int engineExits = 0;
  exitState().engineExit = [&] { ++engineExits; };
  // With a guard set, its answer decides, and an empty save source is enough.
  core::runUntilComplete(runQuitCommand({}));
  EXPECT_EQ(engineExits, 0);
  EXPECT_THAT(steps(), IsEmpty());
  allow = true;
  core::runUntilComplete(runQuitCommand({}));
  EXPECT_EQ(engineExits, 1);
}

TEST_F(ShutdownTest, SaveCommandNotices) {
  std::vector<std::string> shown;
  SaveCommandView view;
  view.mounted = [] { return true; };
  view.hideCurrentNotice = [&] { shown.push_back("hide"); };
  view.showReceiveOnlyNotice = [&](const std::string& scope) { shown.push_back("receive-only " + scope); };
  view.showSavedNotice = [&] { shown.push_back("saved"); };
  // Each operation keeps its own copy of the outcome and checks the options on the way: a save by
  // command keeps the text untrimmed and asks on a conflict, unlike the quit's save.
  auto saveWith = [](library::SaveOutcome outcome) -> library::SaveOperation {
    return [outcome](library::SaveOptions o) -> core::Task<library::SaveOutcome> {
      EXPECT_FALSE(o.trim);
      EXPECT_EQ(o.policy, library::SaveConflictPolicy::ask);
      co_return outcome;
    };
  };
  core::runUntilComplete(runSaveCommand(view, std::nullopt));
  core::runUntilComplete(runSaveCommand(view, saveWith(library::SaveOutcome::nothingToSave())));
  core::runUntilComplete(runSaveCommand(view, saveWith(library::SaveOutcome::saved())));
  core::runUntilComplete(runSaveCommand(
      view, saveWith(library::SaveOutcome::failed(
                std::make_exception_ptr(cloud::ReceiveOnlyLockedException("syncedPrefs", "receive only"))))));
  core::runUntilComplete(runSaveCommand(view, saveWith(library::SaveOutcome::cancelled())));
  // The old notice is hidden just before a new one is shown. No open song and nothing to save
  // still report "saved", a receive-only failure names its scope, and the cancelled save adds
  // nothing, not even a "hide".
  EXPECT_THAT(shown, ElementsAre("hide", "saved", "hide", "saved", "hide", "saved", "hide", "receive-only syncedPrefs"));
}

}  // namespace
}  // namespace qzv::shell
