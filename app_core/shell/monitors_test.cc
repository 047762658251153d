// Tests of two light monitors that run for the whole process: slow frames, and gaps in which the
// event loop did not run at all (the machine slept, or the process was stopped).
#include "shell/monitors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fake_clock.h"
#include "diagnostics/debug_events.h"
#include "shell/shell_test_support.h"

namespace qzv::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class MonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    console = testing::captureLogs();
  }
  core::FakeClock* clock = nullptr;
  std::shared_ptr<testing::RecordingConsole> console;
};

engine::FrameTiming frame(std::int64_t totalMs, std::int64_t buildMs = 10, std::int64_t rasterMs = 20) {
  engine::FrameTiming f;
  f.vsyncStart = 1'000'000;
  f.buildStart = f.vsyncStart + 1000;
  f.buildFinish = f.buildStart + buildMs * 1000;
  f.rasterFinish = f.vsyncStart + totalMs * 1000 + 999;  // truncated to whole milliseconds
  f.rasterStart = f.rasterFinish - rasterMs * 1000;
  return f;
}

TEST_F(MonitorsTest, SlowFramesAreLoggedAtMostEveryTwoSeconds) {
  FrameTimingStats stats;
  stats.onFrames({frame(95)});
  EXPECT_THAT(console->lines, IsEmpty());
  stats.onFrames({frame(96)});
  ASSERT_THAT(console->lines, SizeIs(1));
  EXPECT_EQ(console->lines[0], "[AppDebug][ESS][perf] frame stall total_ms=96 build_ms=10 raster_ms=20");

  // Five slow frames within the next 2 s are held back...
  stats.onFrames({frame(100), frame(300), frame(120)});
  clock->advance(1500ms);
  stats.onFrames({frame(150), frame(110)});
  EXPECT_THAT(console->lines, SizeIs(1));
  // ...and the next one after the 2 s carries their count and the worst of them.
  clock->advance(600ms);
  stats.onFrames({frame(200)});
  ASSERT_THAT(console->lines, SizeIs(2));
  EXPECT_EQ(console->lines[1],
            "[AppDebug][ESS][perf] frame stall total_ms=200 build_ms=10 raster_ms=20 suppressed=5 "
            "suppressed_worst_ms=300");
  EXPECT_THAT(stallMonitor().gaps(), IsEmpty());
}

TEST_F(MonitorsTest, AFrameThatSpannedASuspensionRecordsAGap) {
  FrameTimingStats stats;
  stats.onFrames({frame(61'000)});
  ASSERT_THAT(stallMonitor().gaps(), SizeIs(1));
  EXPECT_EQ(stallMonitor().gaps()[0].gap, 61'000'999us);
}

TEST_F(MonitorsTest, StallTimerRecordsLateTicks) {
  startStallMonitor();
  // A tick 74 s after the previous one records nothing (the wall clock jumped, the loop did not run).
  clock->setWallTime(clock->wallNow() + 59s);
  clock->advance(15s);
  EXPECT_THAT(stallMonitor().gaps(), IsEmpty());
  // One that comes 80 s after records 65 s.
  clock->setWallTime(clock->wallNow() + 65s);
  clock->advance(15s);
  ASSERT_THAT(stallMonitor().gaps(), SizeIs(1));
  EXPECT_EQ(stallMonitor().gaps()[0].gap, 65s);
  EXPECT_EQ(stallMonitor().gaps()[0].at, clock->wallNow());
}

TEST_F(MonitorsTest, KeepsTheNewest32Gaps) {
  for (int i = 1; i <= 33; ++i) recordStallGap(clock->wallNow(), std::chrono::seconds(i));
  ASSERT_THAT(stallMonitor().gaps(), SizeIs(32));
  EXPECT_EQ(stallMonitor().gaps().front().gap, 2s);
  EXPECT_EQ(stallMonitor().gaps().back().gap, 33s);
}

TEST_F(MonitorsTest, BackgroundTimeBecomesAGap) {
  using engine::LifecycleState;
  trackBackgroundGap(LifecycleState::paused);
  auto since = stallMonitor().backgroundSince();
  clock->advance(3min);
  trackBackgroundGap(LifecycleState::paused);  // a second "paused" keeps the first time
  trackBackgroundGap(LifecycleState::hidden);
  EXPECT_EQ(stallMonitor().backgroundSince(), since);
  clock->advance(7min);
  trackBackgroundGap(LifecycleState::resumed);
  ASSERT_THAT(stallMonitor().gaps(), SizeIs(1));
  EXPECT_EQ(stallMonitor().gaps()[0].gap, 10min);
  EXPECT_EQ(stallMonitor().backgroundSince(), std::nullopt);
  trackBackgroundGap(LifecycleState::resumed);
  EXPECT_THAT(stallMonitor().gaps(), SizeIs(1));
}

}  // namespace
}  // namespace qzv::shell
