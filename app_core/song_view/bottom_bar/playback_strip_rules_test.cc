// The bottom bar's time texts, width rule, page marks and key stepper rules.
#include "song_view/bottom_bar/playback_strip_rules.h"

#include <gtest/gtest.h>

namespace qzv::song_view {
namespace {

using namespace std::chrono_literals;

TEST(PlaybackStrip, TimesReadAsPaddedMinutesAndTheLeadInAsSecondsOrBeats) {
  EXPECT_EQ(formatPaddedMinutesSeconds(185s), "03:05");
  EXPECT_EQ(formatPaddedMinutesSeconds(75min), "75:00");
  EXPECT_EQ(formatPaddedMinutesSeconds(0s), "00:00");
  audio::PlaybackTransportState s;
  s.position = 0.5;
  EXPECT_EQ(playbackTimeText(s), "01:30");
  s.phase = audio::PlaybackPhase::leadIn;
  s.leadInRemainingSeconds = 3;
  EXPECT_EQ(playbackTimeText(s), "-3s");
  s.countInClicks = 4;
  EXPECT_EQ(playbackTimeText(s), "4");
  s.countInIndex = 2;
  EXPECT_EQ(playbackTimeText(s), "2");
}

TEST(PlaybackStrip, ThePlayButtonWidensOnlyWhenTheSliderKeeps96) {
  EXPECT_EQ(stripWidths(600.0, 400, 30, 1).playPause, 52);
  EXPECT_EQ(stripWidths(600.0, 400, 30, 1).slider, 148);
  const auto narrow = stripWidths(500.0, 400, 30, 1);
  EXPECT_EQ(narrow.playPause, 30);
  EXPECT_EQ(narrow.slider, 96);
  EXPECT_TRUE(narrow.scrolls);
  EXPECT_EQ(stripWidths(std::nullopt, 400, 30, 1).slider, 96);
  EXPECT_EQ(pageMarkOffsets(4, 200), (std::vector<double>{50, 100, 150}));
  EXPECT_TRUE(pageMarkOffsets(1, 200).empty());
}

TEST(KeyStepper, OffsetsLimitsAndChordRoots) {
  EXPECT_EQ(transposeOffsetText(0), "0");
  EXPECT_EQ(transposeOffsetText(-3), "-3");
  EXPECT_EQ(transposeOffsetText(5), "+5");
  EXPECT_EQ(songStepperEnabled(true, -11), (StepperEnabled{false, true, true}));
  EXPECT_EQ(songStepperEnabled(true, 11), (StepperEnabled{true, true, false}));
  EXPECT_EQ(songStepperEnabled(true, 0), (StepperEnabled{true, false, true}));
  EXPECT_EQ(songStepperEnabled(false, 3), StepperEnabled{});
  EXPECT_EQ(stepChordRoot("B", 1), "C");
  EXPECT_EQ(stepChordRoot("C", -1), "B");
  EXPECT_EQ(stepChordRoot("Db", 1), "D");
  EXPECT_EQ(stepChordRoot("Cb", -1), "A#");
  EXPECT_EQ(stepChordRoot("H?", 1), std::nullopt);
  EXPECT_EQ(chordRootOffset("A"), 9);
  EXPECT_EQ(chordRootOffset("C"), 0);
}

}  // namespace
}  // namespace qzv::song_view
