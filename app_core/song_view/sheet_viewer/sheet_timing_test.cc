// The score sheet and the transport in step, on a fake clock and pumped frames: the page steps,
// the autoscroll ticker (one-pixel steps, time alone when nothing scrolls, a drag yields), timed
// page turns and their re-anchoring, requested page moves, seeks, stops and the end of the song.
#include "song_view/sheet_viewer/sheet_timing.h"

#include <gtest/gtest.h>

#include "core/fake_clock.h"

namespace qzv::song_view {
namespace {

using namespace std::chrono_literals;
using audio::PlaybackPhase;
using settings::TheaterAdvanceMode;

// One vertical scroll view of `content` pixels in a viewport of `viewport` pixels.
class FakeSheetView : public SheetViewport {
 public:
  SheetTiming* timing = nullptr;
  double content = 2000, viewport = 500, at = 0;
  bool frames = false;

  bool laidOut() const override { return true; }
  double offset() const override { return at; }
  double maxExtent() const override { return std::max(0.0, content - viewport); }
  double viewportHeight() const override { return viewport; }
  std::pair<double, double> viewSize() const override { return {800, viewport}; }
  void setOffset(double o) override {
    at = std::clamp(o, 0.0, maxExtent());
    if (timing) timing->onSheetScroll();
  }
  std::vector<editor::PageBlock> pageBlocks() const override { return {}; }
  void showPaging(bool, double, double, double) override {}
  void wantFrames(bool on) override { frames = on; }
  void userScroll(double o) {
    at = std::clamp(o, 0.0, maxExtent());
    timing->onUserScroll();
  }
};

class SheetTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    pages = std::make_unique<core::TheaterPageRequest>();
    transport().stop();
  }
  void open() {
    SheetTimingEnvironment env;
    env.transport = &transport();
    env.pages = pages.get();
    env.advanceMode = [this] { return mode; };
    env.theaterMode = [this] { return theater; };
    env.linkedAudio = [this] { return media; };
    timing = std::make_unique<SheetTiming>(view, std::move(env), *clock);
    view.timing = timing.get();
  }
  void TearDown() override {
    view.timing = nullptr;
    timing.reset();
    transport().stop();
  }
  audio::PlaybackTransport& transport() { return audio::playbackTransport(); }
  const audio::PlaybackTransportState& ts() { return transport().state(); }
  // A new song of this duration, stopped.
  void song(std::chrono::milliseconds duration, bool scrollBack = false) {
    transport().applySongSettings(settings(duration, scrollBack), true);
  }
  // The duration changed while the song goes on.
  void retime(std::chrono::milliseconds duration) { transport().setTiming(settings(duration, false)); }
  static chordpro::PlaybackSettings settings(std::chrono::milliseconds duration, bool scrollBack) {
    return chordpro::PlaybackSettings::defaults().copyWith(
        {.playbackDuration = std::chrono::duration_cast<std::chrono::seconds>(duration), .autoScrollback = scrollBack});
  }
  void play() { transport().play(true); }
  // Time passes in frames of `step`; the page timer fires on the way.
  void run(std::chrono::milliseconds total, std::chrono::milliseconds step = 16ms) {
    for (auto t = 0ms; t < total; t += step) {
      clock->advance(step);
      if (view.frames) timing->frame();
    }
  }

  core::FakeClock* clock = nullptr;
  FakeSheetView view;
  std::unique_ptr<core::TheaterPageRequest> pages;
  std::unique_ptr<SheetTiming> timing;
  TheaterAdvanceMode mode = TheaterAdvanceMode::autoscroll;
  bool theater = true;
  audio::MediaPlaybackState media;
};

TEST_F(SheetTimingTest, PageStepsAreScreenfulsOrHalfScreenfuls) {
  open();
  struct Case {
    double content;
    TheaterAdvanceMode mode;
    int count;
  };
  // viewport 500: a maximum extent of exactly one step gives 2 pages, nothing to scroll 1.
  for (const auto& c : {Case{1000, TheaterAdvanceMode::autoscroll, 2}, Case{400, TheaterAdvanceMode::autoscroll, 1},
                        Case{2000, TheaterAdvanceMode::manualPageTurn, 4}, Case{2000, TheaterAdvanceMode::autoPageTurn, 7},
                        Case{2000, TheaterAdvanceMode::manualHalfPageTurn, 7}}) {
    view.content = c.content;
    mode = c.mode;
    EXPECT_EQ(timing->sheetPageCount(), c.count) << c.content;
  }
  EXPECT_EQ(timing->sheetPageExtent(), 250);
  mode = TheaterAdvanceMode::manualPageTurn;
  view.at = 1499.7;
  EXPECT_EQ(timing->currentSheetPageIndex(), 3);
}

TEST_F(SheetTimingTest, AutoscrollMovesInWholePixelsAndReachesTheEndWithTheSong) {
  song(1500s);
  open();
  play();
  ASSERT_TRUE(timing->tickerRunning());
  EXPECT_TRUE(timing->autoscrollActive());
  // One pixel is 1 s of this song: frames of 16 ms add up until the step is worth a pixel.
  run(900ms);
  EXPECT_EQ(view.at, 0);
  run(200ms);
  EXPECT_NEAR(view.at, 1, 0.05);

  // Half the song later the view is at the middle; at the end the song stops and rewinds.
  transport().stop();
  song(30s, true);
  play();
  run(15s, 100ms);
  EXPECT_NEAR(view.at, 750, 10);
  run(16s, 100ms);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_FALSE(timing->tickerRunning());
  run(700ms);
  EXPECT_EQ(view.at, 0);
}

TEST_F(SheetTimingTest, ASheetThatFitsAdvancesByTimeAloneAndLinkedAudioCarriesOn) {
  view.content = 400;
  song(10s);
  open();
  play();
  run(5s, 100ms);
  EXPECT_TRUE(timing->timeOnlyMode());
  EXPECT_NEAR(ts().position, 0.5, 0.02);
  EXPECT_EQ(view.at, 0);
  // The view becomes scrollable (the pages were laid out): it takes up the transport's position.
  view.content = 1500;
  run(100ms, 100ms);
  EXPECT_FALSE(timing->timeOnlyMode());
  EXPECT_NEAR(view.at, ts().position * 1000, 15);
  view.content = 400;
  run(6s, 100ms);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_TRUE(ts().stoppedAtEnd);

  // With linked audio that follows the song, the song goes on at the end.
  media.phase = audio::MediaPlaybackPhase::playing;
  media.link = chordpro::MediaLink{};
  media.link->followSongState = true;
  play();
  run(11s, 100ms);
  EXPECT_EQ(ts().phase, PlaybackPhase::playing);
  EXPECT_EQ(ts().position, 1);

  // Without a duration nothing starts.
  transport().stop();
  view.content = 2000;
  song(0ms);
  play();
  EXPECT_FALSE(timing->tickerRunning());
}

TEST_F(SheetTimingTest, ADragPausesTheAutoscrollWhichGoesOnFromWhereTheViewWasLeft) {
  song(150s);
  open();
  play();
  run(10s, 100ms);
  const double before = view.at;
  EXPECT_NEAR(before, 100, 2);
  timing->onPointerDown();
  view.userScroll(1000);
  run(5s, 100ms);
  EXPECT_EQ(view.at, 1000);
  EXPECT_NEAR(ts().position, 1000.0 / 1500, 0.002);
  timing->onPointerUp();
  run(1s, 100ms);
  // From 1000 on at 10 px a second; the drag's five seconds were not caught up.
  EXPECT_NEAR(view.at, 1010, 2);
  // A wheel scroll (no pointer held) also moves the start: the next step goes on from there.
  view.userScroll(200);
  run(1s, 100ms);
  EXPECT_NEAR(view.at, 210, 2);
  // Scrolling to the very end by hand while playing stops the song.
  timing->stopSheetAutoscrollTicker();
  view.userScroll(1500);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
}

TEST_F(SheetTimingTest, StartingAtTheEndStopsInsteadOfScrolling) {
  song(60s);
  open();
  view.at = 1499;
  play();
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_FALSE(timing->tickerRunning());
}

TEST_F(SheetTimingTest, TimedPageTurnsSplitTheSongOverThePagesAndFollowDurationChanges) {
  mode = TheaterAdvanceMode::autoPageTurn;
  view.content = 1000;  // three half-screen pages
  song(90s);
  open();
  ASSERT_EQ(timing->sheetPageCount(), 3);
  play();
  ASSERT_TRUE(timing->pageTimerRunning());
  run(29900ms, 100ms);
  EXPECT_EQ(view.at, 0);
  run(600ms, 50ms);
  EXPECT_EQ(view.at, 250);
  EXPECT_EQ(pages->state().currentPage, 1);
  EXPECT_EQ(pages->state().pageCount, 3);
  run(30s, 50ms);
  EXPECT_EQ(view.at, 500);
  EXPECT_NEAR(ts().position, 2.0 / 3, 0.01);

  // 120 s to 60 s at 30 s: the progress stays at 0.25.
  transport().stop();
  view.content = 2000;
  song(120s);
  play();
  run(30s, 100ms);
  EXPECT_NEAR(ts().position, 0.25, 0.002);
  retime(60s);
  run(100ms, 100ms);
  EXPECT_NEAR(ts().position, 0.25, 0.003);
}

TEST_F(SheetTimingTest, ARequestedPageReanchorsTheTimedAdvance) {
  mode = TheaterAdvanceMode::autoPageTurn;
  view.content = 1250;  // four half-screen pages
  song(120s);
  open();
  ASSERT_EQ(timing->sheetPageCount(), 4);
  play();
  run(10s, 100ms);
  pages->request(core::TheaterPageDirection::next);
  run(400ms, 50ms);
  EXPECT_EQ(view.at, 250);
  // The timed advance goes on from 30 s, the start of page 1; the view is not moved back.
  EXPECT_NEAR(ts().position, 30.4 / 120, 0.003);
  run(30s, 100ms);
  EXPECT_EQ(view.at, 500);
}

TEST_F(SheetTimingTest, AOnePageSheetAdvancesTheTransportByWholeTicks) {
  mode = TheaterAdvanceMode::autoPageTurn;
  view.content = 300;
  song(10s);
  open();
  play();
  run(1s, 100ms);
  EXPECT_NEAR(ts().position, 0.1, 0.011);
  EXPECT_EQ(view.at, 0);
  run(10s, 100ms);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_FALSE(timing->pageTimerRunning());
}

TEST_F(SheetTimingTest, PageMovesClampReplaceOneAnotherAndAlwaysClearTheFlag) {
  mode = TheaterAdvanceMode::manualPageTurn;
  view.content = 2500;  // five pages
  open();
  timing->animateToPageIndex(7);
  EXPECT_TRUE(timing->pageMoveInProgress());
  run(300ms);
  EXPECT_EQ(view.at, 2000);
  EXPECT_FALSE(timing->pageMoveInProgress());
  EXPECT_EQ(pages->state().currentPage, 4);
  timing->animateToPageIndex(-1);
  run(300ms);
  EXPECT_EQ(view.at, 0);

  // A second move while the first runs takes over; the first ends quietly.
  timing->animateToPageIndex(1);
  run(100ms);
  timing->animateToPageIndex(3);
  EXPECT_TRUE(timing->pageMoveInProgress());
  run(300ms);
  EXPECT_EQ(view.at, 1500);
  EXPECT_FALSE(timing->pageMoveInProgress());
  // The user's scroll ends a move where it is.
  timing->animateToPageIndex(0);
  run(50ms);
  view.userScroll(900);
  EXPECT_FALSE(timing->pageMoveInProgress());
  run(300ms);
  EXPECT_EQ(view.at, 900);

  // A sheet shorter than its view does not move; the indicator is refreshed.
  view.content = 300;
  view.at = 0;
  timing->animateToPageIndex(2);
  EXPECT_FALSE(timing->pageMoveInProgress());
  EXPECT_EQ(pages->state().pageCount, 1);
  EXPECT_EQ(pages->state().currentPage, 0);
}

TEST_F(SheetTimingTest, PageRequestsActOnlyInTheaterPageModes) {
  view.content = 2000;
  open();
  mode = TheaterAdvanceMode::autoscroll;
  pages->request(core::TheaterPageDirection::next);
  run(300ms);
  EXPECT_EQ(view.at, 0);
  mode = TheaterAdvanceMode::manualPageTurn;
  theater = false;
  pages->request(core::TheaterPageDirection::next);
  run(300ms);
  EXPECT_EQ(view.at, 0);
  theater = true;
  pages->request(core::TheaterPageDirection::next);
  pages->request(core::TheaterPageDirection::next);
  run(300ms);
  EXPECT_EQ(view.at, 1000);
  pages->request(core::TheaterPageDirection::previous);
  run(300ms);
  EXPECT_EQ(view.at, 500);
  song(60s);
  play();
  pages->request(core::TheaterPageDirection::rewind);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  run(700ms);
  EXPECT_EQ(view.at, 0);
}

TEST_F(SheetTimingTest, SeeksMoveTheViewAndTheAdvanceResumesAfterTheDrag) {
  song(100s);
  open();
  play();
  run(1s, 100ms);
  transport().beginScrub();
  transport().setProgress(0.5);
  EXPECT_EQ(view.at, 750);
  EXPECT_FALSE(ts().seekRequest);
  run(1s, 100ms);
  // No advance while the slider is held.
  EXPECT_EQ(view.at, 750);
  transport().endScrub(0.6);
  EXPECT_EQ(view.at, 900);
  run(1s, 100ms);
  EXPECT_NEAR(view.at, 915, 2);

  // A stop at the end (parked) leaves the view; play starts again from the top.
  transport().stop(false);
  run(700ms);
  EXPECT_GT(view.at, 900);
  play();
  EXPECT_EQ(view.at, 0);
  // A stop elsewhere scrolls back to the top in 600 ms.
  run(2s, 100ms);
  transport().stop();
  run(300ms, 100ms);
  EXPECT_GT(view.at, 0);
  run(400ms, 100ms);
  EXPECT_EQ(view.at, 0);
}

}  // namespace
}  // namespace qzv::song_view
