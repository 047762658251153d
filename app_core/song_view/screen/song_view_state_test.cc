// The sheet and the transport in step, on a fake clock and a pumped frame: the lead-in countdown,
// smooth autoscroll, timed page turns, the resume after a user scroll, stops, and the page layout
// passes coming to rest.
#include "song_view/screen/song_view_state.h"

#include <gtest/gtest.h>

#include "core/fake_clock.h"

namespace qzv::song_view {
namespace {

using namespace std::chrono_literals;
using audio::PlaybackPhase;
using settings::TheaterAdvanceMode;

// A scroll view of `content` pixels in a viewport of `viewport` pixels.
class FakeViewport : public SheetViewport {
 public:
  SongViewState* state = nullptr;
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
    if (state) state->onViewScroll();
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
    state->onUserScroll();
  }
};

class SongViewStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &core::installFakeClock();
    pages = std::make_unique<core::TheaterPageRequest>();
  }
  void open() {
    SongViewEnvironment env;
    env.transport = &audio::playbackTransport();
    env.pages = pages.get();
    env.advanceMode = [this] { return mode; };
    env.theaterMode = [this] { return theater; };
    env.linkedAudio = [this] { return media; };
    state = std::make_unique<SongViewState>(view, std::move(env), *clock);
    view.state = state.get();
  }
  void TearDown() override {
    view.state = nullptr;
    state.reset();
  }
  audio::PlaybackTransport& transport() { return audio::playbackTransport(); }
  const audio::PlaybackTransportState& ts() { return transport().state(); }
  void song(std::chrono::seconds duration, int leadTime = 0, bool scrollBack = false) {
    transport().applySongSettings(chordpro::PlaybackSettings::defaults().copyWith(
                                      {.playbackDuration = duration, .leadTimeSeconds = leadTime, .autoScrollback = scrollBack}),
                                  true);
  }
  // Time passes in frames of `step`.
  void run(std::chrono::milliseconds total, std::chrono::milliseconds step = 100ms) {
    for (auto t = 0ms; t < total; t += step) {
      clock->advance(step);
      if (view.frames) state->frame();
    }
  }
  void settleFrames(int n = 10) {
    for (int i = 0; i < n && view.frames; ++i) state->frame();
  }

  core::FakeClock* clock = nullptr;
  FakeViewport view;
  std::unique_ptr<core::TheaterPageRequest> pages;
  std::unique_ptr<SongViewState> state;
  TheaterAdvanceMode mode = TheaterAdvanceMode::autoscroll;
  bool theater = false;
  audio::MediaPlaybackState media;
};

TEST_F(SongViewStateTest, TheLeadInCountsDownWholeSecondsThenPlays) {
  open();
  song(180s, 3);
  transport().play();
  ASSERT_EQ(ts().phase, PlaybackPhase::leadIn);
  EXPECT_TRUE(state->tickerRunning());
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
  transport().startTimedLeadIn(0, 0, 0);
  if (ts().phase == PlaybackPhase::leadIn) {
    run(16ms, 16ms);
    EXPECT_EQ(ts().phase, PlaybackPhase::playing);
  }
}

TEST_F(SongViewStateTest, AutoscrollFromTheMiddleTakesHalfTheDurationAndStopsAtTheEnd) {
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

TEST_F(SongViewStateTest, AUserScrollResumesTheAutoscroll200MsLaterFromTheNewPlace) {
  open();
  song(100s);
  transport().play();
  run(10s);
  EXPECT_NEAR(view.at, 150, 2);
  view.userScroll(1200);
  EXPECT_TRUE(state->userScrollActive());
  EXPECT_NEAR(ts().position, 0.8, 0.001);
  // The view stays where the user put it until 200 ms after the last scroll.
  run(100ms);
  view.userScroll(1200);
  run(150ms, 50ms);
  EXPECT_DOUBLE_EQ(view.at, 1200);
  run(100ms, 50ms);
  EXPECT_FALSE(state->userScrollActive());
  // 20 % of 100 s remain for the last 300 px.
  run(10s);
  EXPECT_NEAR(view.at, 1350, 3);
  // A programmatic scroll never starts the timer.
  state->beginProgrammaticScroll();
  view.setOffset(1360);
  EXPECT_FALSE(state->userScrollActive());
}

TEST_F(SongViewStateTest, PointersResumeWhenTheLastOneLifts) {
  open();
  song(100s);
  transport().play();
  state->onPointerDown();
  state->onPointerDown();
  view.userScroll(300);

  state->onPointerUp();
  EXPECT_EQ(state->pointersDown(), 1);
  state->onPointerUp();
  state->onPointerUp();  // a stray cancel
  EXPECT_EQ(state->pointersDown(), 0);
  run(10s);
  // Resumed from 300 of 1500 with 80 % of the time for 1200 px.
  EXPECT_NEAR(view.at, 450, 3);
}

TEST_F(SongViewStateTest, AStopRewindsTheViewOrLeavesItAtTheEnd) {
  open();
  song(100s, 0, true);
  transport().play();
  run(50s);
  transport().stop(true);
  run(700ms, 50ms);
  EXPECT_DOUBLE_EQ(view.at, 0);
  EXPECT_EQ(state->currentPage(), 0);

  transport().play();
  run(50s);
  const double at = view.at;
  transport().stop(false);
  run(700ms, 50ms);
  EXPECT_DOUBLE_EQ(view.at, at);
}

TEST_F(SongViewStateTest, ASongThatDoesNotScrollAdvancesByTimeAndTheLinkedAudioCarriesItOn) {
  view.content = 300;  // fits the viewport
  open();
  song(10s);
  transport().play();
  run(5s);
  EXPECT_NEAR(ts().position, 0.5, 0.002);
  media.phase = audio::MediaPlaybackPhase::playing;
  media.link = chordpro::MediaLink{};
  media.link->followSongState = true;
  run(6s);
  EXPECT_EQ(ts().position, 1.0);
  EXPECT_EQ(ts().phase, PlaybackPhase::playing);  // the audio keeps the song going
  EXPECT_FALSE(state->tickerRunning());
}

TEST_F(SongViewStateTest, AutoPageTurnStepsFourPagesAndADurationChangeKeepsThePage) {
  // A half-viewport page of 250 px over a maximum extent of 750: four pages.
  view.content = 1250;
  theater = true;
  mode = TheaterAdvanceMode::autoPageTurn;
  open();
  EXPECT_EQ(state->pageCount(), 4);
  song(40s);
  transport().play();
  std::vector<int> pagesSeen;
  for (int s = 0; s < 35; s += 5) {
    run(5s);
    pagesSeen.push_back(state->currentPage());
  }
  EXPECT_EQ(pagesSeen, (std::vector<int>{0, 1, 1, 2, 2, 3, 3}));
  EXPECT_DOUBLE_EQ(view.at, 750);
  EXPECT_EQ(pages->state().currentPage, 3);
  EXPECT_EQ(pages->state().pageCount, 4);
  run(5s);
  EXPECT_EQ(ts().phase, PlaybackPhase::stopped);
  EXPECT_DOUBLE_EQ(view.at, 750);  // stopped at the end without rewinding

  // Past the middle of the song it becomes twice as long: the page stays, the rest takes longer.
  transport().stop(true);
  run(700ms, 50ms);
  transport().play();
  run(25s);
  EXPECT_EQ(state->currentPage(), 2);
  transport().setTiming(ts().settings.copyWith({.playbackDuration = 80s}));
  run(9s);
  EXPECT_EQ(state->currentPage(), 2);
  run(2s);
  EXPECT_EQ(state->currentPage(), 3);
}

TEST_F(SongViewStateTest, PageRequestsTurnPagesInPageModeOnly) {
  view.content = 1500;
  open();
  pages->request(core::TheaterPageDirection::next);
  EXPECT_EQ(state->currentPage(), 0);  // theater off
  theater = true;
  mode = TheaterAdvanceMode::manualPageTurn;
  pages->request(core::TheaterPageDirection::next);
  run(400ms, 50ms);
  EXPECT_EQ(state->currentPage(), 1);
  EXPECT_DOUBLE_EQ(view.at, 500);
  // Two turns in quick succession: the second one finishes the turn.
  pages->request(core::TheaterPageDirection::next);
  run(100ms, 50ms);
  pages->request(core::TheaterPageDirection::previous);
  run(400ms, 50ms);
  EXPECT_EQ(state->currentPage(), 1);
  EXPECT_DOUBLE_EQ(view.at, 500);
  EXPECT_FALSE(state->programmaticScroll());
  // Beyond the last page stays on the last page.
  state->goToPage(9, false);
  EXPECT_EQ(state->currentPage(), 2);
  EXPECT_DOUBLE_EQ(view.at, 1000);
}

// Blocks of `h` px from 24 on.
std::vector<editor::PageBlock> lines(int n, double h = 60) {
  std::vector<editor::PageBlock> out;
  for (int i = 0; i < n; ++i) out.push_back({24.0 + h * i, 24.0 + h * (i + 1), false, false});
  return out;
}

TEST_F(SongViewStateTest, PageLayoutPassesComeToRestAndLeavingPageModeClearsTheWindow) {
  view.blocks = lines(30);  // 1824 px of content
  view.content = 1848;
  theater = true;
  mode = TheaterAdvanceMode::manualPageTurn;
  open();
  state->schedulePageLayout();
  settleFrames(20);
  ASSERT_TRUE(state->pageLayout().has_value());
  const int passes = state->pageLayoutPasses();
  EXPECT_FALSE(view.frames);
  for (int i = 0; i < 5; ++i) {
    state->schedulePageLayout();
    settleFrames();
  }
  EXPECT_EQ(state->pageLayoutPasses(), passes + 5);
  EXPECT_GT(view.windowHeight, 0);
  const int calls = view.pagingCalls;
  state->schedulePageLayout();
  settleFrames();
  EXPECT_EQ(view.pagingCalls, calls);  // an unchanged layout rebuilds nothing

  theater = false;
  state->onLayoutInputsChanged();
  settleFrames();
  EXPECT_FALSE(state->pageLayout().has_value());
  EXPECT_EQ(view.windowHeight, 0);
  EXPECT_EQ(view.space, 0);
}

TEST_F(SongViewStateTest, APageKeptAcrossAResizeIsRestoredEvenWhenTheViewCannotReachItsStart) {
  // Two pages; the second starts at 444 and its offset 428 is reached through the space below
  // the content.
  view.blocks = lines(29, 30);
  view.content = 918;
  theater = true;
  mode = TheaterAdvanceMode::manualPageTurn;
  open();
  state->schedulePageLayout();
  settleFrames();
  ASSERT_EQ(state->pageLayout()->starts, (std::vector<double>{0, 444}));
  state->goToPage(1, false);
  settleFrames();
  EXPECT_DOUBLE_EQ(view.at, 428);
  // The window is resized and the view has not grown by that space yet: it cannot scroll past
  // 418, short of the page's offset. The page is restored at what the view can reach, and the
  // restoring ends there instead of asking again every frame.
  view.countSpace = false;
  view.size = {1200, 500};
  state->schedulePageLayout();
  settleFrames(50);
  EXPECT_FALSE(state->pendingPage().has_value());
  EXPECT_FALSE(view.frames);
  EXPECT_EQ(state->currentPage(), 1);
  EXPECT_DOUBLE_EQ(view.at, 418);

  // Leaving page mode drops a page still waiting to be restored.
  view.size = {900, 500};
  view.attached = false;
  state->schedulePageLayout();
  settleFrames();
  theater = false;
  view.attached = true;
  state->onLayoutInputsChanged();
  settleFrames(50);
  EXPECT_FALSE(state->pendingPage().has_value());
  EXPECT_FALSE(view.frames);
}

}  // namespace
}  // namespace qzv::song_view
