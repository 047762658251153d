// A view of the song and the transport in step, on a fake clock and pumped frames: the page steps
// and the timed page turns, page requests and the sheet that fits its view for both views; the song
// sheet's lead-in countdown, smooth autoscroll, resume after a user scroll, stops and page layout
// passes coming to rest; the score sheet's one-pixel autoscroll steps, drags, its page timer and
// page moves, seeks and the end of the song.
#include "song_view/screen/transport_follow.h"

#include <gtest/gtest.h>

#include <ostream>

#include "core/fake_clock.h"

namespace qzv::song_view {

// The followed view by name in the test list.
void PrintTo(FollowedView view, std::ostream* os) { *os << (view == FollowedView::songSheet ? "songSheet" : "scoreSheet"); }

namespace {

using namespace std::chrono_literals;
using audio::PlaybackPhase;
using settings::TheaterAdvanceMode;

// A scroll view of `content` pixels in a viewport of `viewport` pixels.
class FakeViewport : public SheetViewport {
 public:
  TransportFollow* follow = nullptr;
  double content = 2000, viewport = 500, at = 0, space = 0;
  bool attached = true;
  bool countSpace = true;  // the view grows by the space below the content
  std::pair<double, double> size{800, 500};
  std::vector<editor::PageBlock> blocks;
  bool frames = false;
  double windowTop = -1, windowHeight = -1;
  int pagingCalls = 0;

  bool laidOut() const override { return attached; }
  double offset() const override { return at; }
  double maxExtent() const override { return std::max(0.0, content + (countSpace ? space : 0) - viewport); }
  double viewportHeight() const override { return viewport; }
  std::pair<double, double> viewSize() const override { return size; }
  void setOffset(double o) override {
    at = std::clamp(o, 0.0, maxExtent());
    if (follow) follow->onSheetScroll();
  }
  std::vector<editor::PageBlock> pageBlocks() const override { return blocks; }
  void showPaging(bool, double top, double height, double lastPageSpace) override {
    windowTop = top;
    windowHeight = height;
    space = lastPageSpace;
    ++pagingCalls;
  }
  void wantFrames(bool on) override { frames = on; }
  void userScroll(double o) {
    at = std::clamp(o, 0.0, maxExtent());
    follow->onUserScroll();
  }
};

class TransportFollowTest : public ::testing::Test {
 protected:
  explicit TransportFollowTest(FollowedView view, bool theaterOn, std::chrono::milliseconds frame)
      : followed(view), theater(theaterOn), frameStep(frame) {}
  void SetUp() override {
    clock = &core::installFakeClock();
    pages = std::make_unique<core::TheaterPageRequest>();
    transport().stop();
  }
  void open() {
    TransportFollowEnvironment env;
    env.transport = &transport();
    env.pages = pages.get();
    env.advanceMode = [this] { return mode; };
    env.theaterMode = [this] { return theater; };
    env.linkedAudio = [this] { return media; };
    follow = std::make_unique<TransportFollow>(view, followed, std::move(env), *clock);
    view.follow = follow.get();
  }
  void TearDown() override {
    view.follow = nullptr;
    follow.reset();
    transport().stop();
  }
  audio::PlaybackTransport& transport() { return audio::playbackTransport(); }
  const audio::PlaybackTransportState& ts() { return transport().state(); }
  static chordpro::PlaybackSettings settings(std::chrono::milliseconds duration, int leadTime, bool scrollBack) {
    return chordpro::PlaybackSettings::defaults().copyWith(
        {.playbackDuration = std::chrono::duration_cast<std::chrono::seconds>(duration),
         .leadTimeSeconds = leadTime,
         .autoScrollback = scrollBack});
  }
  // A new song of this duration, stopped.
  void song(std::chrono::milliseconds duration, int leadTime = 0, bool scrollBack = false) {
    transport().applySongSettings(settings(duration, leadTime, scrollBack), true);
  }
  // The duration changed while the song goes on.
  void retime(std::chrono::milliseconds duration) { transport().setTiming(settings(duration, 0, false)); }
  void play() { transport().play(true); }
  // Time passes in frames of `step` (the view's own frame length unless given); timers fire on
  // the way.
  void run(std::chrono::milliseconds total, std::chrono::milliseconds step = 0ms) {
    if (step == 0ms) step = frameStep;
    for (auto t = 0ms; t < total; t += step) {
      clock->advance(step);
      if (view.frames) follow->frame();
    }
  }
  void settleFrames(int n = 10) {
    for (int i = 0; i < n && view.frames; ++i) follow->frame();
  }

  FollowedView followed;
  core::FakeClock* clock = nullptr;
  FakeViewport view;
  std::unique_ptr<core::TheaterPageRequest> pages;
  std::unique_ptr<TransportFollow> follow;
  TheaterAdvanceMode mode = TheaterAdvanceMode::autoscroll;
  bool theater;
  std::chrono::milliseconds frameStep;
  audio::MediaPlaybackState media;
};

// The song screen's sheet, theater mode off, frames of 100 ms.
class SongSheetFollowTest : public TransportFollowTest {
 protected:
  SongSheetFollowTest() : TransportFollowTest(FollowedView::songSheet, false, 100ms) {}
};

// The score-sheet viewer, theater mode on, frames of 16 ms.
class ScoreSheetFollowTest : public TransportFollowTest {
 protected:
  ScoreSheetFollowTest() : TransportFollowTest(FollowedView::scoreSheet, true, 16ms) {}
};

// What both views do alike.
class BothViewsFollowTest : public TransportFollowTest, public ::testing::WithParamInterface<FollowedView> {
 protected:
  BothViewsFollowTest() : TransportFollowTest(GetParam(), true, 50ms) {}
};

INSTANTIATE_TEST_SUITE_P(Views, BothViewsFollowTest, ::testing::Values(FollowedView::songSheet, FollowedView::scoreSheet),
                         [](const auto& info) {
                           return info.param == FollowedView::songSheet ? std::string("SongSheet") : std::string("ScoreSheet");
                         });

TEST_P(BothViewsFollowTest, PageStepsAreScreenfulsOrHalfScreenfuls) {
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
    EXPECT_EQ(follow->sheetPageCount(), c.count) << c.content;
  }
  EXPECT_EQ(follow->sheetPageExtent(), 250);
  mode = TheaterAdvanceMode::manualPageTurn;
  view.at = 1499.7;
  EXPECT_EQ(follow->currentSheetPageIndex(), 3);
}

TEST_P(BothViewsFollowTest, PageRequestsActOnlyInTheaterPageModes) {
  view.content = 2000;
  open();
  mode = TheaterAdvanceMode::autoscroll;
  pages->request(core::TheaterPageDirection::next);
  run(400ms);
  EXPECT_EQ(view.at, 0);
  mode = TheaterAdvanceMode::manualPageTurn;
  theater = false;
  pages->request(core::TheaterPageDirection::next);
  run(400ms);
  EXPECT_EQ(view.at, 0);
  theater = true;
  pages->request(core::TheaterPageDirection::next);
  pages->request(core::TheaterPageDirection::next);
  run(400ms);
  EXPECT_EQ(view.at, 1000);
  EXPECT_EQ(pages->state().currentPage, 2);
  pages->request(core::TheaterPageDirection::previous);
  run(400ms);
  EXPECT_EQ(view.at, 500);
  song(60s);
  play();
  pages->request(core::TheaterPageDirection::rewind);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  run(700ms);
  EXPECT_EQ(view.at, 0);
}

TEST_P(BothViewsFollowTest, ASheetThatFitsAdvancesByTimeAloneAndLinkedAudioCarriesOn) {
  theater = false;
  view.content = 400;  // fits the viewport
  song(10s);
  open();
  play();
  run(5s, 100ms);
  EXPECT_NEAR(ts().position, 0.5, 0.02);
  EXPECT_EQ(view.at, 0);
  media.phase = audio::MediaPlaybackPhase::playing;
  media.link = chordpro::MediaLink{};
  media.link->followSongState = true;
  run(6s, 100ms);
  EXPECT_EQ(ts().position, 1.0);
  EXPECT_EQ(ts().phase, PlaybackPhase::playing);  // the audio keeps the song going
  EXPECT_FALSE(follow->tickerRunning());
}

TEST_P(BothViewsFollowTest, TimedPageTurnsSplitTheSongOverThePagesAndFollowDurationChanges) {
  // A half-viewport page of 250 px over a maximum extent of 750: four pages, ten seconds each.
  view.content = 1250;
  mode = TheaterAdvanceMode::autoPageTurn;
  open();
  ASSERT_EQ(follow->sheetPageCount(), 4);
  song(40s);
  play();
  std::vector<double> offsets;
  std::vector<int> shown;
  run(5s, 100ms);
  for (int page = 0; page < 4; ++page) {
    offsets.push_back(view.at);
    shown.push_back(pages->state().currentPage);
    if (page < 3) run(10s, 100ms);
  }
  EXPECT_EQ(offsets, (std::vector<double>{0, 250, 500, 750}));
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(pages->state().pageCount, 4);
  run(6s, 100ms);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_EQ(view.at, 750);  // stopped at the end without rewinding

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

// ---- the song sheet -------------------------------------------------------------------------

TEST_F(SongSheetFollowTest, TheLeadInCountsDownWholeSecondsThenPlays) {
  open();
  song(180s, 3);
  transport().play();
  ASSERT_EQ(ts().phase, PlaybackPhase::leadIn);
  EXPECT_TRUE(follow->tickerRunning());
  std::vector<int> seen{ts().leadInRemainingSeconds};
  for (int i = 0; i < 4 && ts().phase == PlaybackPhase::leadIn; ++i) {
    run(1000ms, 250ms);
    seen.push_back(ts().leadInRemainingSeconds);
  }
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(ts().phase, PlaybackPhase::playing);

  // A lead-in of 0 seconds finishes at the first tick.
  transport().stop();
  song(180s, 0);
  transport().startLeadInFor(0, 0, 0);
  if (ts().phase == PlaybackPhase::leadIn) {
    run(16ms, 16ms);
    EXPECT_EQ(ts().phase, PlaybackPhase::playing);
  }
}

TEST_F(SongSheetFollowTest, AutoscrollFromTheMiddleTakesHalfTheDurationAndStopsAtTheEnd) {
  open();
  song(100s);
  view.at = 750;  // half of the maximum extent 1500
  transport().play();
  ASSERT_EQ(ts().phase, PlaybackPhase::playing);
  EXPECT_DOUBLE_EQ(ts().position, 0.5);
  run(25s);
  EXPECT_NEAR(view.at, 1125, 2);
  EXPECT_NEAR(ts().position, 0.75, 0.002);
  run(25s);
  EXPECT_DOUBLE_EQ(view.at, 1500);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_EQ(ts().position, 1.0);
  EXPECT_FALSE(view.frames);
}

TEST_F(SongSheetFollowTest, AUserScrollResumesTheAutoscroll200MsLaterFromTheNewPlace) {
  open();
  song(100s);
  transport().play();
  run(10s);
  EXPECT_NEAR(view.at, 150, 2);
  view.userScroll(1200);
  EXPECT_TRUE(follow->userScrollActive());
  EXPECT_NEAR(ts().position, 0.8, 0.001);
  // The view stays where the user put it until 200 ms after the last scroll.
  run(100ms);
  view.userScroll(1200);
  run(150ms, 50ms);
  EXPECT_DOUBLE_EQ(view.at, 1200);
  run(100ms, 50ms);
  EXPECT_FALSE(follow->userScrollActive());
  // 20 % of 100 s remain for the last 300 px.
  run(10s);
  EXPECT_NEAR(view.at, 1350, 3);
  // A programmatic scroll never starts the timer.
  follow->beginProgrammaticScroll();
  view.setOffset(1360);
  EXPECT_FALSE(follow->userScrollActive());
}

TEST_F(SongSheetFollowTest, PointersResumeWhenTheLastOneLifts) {
  open();
  song(100s);
  transport().play();
  follow->onPointerDown();
  follow->onPointerDown();
  view.userScroll(300);

  follow->onPointerUp();
  EXPECT_EQ(follow->pointersDown(), 1);
  follow->onPointerUp();
  follow->onPointerUp();  // a stray cancel
  EXPECT_EQ(follow->pointersDown(), 0);
  run(10s);
  // Resumed from 300 of 1500 with 80 % of the time for 1200 px.
  EXPECT_NEAR(view.at, 450, 3);
}

TEST_F(SongSheetFollowTest, AStopRewindsTheViewOrLeavesItAtTheEnd) {
  open();
  song(100s, 0, true);
  transport().play();
  run(50s);
  transport().stop(true);
  run(700ms, 50ms);
  EXPECT_DOUBLE_EQ(view.at, 0);
  EXPECT_EQ(follow->currentPage(), 0);

  transport().play();
  run(50s);
  const double at = view.at;
  transport().stop(false);
  run(700ms, 50ms);
  EXPECT_DOUBLE_EQ(view.at, at);
}

TEST_F(SongSheetFollowTest, AutoPageTurnsTurnInTheFrameOfTheirTimeAndADurationChangeKeepsThePage) {
  // A half-viewport page of 250 px over a maximum extent of 750: four pages.
  view.content = 1250;
  theater = true;
  mode = TheaterAdvanceMode::autoPageTurn;
  open();
  song(40s);
  transport().play();
  std::vector<int> pagesSeen;
  for (int s = 0; s < 35; s += 5) {
    run(5s);
    pagesSeen.push_back(follow->currentPage());
  }
  EXPECT_EQ(pagesSeen, (std::vector<int>{0, 1, 1, 2, 2, 3, 3}));

  // Past the middle of the song it becomes twice as long: the page stays, the rest takes longer.
  transport().stop(true);
  run(700ms, 50ms);
  transport().play();
  run(25s);
  EXPECT_EQ(follow->currentPage(), 2);
  transport().setTiming(ts().settings.copyWith({.playbackDuration = 80s}));
  run(9s);
  EXPECT_EQ(follow->currentPage(), 2);
  run(2s);
  EXPECT_EQ(follow->currentPage(), 3);
}

TEST_F(SongSheetFollowTest, ATurnDuringATurnFinishesItAndAPageBeyondTheLastIsTheLast) {
  view.content = 1500;
  theater = true;
  mode = TheaterAdvanceMode::manualPageTurn;
  open();
  pages->request(core::TheaterPageDirection::next);
  run(400ms, 50ms);
  EXPECT_EQ(follow->currentPage(), 1);
  EXPECT_DOUBLE_EQ(view.at, 500);
  // Two turns in quick succession: the second one finishes the turn.
  pages->request(core::TheaterPageDirection::next);
  run(100ms, 50ms);
  pages->request(core::TheaterPageDirection::previous);
  run(400ms, 50ms);
  EXPECT_EQ(follow->currentPage(), 1);
  EXPECT_DOUBLE_EQ(view.at, 500);
  EXPECT_FALSE(follow->programmaticScroll());
  // Beyond the last page stays on the last page.
  follow->goToPage(9, false);
  EXPECT_EQ(follow->currentPage(), 2);
  EXPECT_DOUBLE_EQ(view.at, 1000);
}

// Blocks of `h` px from 24 on.
std::vector<editor::PageBlock> lines(int n, double h = 60) {
  std::vector<editor::PageBlock> out;
  for (int i = 0; i < n; ++i) out.push_back({24.0 + h * i, 24.0 + h * (i + 1), false, false});
  return out;
}

TEST_F(SongSheetFollowTest, PageLayoutPassesComeToRestAndLeavingPageModeClearsTheWindow) {
  view.blocks = lines(30);  // 1824 px of content
  view.content = 1848;
  theater = true;
  mode = TheaterAdvanceMode::manualPageTurn;
  open();
  follow->schedulePageLayout();
  settleFrames(20);
  ASSERT_TRUE(follow->pageLayout().has_value());
  const int passes = follow->pageLayoutPasses();
  EXPECT_FALSE(view.frames);
  for (int i = 0; i < 5; ++i) {
    follow->schedulePageLayout();
    settleFrames();
  }
  EXPECT_EQ(follow->pageLayoutPasses(), passes + 5);
  EXPECT_GT(view.windowHeight, 0);
  const int calls = view.pagingCalls;
  follow->schedulePageLayout();
  settleFrames();
  EXPECT_EQ(view.pagingCalls, calls);  // an unchanged layout rebuilds nothing

  theater = false;
  follow->onLayoutInputsChanged();
  settleFrames();
  EXPECT_FALSE(follow->pageLayout().has_value());
  EXPECT_EQ(view.windowHeight, 0);
  EXPECT_EQ(view.space, 0);
}

TEST_F(SongSheetFollowTest, APageKeptAcrossAResizeIsRestoredEvenWhenTheViewCannotReachItsStart) {
  // Two pages; the second starts at 444 and its offset 428 is reached through the space below
  // the content.
  view.blocks = lines(29, 30);
  view.content = 918;
  theater = true;
  mode = TheaterAdvanceMode::manualPageTurn;
  open();
  follow->schedulePageLayout();
  settleFrames();
  ASSERT_EQ(follow->pageLayout()->starts, (std::vector<double>{0, 444}));
  follow->goToPage(1, false);
  settleFrames();
  EXPECT_DOUBLE_EQ(view.at, 428);
  // The window is resized and the view has not grown by that space yet: it cannot scroll past
  // 418, short of the page's offset. The page is restored at what the view can reach, and the
  // restoring ends there instead of asking again every frame.
  view.countSpace = false;
  view.size = {1200, 500};
  follow->schedulePageLayout();
  settleFrames(50);
  EXPECT_FALSE(follow->pendingPage().has_value());
  EXPECT_FALSE(view.frames);
  EXPECT_EQ(follow->currentPage(), 1);
  EXPECT_DOUBLE_EQ(view.at, 418);

  // Leaving page mode drops a page still waiting to be restored.
  view.size = {900, 500};
  view.attached = false;
  follow->schedulePageLayout();
  settleFrames();
  theater = false;
  view.attached = true;
  follow->onLayoutInputsChanged();
  settleFrames(50);
  EXPECT_FALSE(follow->pendingPage().has_value());
  EXPECT_FALSE(view.frames);
}

// ---- the score sheet ------------------------------------------------------------------------

TEST_F(ScoreSheetFollowTest, AutoscrollMovesInWholePixelsAndReachesTheEndWithTheSong) {
  song(1500s);
  open();
  play();
  ASSERT_TRUE(follow->tickerRunning());
  EXPECT_TRUE(follow->autoscrollActive());
  // One pixel is 1 s of this song: frames of 16 ms add up until the step is worth a pixel.
  run(900ms);
  EXPECT_EQ(view.at, 0);
  run(200ms);
  EXPECT_NEAR(view.at, 1, 0.05);

  // Half the song later the view is at the middle; at the end the song stops and rewinds.
  transport().stop();
  song(30s, 0, true);
  play();
  run(15s, 100ms);
  EXPECT_NEAR(view.at, 750, 10);
  run(16s, 100ms);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_FALSE(follow->tickerRunning());
  run(700ms);
  EXPECT_EQ(view.at, 0);
}

TEST_F(ScoreSheetFollowTest, TimeAloneHandsOverWhenTheSheetBecomesScrollableAndEndsTheSong) {
  view.content = 400;
  song(10s);
  open();
  play();
  run(5s, 100ms);
  EXPECT_TRUE(follow->timeOnlyMode());
  // The view becomes scrollable (the pages were laid out): it takes up the transport's position.
  view.content = 1500;
  run(100ms, 100ms);
  EXPECT_FALSE(follow->timeOnlyMode());
  EXPECT_NEAR(view.at, ts().position * 1000, 15);
  view.content = 400;
  run(6s, 100ms);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_TRUE(ts().stoppedAtEnd);

  // Without a duration nothing starts.
  view.content = 2000;
  song(0ms);
  play();
  EXPECT_FALSE(follow->tickerRunning());
}

TEST_F(ScoreSheetFollowTest, ADragPausesTheAutoscrollWhichGoesOnFromWhereTheViewWasLeft) {
  song(150s);
  open();
  play();
  run(10s, 100ms);
  const double before = view.at;
  EXPECT_NEAR(before, 100, 2);
  follow->onPointerDown();
  view.userScroll(1000);
  run(5s, 100ms);
  EXPECT_EQ(view.at, 1000);
  EXPECT_NEAR(ts().position, 1000.0 / 1500, 0.002);
  follow->onPointerUp();
  run(1s, 100ms);
  // From 1000 on at 10 px a second; the drag's five seconds were not caught up.
  EXPECT_NEAR(view.at, 1010, 2);
  // A wheel scroll (no pointer held) also moves the start: the next step goes on from there.
  view.userScroll(200);
  run(1s, 100ms);
  EXPECT_NEAR(view.at, 210, 2);
  // Scrolling to the very end by hand while playing stops the song.
  follow->stopSheetAutoscrollTicker();
  view.userScroll(1500);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
}

TEST_F(ScoreSheetFollowTest, StartingAtTheEndStopsInsteadOfScrolling) {
  song(60s);
  open();
  view.at = 1499;
  play();
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_FALSE(follow->tickerRunning());
}

TEST_F(ScoreSheetFollowTest, TimedPageTurnsMoveOnTheTimerAtTheStartOfEachPage) {
  mode = TheaterAdvanceMode::autoPageTurn;
  view.content = 1000;  // three half-screen pages
  song(90s);
  open();
  ASSERT_EQ(follow->sheetPageCount(), 3);
  play();
  ASSERT_TRUE(follow->pageTimerRunning());
  run(29900ms, 100ms);
  EXPECT_EQ(view.at, 0);
  run(600ms, 50ms);
  EXPECT_EQ(view.at, 250);
  EXPECT_EQ(pages->state().currentPage, 1);
  EXPECT_EQ(pages->state().pageCount, 3);
  run(30s, 50ms);
  EXPECT_EQ(view.at, 500);
  EXPECT_NEAR(ts().position, 2.0 / 3, 0.01);
}

TEST_F(ScoreSheetFollowTest, ARequestedPageReanchorsTheTimedAdvance) {
  mode = TheaterAdvanceMode::autoPageTurn;
  view.content = 1250;  // four half-screen pages
  song(120s);
  open();
  ASSERT_EQ(follow->sheetPageCount(), 4);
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

TEST_F(ScoreSheetFollowTest, AOnePageSheetAdvancesTheTransportByWholeTicks) {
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
  EXPECT_FALSE(follow->pageTimerRunning());
}

TEST_F(ScoreSheetFollowTest, PageMovesClampReplaceOneAnotherAndAlwaysClearTheFlag) {
  mode = TheaterAdvanceMode::manualPageTurn;
  view.content = 2500;  // five pages
  open();
  follow->animateToPageIndex(7);
  EXPECT_TRUE(follow->pageMoveInProgress());
  run(300ms);
  EXPECT_EQ(view.at, 2000);
  EXPECT_FALSE(follow->pageMoveInProgress());
  EXPECT_EQ(pages->state().currentPage, 4);
  follow->animateToPageIndex(-1);
  run(300ms);
  EXPECT_EQ(view.at, 0);

  // A second move while the first runs takes over; the first ends quietly.
  follow->animateToPageIndex(1);
  run(100ms);
  follow->animateToPageIndex(3);
  EXPECT_TRUE(follow->pageMoveInProgress());
  run(300ms);
  EXPECT_EQ(view.at, 1500);
  EXPECT_FALSE(follow->pageMoveInProgress());
  // The user's scroll ends a move where it is.
  follow->animateToPageIndex(0);
  run(50ms);
  view.userScroll(900);
  EXPECT_FALSE(follow->pageMoveInProgress());
  run(300ms);
  EXPECT_EQ(view.at, 900);

  // A sheet shorter than its view does not move; the indicator is refreshed.
  view.content = 300;
  view.at = 0;
  follow->animateToPageIndex(2);
  EXPECT_FALSE(follow->pageMoveInProgress());
  EXPECT_EQ(pages->state().pageCount, 1);
  EXPECT_EQ(pages->state().currentPage, 0);
}

TEST_F(ScoreSheetFollowTest, SeeksMoveTheViewAndTheAdvanceResumesAfterTheDrag) {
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
