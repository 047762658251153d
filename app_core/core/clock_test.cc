// Tests of time for timers, debounces and delays, behind one injectable clock.
#include "core/clock.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "core/fake_clock.h"

namespace qzv::core {
namespace {

using namespace std::chrono_literals;

// Checks timer order, cancelling, repeating and debouncing on a fake clock that moves only when
// the test advances it, then runs the GLib clock on the real main loop. The fake clock makes exact
// times testable without waiting.
TEST(ClockTest, FakeTimersFireInDueOrderAndMayScheduleMore) {
  auto& clock = installFakeClock();
  std::vector<std::string> fired;
  clock.schedule(30ms, [&] { fired.push_back("c30"); });
  clock.schedule(10ms, [&] {
    fired.push_back("a10");
    clock.schedule(5ms, [&] { fired.push_back("a15"); });
  });
  const auto cancelled = clock.schedule(20ms, [&] { fired.push_back("never"); });
  clock.schedule(10ms, [&] { fired.push_back("b10"); });  // same time: order of scheduling
  clock.cancel(cancelled);
  clock.cancel(cancelled);  // twice is harmless

  clock.advance(12ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a10", "b10"}));
  const auto before = clock.now();
  // The clock goes from 12 to 32 ms. The nested timer counts from the 10 ms at which its parent
  // fired, so it is due at 15 ms, ahead of the one at 30 ms.
  clock.advance(20ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a10", "b10", "a15", "c30"}));
  EXPECT_EQ(clock.now() - before, 20ms);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ClockTest, PeriodicTimerAndDebouncer) {
  auto& clock = installFakeClock();
  int ticks = 0;
  Timer periodic;
  periodic.startPeriodic(100ms, [&] {
    // The ticks come at 100, 200 and 300 ms. By the third the fourth is already armed, so the
    // cancel has to remove it.
    if (++ticks == 3) periodic.cancel();
  });
  clock.advance(1s);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(periodic.active());

  Debouncer save(500ms);
  std::vector<int> saved;
  save.call([&] { saved.push_back(1); });
  clock.advance(300ms);
  // The first call was due at 500 ms; this one, made at 300 ms, moves the end to 800 ms. Nothing
  // has run at 600 ms, and only the second function has at 900 ms.
  save.call([&] { saved.push_back(2); });  // restarts the wait; only the last call runs
  clock.advance(300ms);
  EXPECT_TRUE(saved.empty());
  clock.advance(300ms);
  EXPECT_EQ(saved, std::vector<int>{2});

  save.call([&] { saved.push_back(3); });
  save.flush();  // e.g. on quit: runs now, not again later
  clock.advance(1s);
  EXPECT_EQ(saved, (std::vector<int>{2, 3}));

  {
    Timer scoped;
    scoped.start(10ms, [&] { saved.push_back(99); });
  }
  clock.advance(1s);
  EXPECT_EQ(saved, (std::vector<int>{2, 3}));
}

TEST(ClockTest, RealClockFiresOnTheMainLoop) {
  bool fired = false;
  RealClock real;
  real.schedule(1ms, [&] { fired = true; });
  const auto cancelled = real.schedule(1ms, [] { FAIL(); });
  real.cancel(cancelled);
  while (!fired) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace qzv::core
