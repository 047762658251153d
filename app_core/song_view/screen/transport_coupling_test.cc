// The song view's page geometry, the progress/page maps and the stop at the end of the song.
#include "song_view/screen/transport_coupling.h"

#include <gtest/gtest.h>

#include "core/container.h"
#include "core/fake_clock.h"

namespace qzv::song_view {
namespace {

// Checks the page arithmetic with plain numbers and the end-of-song behaviour against the real
// transport under a fake clock. The geometry tests call the free functions directly. The fixture's
// tests first bring the transport to playing near the end through playSong, then call one coupling
// function and read the transport's state. Several steps build on the state the step before left
// behind, so their order matters.
TEST(PageGeometry, OffsetsMapToPagesWithTheLastPageWithinHalfAPixel) {
  struct Case {
    double offset, maxExtent, pageExtent;
    int page;
  };
  // maxExtent 1000 and pageExtent 400: pages start at 0, 400, 800 and the end 1000.
  const Case cases[] = {
      {0, 1000, 400, 0},     {399.9, 1000, 400, 0}, {400, 1000, 400, 1}, {999.4, 1000, 400, 2},
      {999.6, 1000, 400, 3}, {1000, 1000, 400, 3},  {-20, 1000, 400, 0}, {5000, 1000, 400, 3},
      {300, 0, 400, 0},      {300, 1000, 0, 0},
  };
  // The rows with a zero extent or a zero page size pin the single-page fallback, which also keeps
  // the division by zero out of reach.
  for (const auto& c : cases) {
    EXPECT_EQ(pageIndexForOffset(c.offset, c.maxExtent, c.pageExtent), c.page) << c.offset << " " << c.maxExtent;
  }
  EXPECT_EQ(pageCountFor(1000, 400), 4);
  EXPECT_EQ(pageCountFor(0, 400), 1);
  EXPECT_DOUBLE_EQ(pageScrollOffset(2, 1000, 400), 800);
  EXPECT_DOUBLE_EQ(pageScrollOffset(3, 1000, 400), 1000);
  // A negative index gives -400, which clamps to the top.
  EXPECT_DOUBLE_EQ(pageScrollOffset(-1, 1000, 400), 0);
  EXPECT_DOUBLE_EQ(pageScrollOffset(2, 1000, -1), 0);
}

TEST(PageGeometry, ProgressAndPagesMapEvenlyOverTheSong) {
  EXPECT_EQ(progressToPageIndex(4, 0.0), 0);
  EXPECT_EQ(progressToPageIndex(4, 0.25), 1);
  // 0.7499 × 4 is 2.9996, so the floor keeps page 2 until exactly 0.75.
  EXPECT_EQ(progressToPageIndex(4, 0.7499), 2);
  EXPECT_EQ(progressToPageIndex(4, 0.75), 3);
  EXPECT_EQ(progressToPageIndex(4, 1.3), 3);
  EXPECT_EQ(progressToPageIndex(4, -0.2), 0);
  EXPECT_EQ(progressToPageIndex(0, 0.9), 0);
  // Index 5 clamps to the last page, 3, and 3 / 4 is 0.75.
  EXPECT_DOUBLE_EQ(pageIndexToProgress(5, 4), 0.75);
  EXPECT_DOUBLE_EQ(pageIndexToProgress(1, 4), 0.25);
  EXPECT_DOUBLE_EQ(pageIndexToProgress(3, 0), 0);
}

TEST(PageGeometry, ScrollMirroringKeepsTheRelativePositionBeyondTwoPixels) {
  EXPECT_EQ(mirroredScrollOffset(50, 100, 0, 400), std::optional<double>(200));
  // The target is 200 and the distance 1.5, so no move is asked for; the next case is 2.1 away and
  // does move.
  EXPECT_EQ(mirroredScrollOffset(50, 100, 198.5, 400), std::nullopt);  // within 2 px
  EXPECT_EQ(mirroredScrollOffset(50, 100, 197.9, 400), std::optional<double>(200));
  EXPECT_EQ(mirroredScrollOffset(150, 100, 0, 400), std::optional<double>(400));
  EXPECT_EQ(mirroredScrollOffset(-5, 100, 300, 400), std::optional<double>(0));
  EXPECT_EQ(mirroredScrollOffset(50, 0, 0, 400), std::nullopt);
  EXPECT_EQ(mirroredScrollOffset(50, 100, 0, 0), std::nullopt);
}

TEST(PageGeometry, ThePagePositionIsWrittenOnceAndKeepsTheRequest) {
  core::TheaterPageRequest pages;
  pages.request(core::TheaterPageDirection::previous);
  int changes = 0;
  // Watched after the request was made, so the counter sees the position writes alone.
  auto c = pages.watch([&](const core::TheaterPageValue&) { ++changes; });
  setSheetPagePosition(pages, 4, 2);
  setSheetPagePosition(pages, 4, 2);
  EXPECT_EQ(changes, 1);
  // The sequence is still 1: publishing a position does not raise it, which is how a listener
  // tells a position from a page turn request.
  EXPECT_EQ(pages.state(), (core::TheaterPageValue{1, core::TheaterPageDirection::previous, 2, 4}));
  c.disconnect();
}

class EndOfSongTest : public ::testing::Test {
 protected:
  // Installed before the transport is asked to play, so no real time enters the positions checked
  // below.
  void SetUp() override { core::installFakeClock(); }
  audio::PlaybackTransport& transport() { return audio::playbackTransport(); }
  void playSong(bool scrollBack) {
    transport().applySongSettings(
        chordpro::PlaybackSettings::defaults().copyWith({.autoScrollback = scrollBack}), true);
    transport().play();
    // Just short of the end, so a later 1.0 or 0.0 must come from the stop itself.
    audio::setTransportProgress(transport(), 0.98);
  }
  audio::MediaPlaybackState audio(audio::MediaPlaybackPhase phase, bool follows) {
    chordpro::MediaLink link;
    link.followSongState = follows;
    return {.link = link, .phase = phase};
  }
};

TEST_F(EndOfSongTest, StopsWithAndWithoutRewindUnlessTheFollowingAudioPlaysOn) {
  playSong(false);
  // An empty media state names no linked audio that carries the song, so the stop goes through.
  stopAutoscrollUnlessAudioPlays(transport(), {});
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::stopped);
  EXPECT_EQ(transport().state().position, 1.0);
  EXPECT_TRUE(transport().state().stoppedAtEnd);

  playSong(true);
  // Audio that plays without following the song does not hold the stop back.
  stopAutoscrollUnlessAudioPlays(transport(), audio(audio::MediaPlaybackPhase::playing, false));
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::stopped);
  EXPECT_EQ(transport().state().position, 0.0);

  // Linked audio that follows the song keeps it going; a view no longer shown does nothing.
  playSong(true);
  stopAutoscrollUnlessAudioPlays(transport(), audio(audio::MediaPlaybackPhase::playing, true));
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::playing);
  // The transport is still playing from the step above, so an unchanged phase shows that the
  // hidden view was ignored.
  stopAutoscrollUnlessAudioPlays(transport(), {}, false);
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::playing);
  // A link that follows the song counts while it plays; paused, it lets the transport stop.
  stopAutoscrollUnlessAudioPlays(transport(), audio(audio::MediaPlaybackPhase::paused, true));
  EXPECT_EQ(transport().state().phase, audio::PlaybackPhase::stopped);
}

TEST_F(EndOfSongTest, AReportedPositionIsClampedAndPostsNoSeek) {
  playSong(false);
  audio::setTransportProgress(transport(), 1.7);
  EXPECT_EQ(transport().state().position, 1.0);
  EXPECT_FALSE(transport().state().seekRequest.has_value());
}

TEST_F(EndOfSongTest, SyncingToTheLeaderSeeksToItsClampedPositionAndEndsTheDetachment) {
  playSong(false);
  // Scrubbing is what detaches the device here, giving the sync something to undo.
  transport().beginScrub();
  ASSERT_TRUE(transport().state().detachedFromLeader);
  syncToLeaderPosition(transport(), 1.4);
  EXPECT_EQ(transport().state().position, 1.0);
  EXPECT_EQ(transport().state().seekRequest, std::optional<double>(1.0));
  EXPECT_FALSE(transport().state().detachedFromLeader);
  // The second sync replaces the seek still posted from the first, 1.0, with the clamped 0.0.
  syncToLeaderPosition(transport(), -0.3);
  EXPECT_EQ(transport().state().seekRequest, std::optional<double>(0.0));
}

}  // namespace
}  // namespace qzv::song_view
