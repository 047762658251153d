// Tests of the sync's schedule: the watchdog on a fake clock (a finished cycle, a suspension, a
// hang), the trigger gates and the manual-mode gate as a table, one cycle at a time with the
// shared follow-up, the cycle's outcome, degraded mode and the library generation gate, the
// persisted state and its timer, and the hooks.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_notice_rules.h"
#include "cloud/engine/device_registry.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "cloud/sync_schedule/sync_hooks.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "library/testing/sync_engine_links.h"
#include "cloud/sync_schedule/testing/recording_cycle_steps.h"
#include "cloud/engine/sync_tables.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "database/app_meta.h"
#include "database/test_library.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"
#include "diagnostics/test_support.h"

namespace qzv::cloud {
namespace {

using namespace std::chrono_literals;
using settings::SyncDirection;
using settings::SyncInterval;

class SyncScheduleTest : public database::TempLibraryTest {
 protected:
  void SetUp() override {
    database::TempLibraryTest::SetUp();
    clock = &core::installFakeClock();
    console = std::make_shared<diagnostics::testing::RecordingConsole>();
    core::Container::global().override<diagnostics::DebugConsole>(console);
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::advanced);
    diagnostics::setAdvancedLogAreas(diagnostics::allLogAreaSet());
    engineLinks = std::make_unique<library::testing::SyncEngineLinks>();
    engine = std::make_unique<SyncEngine>(*db_, tables_, [] { return std::shared_ptr<BackendClient>(); }, library::testing::noDataKey(),
                                          engineLinks->links());
    SyncCycleRunner::Parts parts;
    parts.state = &state;
    parts.engine = engine.get();
    parts.database = db_.get();
    parts.steps = &steps;
    parts.keys = &steps;
    parts.gate = &gate;
    parts.clocks.timers = clock;
    parts.clocks.stopwatch = [this] { return clock->now() - asleep; };
    parts.clocks.suspendedSince = [this](core::Clock::WallTime) { return suspended; };
    parts.push = [this](std::vector<std::string>&, std::set<std::string> skip, std::set<std::string>&) -> core::Task<void> {
      pushSkips.push_back(std::move(skip));
      co_return;
    };
    parts.neverAskPreference = [this] { return neverAskPref; };
    parts.writeNeverAskPreference = [this](bool v) -> core::Task<void> {
      neverAskPref = v;
      co_return;
    };
    parts.signedInUser = [this]() -> std::optional<std::string> {
      if (!signedIn) return std::nullopt;
      return std::string("u1");
    };
    parts.fireTrigger = [this](SyncTrigger t) { scheduler->fire(std::move(t)); };
    parts_ = parts;
    runner = std::make_unique<SyncCycleRunner>(std::move(parts));
    gate.setParts({[this] { return runner->ensureLoaded(); },
                   [this]() -> const settings::SyncState& { return runner->state(); },
                   [this] { return signedIn; },
                   [](const std::string& band) { return band == "live-band"; }});
    scheduler = std::make_unique<SyncScheduler>(SyncScheduler::Parts{
        runner.get(), &steps, &gate, [] { return std::optional<std::pair<std::string, std::string>>(); },
        [](const SyncTrigger&) {}});
  }
  void TearDown() override {
    if (steps.holdPull && !steps.holdPull->isCompleted()) steps.holdPull->complete();
    settle();
    scheduler.reset();
    runner.reset();
    database::TempLibraryTest::TearDown();
  }
  void settle() { core::runUntilComplete(core::sleepFor(1ms)); }
  void meta(const std::string& key, const std::string& value) {
    core::runUntilComplete(database::writeAppMeta(*db_, key, value));
  }
  std::optional<std::string> readMeta(const std::string& key) {
    return core::runUntilComplete(database::AppMetaDao(*db_).getValue(key));
  }
  void setInterval(SyncInterval interval) {
    core::runUntilComplete(runner->ensureLoaded());
    state.update([&](settings::SyncState s) {
      s.interval = interval;
      return s;
    });
  }
  // Starts a sync call that is still running when this returns.
  std::shared_ptr<std::optional<std::variant<SyncCycleOutcome, std::string>>> start(SyncRunReason reason) {
    auto out = std::make_shared<std::optional<std::variant<SyncCycleOutcome, std::string>>>();
    auto call = [](SyncCycleRunner* r, SyncRunReason why, decltype(out) into) -> core::Task<void> {
      try {
        *into = co_await r->syncNow(why);
      } catch (const std::exception& e) {
        *into = std::string(e.what());
      }
    };
    core::spawn(call(runner.get(), reason, out));
    return out;
  }
  bool logged(std::string_view text) const {
    return console->contains(text) || diagnostics::inMemoryLogTail(1'000'000).find(text) != std::string::npos;
  }

  core::FakeClock* clock = nullptr;
  std::shared_ptr<diagnostics::testing::RecordingConsole> console;
  core::Clock::Duration asleep{0};
  std::chrono::microseconds suspended{0};
  core::Notifier<settings::SyncState> state{settings::SyncState{}};
  testing::RecordingCycleSteps steps;
  ManualSyncGate gate;
  std::unique_ptr<library::testing::SyncEngineLinks> engineLinks;
  // The tables whose bridges seal columns, by their rules alone (no rows go up here).
  SyncedTables tables_{{std::make_shared<PlainSyncedTables>(
      "sealed", std::vector<SyncedTableRules>{{.name = "genres", .sealedColumns = {"name"}},
                                              {.name = "artists", .sealedColumns = {"name"}},
                                              {.name = "tags", .sealedColumns = {"name"}},
                                              {.name = "songs", .sealedColumns = {"title"}},
                                              {.name = "dmx_fixtures", .sealedColumns = {"name"}},
                                              {.name = "dmx_scenes", .sealedColumns = {"name"}},
                                              {.name = "dmx_chases", .sealedColumns = {"name"}},
                                              {.name = "display_layouts", .sealedColumns = {"name"}},
                                              {.name = "print_layouts", .sealedColumns = {"name"}}})}};
  std::unique_ptr<SyncEngine> engine;
  std::unique_ptr<SyncCycleRunner> runner;
  std::unique_ptr<SyncScheduler> scheduler;
  std::vector<std::set<std::string>> pushSkips;
  SyncCycleRunner::Parts parts_;
  bool neverAskPref = false;
  bool signedIn = true;
};

// ---- watchdog

// The key's attention after a check: the cycle's account still signed in and its key still loaded
// takes the check's answer; another key loaded meanwhile keeps the value of the cycle's start;
// another account leaves the present value.
TEST(PickByEquality, TheSameAccountAndTheVeryKeyTakeTheAnswer) {
  const auto loaded = std::make_shared<int>(1), sameValue = std::make_shared<int>(1);
  using User = std::optional<std::string>;
  struct Case {
    User signedIn;
    std::shared_ptr<int> current;
    const char* picked;
  };
  const Case cases[] = {
      {User("u1"), loaded, "answer"},
      {User("u1"), sameValue, "start"},  // equal contents, another object
      {User("u1"), nullptr, "start"},
      {User("u2"), loaded, "present"},
      {std::nullopt, loaded, "present"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(pickByEquality(c.signedIn, c.current, User("u1"), loaded, "start", "answer", "present"), c.picked);
}

// Two computers of one kind tell themselves apart in the roster by their host names.
TEST(DeviceName, TheHostNameFirstThenTheSystemsName) {
  const struct {
    const char *host, *pretty, *name;
  } cases[] = {
      {"studio-pc", "Ubuntu 24.04.1 LTS", "studio-pc"},
      {" stage-laptop\n", "Ubuntu 24.04.1 LTS", "stage-laptop"},
      {"localhost", "Fedora Linux 41", "Fedora Linux 41"},
      {"localhost.localdomain", nullptr, "Linux"},
      {nullptr, " ", "Linux"},
      {"", "Debian GNU/Linux 12", "Debian GNU/Linux 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(deviceDisplayName(c.host, c.pretty), c.name) << (c.host ? c.host : "(none)");
}

TEST(SuspendedTimeTest, MergesOverlapsAndClipsToTheStart) {
  const auto t0 = core::Clock::WallTime(std::chrono::hours(1000));
  std::vector<SuspendGap> gaps{
      {t0 - 10s, 5s},            // ended before the start: not counted
      {t0 + 100s, 50s},          // 50..100
      {t0 + 120s, 40s},          // 80..120, overlaps: together 50..120
      {t0 + 20s, 30s},           // begins before the start: 0..20
  };
  EXPECT_EQ(mergedSuspendedTime(gaps, std::nullopt, t0, t0 + 200s), std::chrono::microseconds(90s));
  // A pause still open counts up to now.
  EXPECT_EQ(mergedSuspendedTime({}, t0 + 150s, t0, t0 + 200s), std::chrono::microseconds(50s));
  EXPECT_EQ(mergedSuspendedTime({}, std::nullopt, t0, t0 + 200s), std::chrono::microseconds(0));
}

TEST_F(SyncScheduleTest, ACycleThatEndsIn30sCancelsTheWatchdogQuietly) {
  core::Completer<void> work;
  auto body = [](core::Completer<void> w) -> core::Task<void> { co_await w.future(); };
  bool timedOut = false;
  auto cycle = startWithSyncWatchdog({.timers = clock}, [&] {
    timedOut = true;
    return std::make_exception_ptr(std::runtime_error("x"));
  }, [](std::string_view, diagnostics::LogData) { ADD_FAILURE() << "logged"; }, body(work));
  clock->advance(30s);
  work.complete();
  settle();
  EXPECT_TRUE(cycle->workEnded());
  EXPECT_FALSE(cycle->abandoned());
  clock->advance(700s);
  EXPECT_FALSE(timedOut);
}

TEST_F(SyncScheduleTest, AThreeHourSuspendReArmsInsteadOfAborting) {
  core::Completer<void> work;
  auto body = [](core::Completer<void> w) -> core::Task<void> { co_await w.future(); };
  std::vector<std::pair<std::string, diagnostics::LogData>> lines;
  bool timedOut = false;
  SyncWatchdogClocks clocks{clock, [this] { return clock->now() - asleep; }, [this](auto) { return suspended; }};
  auto cycle = startWithSyncWatchdog(clocks, [&] {
    timedOut = true;
    return std::make_exception_ptr(CycleTimeoutError("Sync cycle exceeded 10 min", 600s));
  }, [&](std::string_view m, diagnostics::LogData d) { lines.emplace_back(std::string(m), d); }, body(work));
  clock->advance(300s);
  // The machine sleeps for three hours: the stopwatch stands still, the stall monitor records it.
  asleep = std::chrono::duration_cast<core::Clock::Duration>(3h);
  suspended = 3h;
  clock->advance(301s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "cycle watchdog: process was suspended — re-armed, not aborting");
  EXPECT_EQ(lines[0].second.at(0).second, diagnostics::LogValue(std::int64_t{180}));
  EXPECT_FALSE(timedOut);
  work.complete();
  settle();
  EXPECT_FALSE(cycle->abandoned());
}

// A cycle that hangs: at 600 s the grace starts, at 602 s every waiter fails with the time-out; a
// new cycle waits until the abandoned one has ended, so no two pulls overlap.
TEST_F(SyncScheduleTest, AHangFailsEveryWaiterAt602sAndTheNextCycleWaitsForIt) {
  setInterval(SyncInterval::hour1);
  steps.holdPull.emplace();
  auto first = start(SyncRunReason::userInitiated);
  settle();
  ASSERT_EQ(steps.pullsRunning, 1);
  auto second = start(SyncRunReason::scheduledOrAutomatic);
  auto third = start(SyncRunReason::scheduledOrAutomatic);
  settle();
  clock->advance(600s);
  EXPECT_FALSE(first->has_value());
  clock->advance(2s);
  settle();
  for (const auto& out : {first, second, third}) {
    ASSERT_TRUE(out->has_value());
    ASSERT_TRUE(std::holds_alternative<std::string>(**out));
    EXPECT_EQ(std::get<std::string>(**out), "Sync cycle exceeded 10 min");
  }
  EXPECT_TRUE(logged("cycle watchdog fired — aborting stuck cycle"));
  EXPECT_FALSE(runner->state().syncing);
  // The abandoned pull still runs: the next cycle waits for it.
  auto hold = *steps.holdPull;
  steps.holdPull.reset();
  auto next = start(SyncRunReason::userInitiated);
  settle();
  EXPECT_EQ(steps.cycles.size(), 1u);
  EXPECT_TRUE(runner->state().syncing);
  hold.complete();
  settle();
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ(std::get<SyncCycleOutcome>(**next), SyncCycleOutcome::done);
  EXPECT_EQ(steps.cycles.size(), 2u);
  EXPECT_EQ(steps.mostPullsAtOnce, 1);
}

// Work the watchdog gave up on that never ends holds no later cycle for good: the next call waits
// for it 30 s at most and is skipped with a word in the status, the calls after it (and the one
// waiting as its follow-up) do not wait again, the syncing flag is free; once the work ends at
// last, a cycle comes on its own.
TEST_F(SyncScheduleTest, WorkThatNeverEndsHoldsNoLaterCycleForGood) {
  setInterval(SyncInterval::hour1);
  steps.holdPull.emplace();
  auto first = start(SyncRunReason::userInitiated);
  settle();
  clock->advance(600s);
  clock->advance(2s);
  settle();
  ASSERT_TRUE(first->has_value());
  auto hold = *steps.holdPull;
  steps.holdPull.reset();
  auto next = start(SyncRunReason::userInitiated);
  auto followUp = start(SyncRunReason::userInitiated);
  settle();
  EXPECT_TRUE(runner->state().syncing);
  clock->advance(30s);
  settle();
  for (const auto& out : {next, followUp}) {
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(std::get<SyncCycleOutcome>(**out), SyncCycleOutcome::skipped);
  }
  EXPECT_FALSE(runner->state().syncing);
  EXPECT_EQ(runner->state().statusText, std::string(kAbandonedCycleStatus));
  auto again = start(SyncRunReason::userInitiated);
  settle();
  ASSERT_TRUE(again->has_value()) << "no second wait";
  EXPECT_EQ(std::get<SyncCycleOutcome>(**again), SyncCycleOutcome::skipped);
  EXPECT_EQ(steps.cycles.size(), 1u);
  hold.complete();
  settle();
  clock->advance(5s);
  settle();
  EXPECT_EQ(steps.cycles.size(), 2u);
  EXPECT_EQ(steps.mostPullsAtOnce, 1);
  EXPECT_FALSE(runner->state().statusText.has_value());
}

TEST_F(SyncScheduleTest, AfterTwelveReArmsTheNextFiringAbortsWithoutGrace) {
  core::Completer<void> work;
  auto body = [](core::Completer<void> w) -> core::Task<void> { co_await w.future(); };
  int rearms = 0;
  bool timedOut = false;
  SyncWatchdogClocks clocks{clock, [this] { return clock->now() - asleep; }, [this](auto) { return suspended; }};
  auto cycle = startWithSyncWatchdog(clocks, [&] {
    timedOut = true;
    return std::make_exception_ptr(CycleTimeoutError("Sync cycle exceeded 10 min", 600s));
  }, [&](std::string_view, diagnostics::LogData) { ++rearms; }, body(work));
  // Asleep the whole time: every firing re-arms, twelve times.
  suspended = 100h;
  for (int i = 0; i < 12; ++i) clock->advance(600s);
  EXPECT_EQ(rearms, 12);
  EXPECT_FALSE(timedOut);
  clock->advance(600s);
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(cycle->abandoned());
  work.complete();
  settle();
}

// ---- triggers, gates and the manual-mode gate

struct TriggerCase {
  const char* name;
  SyncTrigger trigger;
  SyncInterval interval;
  SyncDirection direction;
  settings::ReceiveOnlyEffect effect;
  bool signedIn;
  // "dropped", "queued", "user" or "auto" (ran with that reason), "band:<reason>".
  std::string expected;
};

TEST_F(SyncScheduleTest, TriggersByIntervalDirectionAndManualGate) {
  using E = settings::ReceiveOnlyEffect;
  const auto bi = SyncDirection::bidirectional;
  const auto ro = SyncDirection::receiveOnly;
  const std::vector<TriggerCase> cases{
      {"manual runs with an interval", SyncTrigger::manual(), SyncInterval::hour1, bi, E::undecided, true, "user"},
      {"connectivity is redundant", SyncTrigger::connectivity(), SyncInterval::hour1, bi, E::undecided, true, "dropped"},
      {"auth is redundant", SyncTrigger::auth(false), SyncInterval::hour1, bi, E::undecided, true, "dropped"},
      {"local write is redundant", SyncTrigger::localWrite(), SyncInterval::min5, bi, E::undecided, true, "dropped"},
      {"unlock runs", SyncTrigger::encryptionUnlock(), SyncInterval::hour1, bi, E::undecided, true, "user"},
      {"full sync runs automatic", SyncTrigger::fullSync(), SyncInterval::day1, bi, E::undecided, true, "auto"},
      {"manual mode queues a local write", SyncTrigger::localWrite(), SyncInterval::off, bi, E::undecided, true, "queued"},
      {"receive-only drops a local write", SyncTrigger::localWrite(), SyncInterval::off, ro, E::active, true, "dropped"},
      {"a paused receive-only counts as both ways", SyncTrigger::localWrite(), SyncInterval::off, ro, E::paused, true,
       "queued"},
      {"receive-only queues connectivity", SyncTrigger::connectivity(), SyncInterval::off, ro, E::active, true, "queued"},
      {"never ask drops", SyncTrigger::connectivity(), SyncInterval::offNeverAsk, bi, E::undecided, true, "dropped"},
      {"manual passes the gate", SyncTrigger::manual(), SyncInterval::off, bi, E::undecided, true, "user"},
      {"manual passes never ask", SyncTrigger::manual(), SyncInterval::offNeverAsk, bi, E::undecided, true, "user"},
      {"a recovering band pulls at once", SyncTrigger::bandScope("b1", true, true, false), SyncInterval::off, bi,
       E::undecided, true, "band:decryptRecovery"},
      {"the live session's band passes", SyncTrigger::bandScope("live-band", false, false, false), SyncInterval::off, bi,
       E::undecided, true, "band:background"},
      {"a joining band runs as the user's", SyncTrigger::bandScope("b2", false, false, true), SyncInterval::off, bi,
       E::undecided, true, "band:userAction"},
      {"another band waits for permission", SyncTrigger::bandScope("b3", false, false, false), SyncInterval::off, bi,
       E::undecided, true, "queued"},
      {"signed out drops without a prompt", SyncTrigger::localWrite(), SyncInterval::off, bi, E::undecided, false,
       "dropped"},
  };
  core::runUntilComplete(runner->ensureLoaded());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.update([&](settings::SyncState s) {
      s.interval = c.interval;
      s.direction = c.direction;
      s.receiveOnlyEffect = c.effect;
      return s;
    });
    signedIn = c.signedIn;
    steps.cycles.clear();
    steps.bandPulls.clear();
    gate.set({});
    core::runUntilComplete(scheduler->trigger(c.trigger));
    settle();
    std::string got = "dropped";
    if (!gate.state().empty()) got = "queued";
    if (!steps.cycles.empty())
      got = steps.cycles.front() == SyncRunReason::userInitiated ? "user" : "auto";
    if (!steps.bandPulls.empty()) got = "band:" + std::string(core::enumName(steps.bandPulls.front().second));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(scheduler->recentTriggers().back(), c.trigger);
  }
}

TEST_F(SyncScheduleTest, PausedAndVersionGatedTriggersAreNotRecordedAndTheRingKeeps64) {
  setInterval(SyncInterval::hour1);
  scheduler->pause("library repair");
  core::runUntilComplete(scheduler->trigger(SyncTrigger::manual()));
  EXPECT_TRUE(scheduler->recentTriggers().empty());
  EXPECT_TRUE(logged("trigger suppressed: paused"));
  scheduler->resume();
  for (int i = 1; i <= 100; ++i) core::runUntilComplete(scheduler->trigger(SyncTrigger::connectivity()));
  EXPECT_EQ(scheduler->recentTriggers().size(), 64u);
  SyncScheduler gated({runner.get(), &steps, &gate, [] {
                         return std::optional(std::make_pair(std::string("1.0.0"), std::string("2.0.0")));
                       }, [](const SyncTrigger&) {}});
  core::runUntilComplete(gated.trigger(SyncTrigger::manual()));
  EXPECT_TRUE(gated.recentTriggers().empty());
  EXPECT_TRUE(logged("trigger suppressed: version gate"));
}

TEST_F(SyncScheduleTest, ManualModeCoalescesByLabelAndApprovalRunsEachAsTheUsers) {
  setInterval(SyncInterval::off);
  core::runUntilComplete(scheduler->trigger(SyncTrigger::localWrite()));
  core::runUntilComplete(scheduler->trigger(SyncTrigger::localWrite()));
  EXPECT_EQ(gate.state().size(), 1u);
  EXPECT_TRUE(logged("manual_mode: coalesced pending"));
  core::runUntilComplete(scheduler->trigger(SyncTrigger::connectivity()));
  ASSERT_EQ(gate.state().size(), 2u);
  EXPECT_TRUE(steps.cycles.empty());
  for (auto& request : gate.takeAll()) core::runUntilComplete(request.run(SyncRunReason::userInitiated));
  EXPECT_EQ(steps.cycles, (std::vector<SyncRunReason>{SyncRunReason::userInitiated, SyncRunReason::userInitiated}));
  EXPECT_TRUE(gate.state().empty());
  // An automatic call in manual mode asks for a full sync and runs nothing.
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::scheduledOrAutomatic)), SyncCycleOutcome::skipped);
  ASSERT_EQ(gate.state().size(), 1u);
  EXPECT_EQ(gate.state().front().trigger.label(), "full-sync");
}

// ---- the cycle

TEST_F(SyncScheduleTest, CallsDuringACycleShareOneFollowUp) {
  setInterval(SyncInterval::hour1);
  steps.holdPull.emplace();
  auto hold = *steps.holdPull;
  auto first = start(SyncRunReason::userInitiated);
  settle();
  steps.holdPull.reset();
  auto a = start(SyncRunReason::scheduledOrAutomatic);
  auto b = start(SyncRunReason::scheduledOrAutomatic);
  auto c = start(SyncRunReason::scheduledOrAutomatic);
  settle();
  hold.complete();
  settle();
  for (const auto& out : {first, a, b, c}) {
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(std::get<SyncCycleOutcome>(**out), SyncCycleOutcome::done);
  }
  // One follow-up, with the reason of the call that started the running cycle.
  EXPECT_EQ(steps.cycles, (std::vector<SyncRunReason>{SyncRunReason::userInitiated, SyncRunReason::userInitiated}));
  EXPECT_FALSE(runner->state().syncing);
  EXPECT_TRUE(runner->state().lastSuccess.has_value());
}

TEST_F(SyncScheduleTest, OfflineSendsNothingAndSkipsTheFollowUp) {
  setInterval(SyncInterval::hour1);
  steps.noNetwork = true;
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::skipped);
  EXPECT_EQ(runner->state().statusText, "offline: no network");
  EXPECT_TRUE(pushSkips.empty());
  EXPECT_TRUE(steps.pullSkips.empty());
  EXPECT_TRUE(runner->wentOffline());
}

// A push that cannot reach the server while the platform has its network is no offline episode:
// the status says the server does not answer, and cycles come again after 30 s, 1 min, ... on
// their own until one reaches it. With the network gone instead, the connectivity hook takes over.
TEST_F(SyncScheduleTest, AServerThatDoesNotAnswerIsNoOfflineDeviceAndIsTriedAgainOnItsOwn) {
  bool serverUp = false, networkDropsMidPush = false;
  runner.reset();
  parts_.push = [&](std::vector<std::string>& errors, std::set<std::string>, std::set<std::string>&) -> core::Task<void> {
    if (!serverUp) {
      engine->cycleState().markOffline();
      if (networkDropsMidPush) steps.noNetwork = true;
      errors.push_back("Push paused: no network — the outbox is intact and retries as soon as the device is back online.");
    }
    co_return;
  };
  runner = std::make_unique<SyncCycleRunner>(parts_);
  setInterval(SyncInterval::day1);

  EXPECT_EQ(core::runUntilComplete(runner->syncNow()), SyncCycleOutcome::doneWithErrors);
  ASSERT_TRUE(runner->state().statusText.has_value());
  EXPECT_TRUE(runner->state().statusText->starts_with("Sync server not answering — retrying in 30 s; Push paused"));
  EXPECT_EQ(syncErrorMessageOf(*runner->state().statusText), SyncErrorMessage::serverNotAnswering);
  EXPECT_EQ(steps.offlineMarks, std::vector<bool>{false});
  EXPECT_TRUE(steps.pullSkips.empty());  // the pull waits for the server too
  EXPECT_TRUE(runner->serverRetryArmed());

  const auto cyclesBefore = steps.cycles.size();
  clock->advance(29s);
  settle();
  EXPECT_EQ(steps.cycles.size(), cyclesBefore);
  clock->advance(1s);
  settle();
  ASSERT_EQ(steps.cycles.size(), cyclesBefore + 1);  // the retry ran a cycle of its own
  EXPECT_EQ(steps.cycles.back(), SyncRunReason::scheduledOrAutomatic);
  EXPECT_NE(runner->state().statusText->find("retrying in 60 s"), std::string::npos);

  serverUp = true;
  clock->advance(60s);
  settle();
  EXPECT_EQ(steps.cycles.size(), cyclesBefore + 2);
  EXPECT_FALSE(runner->state().statusText.has_value());
  EXPECT_FALSE(runner->serverRetryArmed());
  EXPECT_EQ(steps.pullSkips.size(), 1u);

  // The network itself gone mid-push: an offline episode, and no retry of the cycle's own.
  serverUp = false;
  networkDropsMidPush = true;
  EXPECT_EQ(core::runUntilComplete(runner->syncNow()), SyncCycleOutcome::doneWithErrors);
  EXPECT_EQ(steps.offlineMarks.back(), true);
  EXPECT_FALSE(runner->serverRetryArmed());
}

// Without a data key the nine tables with sealed columns stay out of push and pull, and the key
// needs the user's attention.
TEST_F(SyncScheduleTest, ADegradedCycleLeavesTheEncryptedTablesAlone) {
  setInterval(SyncInterval::hour1);
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::done);
  const std::set<std::string> nine{"genres", "artists", "songs", "display_layouts", "print_layouts",
                                   "tags", "dmx_fixtures", "dmx_scenes", "dmx_chases"};
  ASSERT_EQ(pushSkips.size(), 1u);
  EXPECT_EQ(pushSkips[0], nine);
  ASSERT_EQ(steps.pullSkips.size(), 1u);
  EXPECT_EQ(steps.pullSkips[0], nine);
  EXPECT_TRUE(runner->state().encryptionLocked);
  EXPECT_TRUE(logged("cycle start"));
  EXPECT_TRUE(logged("Degraded sync: no local E2EE key"));
}

// A failed cycle is no success for its callers: the outcome says so, the status text names the
// error and the last success stays as it was.
TEST_F(SyncScheduleTest, AFailedCycleReportsItsOutcome) {
  setInterval(SyncInterval::hour1);
  steps.onPull = [](std::vector<std::string>&) { throw std::runtime_error("pull broke"); };
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::failed);
  EXPECT_EQ(runner->state().statusText, "pull broke");
  EXPECT_FALSE(runner->state().lastSuccess.has_value());
  EXPECT_TRUE(logged("Sync cycle failed"));
  steps.onPull = [](std::vector<std::string>& errors) { errors.push_back("songs: 500"); errors.push_back("tags: 500"); };
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::doneWithErrors);
  EXPECT_EQ(runner->state().statusText, "songs: 500; tags: 500");
  EXPECT_FALSE(runner->state().lastSuccess.has_value());
  steps.onPull = [](std::vector<std::string>&) { throw std::runtime_error("SqliteException: database is locked"); };
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::skipped);
  EXPECT_FALSE(runner->state().statusText.has_value());
  EXPECT_TRUE(logged("Sync skipped: local database busy"));
}

TEST_F(SyncScheduleTest, TheLibraryGenerationGate) {
  setInterval(SyncInterval::hour1);
  // A fresh device adopts the server's generation without a prompt.
  steps.serverGeneration = 3;
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::done);
  EXPECT_EQ(readMeta(libraryGenerationKey("u1")), "3");
  EXPECT_TRUE(logged("adopting server generation without a repair prompt"));
  EXPECT_EQ(pushSkips.size(), 1u);
  // Behind a repair: the user is asked first; nothing is sent.
  steps.serverGeneration = 4;
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::skipped);
  EXPECT_EQ(runner->pendingGenerationPrompt().state(), 4);
  EXPECT_EQ(pushSkips.size(), 1u);
  // Confirmed: the catch-up runs; with errors it stamps no last success.
  runner->approveCatchUp(4);
  steps.catchUpClean = false;
  const auto before = runner->state().lastSuccess;
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::doneWithErrors);
  EXPECT_EQ(steps.catchUps, 1);
  EXPECT_EQ(runner->state().lastSuccess, before);
  EXPECT_FALSE(runner->generationInFlight().has_value());
  // A send-only device behind a repair says so and pushes nothing.
  state.update([](settings::SyncState s) {
    s.direction = SyncDirection::sendOnly;
    return s;
  });
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::skipped);
  EXPECT_EQ(runner->state().statusText,
            "Send-only device is behind a library repair; enable receive or run repair to catch up.");
  EXPECT_EQ(pushSkips.size(), 1u);
}

// The gate's reading of the mirror and of the server: a mirror that is not a positive integer
// counts as none, a failed server read never prompts (the base is written), and a device with a
// song but no mirror is behind any generation above 1.
TEST_F(SyncScheduleTest, TheGenerationGateByMirrorAndServer) {
  setInterval(SyncInterval::hour1);
  struct Case {
    std::optional<std::string> mirror;
    std::optional<std::int64_t> server;  // none: the read failed
    bool song;
    std::optional<std::string> mirrorAfter;
    std::optional<std::int64_t> prompt;
  };
  const std::vector<Case> cases{{std::nullopt, std::nullopt, false, "1", std::nullopt},
                                {"0", 4, false, "4", std::nullopt},
                                {"x", 4, false, "4", std::nullopt},
                                {"2", std::nullopt, true, "2", std::nullopt},
                                {std::nullopt, 4, true, std::nullopt, 4},
                                {"2", 3, false, "2", 3}};
  for (const auto& c : cases) {
    core::runUntilComplete(db_->run([song = c.song](database::Connection& db) {
      db.exec("DELETE FROM songs; DELETE FROM app_meta WHERE key = 'library_generation:u1'");
      if (song) db.exec("INSERT INTO songs (id, title, sync_status) VALUES ('s1', 'Mine', 'synced')");
    }));
    if (c.mirror) meta(libraryGenerationKey("u1"), *c.mirror);
    steps.serverGeneration = c.server;
    runner->pendingGenerationPrompt().set(std::nullopt);
    core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated));
    const auto where = c.mirror.value_or("-") + " / " + (c.server ? std::to_string(*c.server) : "failed");
    EXPECT_EQ(readMeta(libraryGenerationKey("u1")), c.mirrorAfter) << where;
    EXPECT_EQ(runner->pendingGenerationPrompt().state(), c.prompt) << where;
  }
}

// ---- the persisted state

TEST_F(SyncScheduleTest, TheStateLoadReadsWhatIsStored) {
  meta("sync_interval", "60");
  meta("sync_direction", "send_only");
  meta("sync_last_success_at", "");
  meta(withheldLedgerKey("u1", "songs"), R"({"a": true, "b": false, "c": 1})");
  core::runUntilComplete(runner->ensureLoaded());
  const auto& s = runner->state();
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.interval, SyncInterval::hour1);
  EXPECT_EQ(s.direction, SyncDirection::sendOnly);
  EXPECT_FALSE(s.lastSuccess.has_value());
  EXPECT_EQ(s.unreadableRows, (std::map<std::string, std::pair<int, int>>{{"songs", {2, 1}}}));
  // The hourly timer runs an automatic cycle after one full period.
  clock->advance(59min);
  EXPECT_TRUE(steps.cycles.empty());
  clock->advance(1min);
  settle();
  EXPECT_EQ(steps.cycles, (std::vector<SyncRunReason>{SyncRunReason::scheduledOrAutomatic}));
}

TEST_F(SyncScheduleTest, IntervalsReadAndStored) {
  struct Case {
    std::optional<std::string> stored;
    bool neverAsk;
    SyncInterval expected;
  };
  for (const auto& c : {Case{"7", false, SyncInterval::off}, Case{std::nullopt, true, SyncInterval::offNeverAsk},
                        Case{"-1", false, SyncInterval::offNeverAsk}, Case{"abc", false, SyncInterval::off},
                        Case{"43200", false, SyncInterval::month1}}) {
    core::runUntilComplete(db_->run([](database::Connection& db) { db.exec("DELETE FROM app_meta"); }));
    if (c.stored) meta("sync_interval", *c.stored);
    neverAskPref = c.neverAsk;
    SyncCycleRunner fresh(parts_);
    core::runUntilComplete(fresh.ensureLoaded());
    EXPECT_EQ(fresh.state().interval, c.expected) << c.stored.value_or("missing");
  }
  neverAskPref = false;
  core::runUntilComplete(runner->setSyncInterval(SyncInterval::offNeverAsk));
  EXPECT_EQ(readMeta("sync_interval"), "-1");
  EXPECT_TRUE(neverAskPref);
  EXPECT_EQ(runner->state().interval, SyncInterval::offNeverAsk);
}

// A runner that goes before its persisted state has loaded takes its load with it, and whoever
// waits for that load is cancelled: nothing stays suspended, and leaked, for an answer that can no
// longer come.
TEST_F(SyncScheduleTest, AWaitForTheStateLoadEndsWhenTheRunnerGoesBeforeTheLoad) {
  // The library's worker is held busy, so that the load is still waiting for its first read.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  core::spawn(db_->run([held](database::Connection&) { held.wait(); }), "held library", "db");
  struct Ends {
    std::shared_ptr<bool> flag;
    ~Ends() { *flag = true; }
  };
  auto waitForLoad = [](SyncCycleRunner& r, std::shared_ptr<bool> flag) -> core::Task<void> {
    Ends ends{std::move(flag)};
    co_await r.ensureLoaded();
  };
  auto ended = std::make_shared<bool>(false);
  auto fresh = std::make_unique<SyncCycleRunner>(parts_);
  core::spawn(waitForLoad(*fresh, ended), "state load wait", "sync");
  EXPECT_FALSE(*ended);
  fresh.reset();
  release.set_value();
  settle();
  EXPECT_TRUE(*ended);
}

TEST_F(SyncScheduleTest, TheRealSessionGuard) {
  try {
    core::runUntilComplete(runner->requireRealSession("someone-else"));
    ADD_FAILURE() << "no error";
  } catch (const core::StateError& e) {
    EXPECT_EQ(e.message(), "no real account signed in");
  }
  EXPECT_TRUE(core::runUntilComplete(runner->requireRealSession("u1")).is_array());
}

TEST_F(SyncScheduleTest, AnotherAccountClearsTheKeysAttentionAndCountsCompletedCycles) {
  setInterval(SyncInterval::hour1);
  runner->signedInUserChanged("u1");
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(SyncRunReason::userInitiated)), SyncCycleOutcome::done);
  EXPECT_EQ(runner->completedCycles().state(), 1);
  EXPECT_TRUE(runner->state().encryptionLocked);
  runner->signedInUserChanged("u1");
  EXPECT_TRUE(runner->state().encryptionLocked);
  runner->signedInUserChanged("u2");
  EXPECT_FALSE(runner->state().encryptionLocked);
}

// ---- hooks

TEST_F(SyncScheduleTest, TheConnectivityHookFiresOnlyWhenTheNetworkComesBack) {
  core::Notifier<std::vector<std::string>> kinds{{"wifi"}};
  std::vector<std::string> fired;
  bool user = true;
  ConnectivityTriggerHook hook(kinds, [&] { return user; }, [&](SyncTrigger t) { fired.push_back(t.label()); });
  kinds.set({"wifi", "ethernet"});
  EXPECT_TRUE(fired.empty());
  kinds.set({"none"});
  kinds.set({"wifi"});
  EXPECT_EQ(fired, (std::vector<std::string>{"connectivity"}));
  user = false;
  kinds.set({"none"});
  kinds.set({"wifi"});
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(SyncScheduleTest, TheLocalWriteDebounceFiresOncePerQuietPeriod) {
  std::vector<std::string> fired;
  LocalWriteDebounce debounce(*db_, [] { return false; }, [&](SyncTrigger t) { fired.push_back(t.label()); }, *clock);
  for (int i = 1; i <= 10; ++i) {
    debounce.onCount(i);
    clock->advance(100ms);
  }
  clock->advance(1800ms);
  EXPECT_TRUE(fired.empty());
  clock->advance(200ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"local-write"}));
  // A push that drains the outbox first cancels it.
  debounce.onCount(3);
  debounce.onCount(0);
  clock->advance(3s);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(SyncScheduleTest, TheAuthHookFiresRestoreThenSignInAndWaitsForTheAccountService) {
  std::vector<std::string> fired;
  bool key = false;
  std::optional<std::string> current;
  AuthSyncHook hook({[&] { return key; }, [&] { return current; }, []() -> core::Task<void> { co_return; },
                     [&](SyncTrigger t) { fired.push_back(t.label()); }, [] {}});
  current = "u1";
  hook.onUser(current);
  settle();
  EXPECT_EQ(fired, (std::vector<std::string>{"auth-restore"}));
  hook.onUser(current);
  settle();
  EXPECT_EQ(fired.size(), 1u);
  // Another account signs in while the account service works: it fires when that ends, with a key.
  hook.onServiceState(true, false);
  current = "u2";
  hook.onUser(current);
  hook.onServiceState(false, false);
  settle();
  EXPECT_EQ(fired.size(), 1u);
  hook.onServiceState(true, false);
  current = "u3";
  hook.onUser(current);
  key = true;
  hook.onServiceState(false, false);
  settle();
  EXPECT_EQ(fired, (std::vector<std::string>{"auth-restore", "auth"}));
}

// A part of the schedule is not made without one of its parts, and says which, instead of running
// without it.
TEST_F(SyncScheduleTest, APartOfTheScheduleWithoutOneOfItsPartsIsNotMadeAndSaysWhich) {
  const auto noBlock = [] { return std::optional<std::pair<std::string, std::string>>(); };
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] {
         auto parts = parts_;
         parts.push = nullptr;
         SyncCycleRunner made(std::move(parts));
       },
       "sync cycle: no push"},
      {[&] {
         auto parts = parts_;
         parts.signedInUser = nullptr;
         SyncCycleRunner made(std::move(parts));
       },
       "sync cycle: no signed-in user"},
      {[&] {
         auto parts = parts_;
         parts.gate = nullptr;
         SyncCycleRunner made(std::move(parts));
       },
       "sync cycle: no manual sync gate"},
      {[&] { SyncScheduler made({runner.get(), &steps, &gate, noBlock, {}}); }, "sync scheduler: no connections refresh"},
      {[&] { SyncScheduler made({runner.get(), &steps, &gate, {}, [](const SyncTrigger&) {}}); },
       "sync scheduler: no version gate"},
      {[&] {
         AuthSyncHook made({[] { return true; }, [] { return std::optional<std::string>(); }, {}, [](SyncTrigger) {}, [] {}});
       },
       "auth sync hook: no state load"},
  };
  for (const auto& [make, message] : cases) {
    try {
      make();
      ADD_FAILURE() << "made without its part: " << message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace qzv::cloud
