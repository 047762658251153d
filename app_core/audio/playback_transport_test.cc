// The transport's phases, lead-in and count-in rules, stops at the end, seeks, and the playtime
// the linked audio gives a song.
#include "audio/playback_transport.h"

#include <gtest/gtest.h>

#include "core/fake_clock.h"

namespace qzv::audio {
namespace {

using namespace std::chrono_literals;
using chordpro::MediaLink;
using chordpro::PlaybackSettings;

// Checks the transport's rules by calling its operations on the process-wide instance and reading
// the published state after each step. A fake clock stands in for real time, so the timed lead-in
// is tested by advancing it. The plain tests at the end need no transport: they call the functions
// that turn a media link into a duration, tempo, pitch and volume.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { clock = &core::installFakeClock(); }
  PlaybackSettings withLeadTime(int seconds) {
    return PlaybackSettings::defaults().copyWith({.leadTimeSeconds = seconds});
  }
  core::FakeClock* clock = nullptr;
  PlaybackTransport& transport() { return playbackTransport(); }
  // Fetches the state anew on each call, so an expectation sees what the last operation published.
  const PlaybackTransportState& s() { return playbackTransport().state(); }
};

TEST_F(TransportTest, AFreshTransportIsStoppedAtTheTopOfAThreeMinuteSongInFourFour) {
  EXPECT_EQ(s().phase, PlaybackPhase::stopped);
  EXPECT_EQ(s().position, 0.0);
  EXPECT_EQ(s().durationSeconds(), 180);
  EXPECT_EQ(s().settings.beatsPerBar(), 4);
  EXPECT_EQ(s().settings.beatUnit(), 4);
  // The text form joins the type's name and the enumerator's with a dot.
  EXPECT_EQ(core::enumTextForm(PlaybackPhase::leadIn), "PlaybackPhase.leadIn");
}

TEST_F(TransportTest, PlayLeadsInWithTheCountInBeforeTheLeadTimeAndSkipsBothOnRequest) {
  // A reset load publishes a state with nothing but the settings filled in.
  transport().applySongSettings(withLeadTime(4), true);
  transport().play();
  EXPECT_EQ(s().phase, PlaybackPhase::leadIn);
  EXPECT_EQ(s().leadInRemainingSeconds, 4);

  transport().stop();
  // The lead time of 4 is still set, yet the count-in is chosen, so the remaining seconds are 0.
  transport().setCountIn(4, 500);
  transport().play();
  EXPECT_EQ(s().phase, PlaybackPhase::leadIn);
  EXPECT_EQ(s().leadInRemainingSeconds, 0);
  EXPECT_EQ(s().countInIndex, 0);

  transport().stop();
  transport().play(true);
  EXPECT_EQ(s().phase, PlaybackPhase::playing);
}

TEST_F(TransportTest, APauseInTheLeadInResumesTheLeadTimeOrStartsTheCountInOver) {
  transport().applySongSettings(withLeadTime(4), true);
  transport().play();
  // Two of the four seconds are left at the pause, and the resume must go on from 2, not from 4.
  transport().setLeadInRemaining(2);
  transport().pause();
  EXPECT_EQ(s().phase, PlaybackPhase::paused);
  EXPECT_TRUE(s().pausedInLeadIn);
  transport().play();
  EXPECT_EQ(s().phase, PlaybackPhase::leadIn);
  EXPECT_EQ(s().leadInRemainingSeconds, 2);

  transport().stop();
  transport().setCountIn(4, 500);
  transport().play();
  // The pause comes at click 3, and the resume has to go back to click 0.
  transport().setCountInIndex(3);
  transport().pause();
  transport().play();
  EXPECT_EQ(s().phase, PlaybackPhase::leadIn);
  EXPECT_EQ(s().countInIndex, 0);

  // play() armed no timer, so the lead-in is ended by hand.
  transport().finishLeadIn();
  EXPECT_EQ(s().phase, PlaybackPhase::playing);
  EXPECT_FALSE(s().pausedInLeadIn);
}

TEST_F(TransportTest, AStopWithoutRewindStaysAtTheEndUntilTheNextPlayOrStop) {
  transport().play();
  // Leaves a seek request of 0.4 pending, which the stop at the end must drop.
  transport().setProgress(0.4);
  transport().stop(false);
  EXPECT_EQ(s().position, 1.0);
  EXPECT_TRUE(s().stoppedAtEnd);
  EXPECT_FALSE(s().seekRequest);
  // With no lead time and no count-in set, play() goes straight to playing, and the move back to
  // the top carries a seek request of 0.
  transport().play();
  EXPECT_EQ(s().phase, PlaybackPhase::playing);
  EXPECT_EQ(s().position, 0.0);
  EXPECT_EQ(s().seekRequest, 0.0);

  transport().stop(false);
  // A rewinding stop after a stop at the end requests a seek to 0, unlike a stop from playing.
  transport().stop();
  EXPECT_EQ(s().position, 0.0);
  EXPECT_EQ(s().seekRequest, 0.0);
  EXPECT_FALSE(s().stoppedAtEnd);

  // A plain stop from playing clears a pending seek and keeps the count-in configuration.
  transport().setCountIn(3, 400);
  transport().play(true);
  transport().setProgress(0.5);
  transport().stop();
  EXPECT_FALSE(s().seekRequest);
  EXPECT_EQ(s().countInClicks, 3);
}

TEST_F(TransportTest, PositionsAreClampedAndLeadInSecondsStayWithinTheLeadTime) {
  transport().setProgress(1.7);
  EXPECT_EQ(s().position, 1.0);
  EXPECT_EQ(s().seekRequest, 1.0);
  transport().setProgress(-0.2);
  EXPECT_EQ(s().position, 0.0);
  // Moves the position alone: the seek request still holds the 0.0 of the call before.
  setTransportProgress(transport(), 0.3);
  EXPECT_EQ(s().position, 0.3);
  EXPECT_EQ(s().seekRequest, 0.0);

  transport().applySongSettings(withLeadTime(4), true);
  transport().play();
  transport().setLeadInRemaining(3);
  // The bound is the larger of the lead time 4 and the remaining 3, so 9 is cut to 4.
  transport().setLeadInRemaining(9);
  EXPECT_EQ(s().leadInRemainingSeconds, 4);

  transport().setCountIn(-2, 90000);
  EXPECT_EQ(s().countInClicks, 0);
  EXPECT_EQ(s().countInIntervalMs, 60000);
}

TEST_F(TransportTest, ATimedLeadInEndsByItsTimerAndMovesToTheTarget) {
  // The head starts at 0, so a target of 0.25 counts as a move and requests a seek.
  transport().startLeadInFor(2, 2000, 0.25);
  EXPECT_EQ(s().phase, PlaybackPhase::leadIn);
  EXPECT_EQ(s().position, 0.25);
  EXPECT_EQ(s().seekRequest, 0.25);
  // One millisecond short of the delay nothing may change; the next one ends the lead-in.
  clock->advance(1999ms);
  EXPECT_EQ(s().phase, PlaybackPhase::leadIn);
  clock->advance(1ms);
  EXPECT_EQ(s().phase, PlaybackPhase::playing);

  // A pause cancels the timer.
  transport().stop();
  // The count of 2 seconds and the delay of 1000 ms are independent of each other.
  transport().startLeadInFor(2, 1000, 0.0);
  transport().pause();
  clock->advance(5s);
  EXPECT_EQ(s().phase, PlaybackPhase::paused);
}

TEST_F(TransportTest, ANewLoadOfTheSameSongKeepsADurationTakenFromTheAudio) {
  transport().applySongSettings(PlaybackSettings::defaults(), true);
  // Stands for a duration taken from the audio: it changes the transport but not the remembered
  // 180 of the last load.
  transport().setTiming(PlaybackSettings::defaults().copyWith({.playbackDuration = 200s}));
  // The song still says 180, as at the last load, so 200 is kept while the new lead time of 2 is
  // taken over.
  transport().applySongSettings(PlaybackSettings::defaults().copyWith({.leadTimeSeconds = 2}), false);
  EXPECT_EQ(s().durationSeconds(), 200);
  EXPECT_EQ(s().settings.leadTimeSeconds, 2);
  // A stored duration that changed wins.
  transport().applySongSettings(PlaybackSettings::defaults().copyWith({.playbackDuration = 240s}), false);
  EXPECT_EQ(s().durationSeconds(), 240);
}

TEST(PlaytimeFromAudioTest, TakesTheSpanAtTheLinkSpeedOnlyForAnUnsetDuration) {
  // The extra 400 ms make the rounding visible: 200.4 s gives 200.
  const auto link = MediaLink::forFile("/a.mp3", std::nullopt).copyWith({.sourceDuration = 200400ms});
  struct Case {
    std::chrono::microseconds song;
    MediaLink link;
    std::optional<std::int64_t> want;
  };
  // In order: the plain span, double speed (100.2 rounds to 100), a result equal to the unset
  // duration, a song whose duration is set, markers that win over the source duration (70 - 10 =
  // 60), and an end before its start.
  const Case cases[] = {
      {180s, link, 200},
      {180s, link.copyWith({.speed = 2.0}), 100},
      {180s, link.copyWith({.sourceDuration = 180s}), std::nullopt},
      {181s, link, std::nullopt},
      {180s, link.copyWith({.startMarker = 10s, .endMarker = 70s}), 60},
      {180s, link.copyWith({.startMarker = 80s, .endMarker = 70s}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(playtimeFromAudio(c.song, c.link, std::nullopt), c.want);
  // Without any end of its own the engine's duration is the end.
  const auto bare = MediaLink::forFile("/a.mp3", std::nullopt);
  // With no start marker the span begins at 0, so the engine's 95 s are the whole result.
  EXPECT_EQ(playtimeFromAudio(180s, bare, 95s), 95);
  EXPECT_EQ(playtimeFromAudio(180s, bare, std::nullopt), std::nullopt);
}

TEST(MediaLinkSoundTest, TempoPitchAndVolumeFollowTheLink) {
  auto link = MediaLink::forFile("/a.mp3", std::nullopt);
  // A link with no detected tempo has no tempo to scale.
  EXPECT_EQ(effectiveBpm(link), std::nullopt);
  // 100 beats at speed 1.25 sound as 125.
  EXPECT_EQ(effectiveBpm(link.copyWith({.speed = 1.25, .detectedBpm = 100.0})), 125);
  // Twelve semitones are one octave, which doubles the frequency.
  EXPECT_EQ(pitchFactor(link.copyWith({.pitchSemitones = 12})), 2.0);
  EXPECT_EQ(linkGainToVolumePercent(1.0), 100);
  // The gain is limited to 2 before it becomes a percentage, so 2.5 gives 200, not 250.
  EXPECT_EQ(linkGainToVolumePercent(2.5), 200);
  EXPECT_EQ(linkGainToVolumePercent(-1), 0);
  const auto settings = PlaybackSettings::defaults().copyWith({.leadTimeSeconds = 3, .mediaLink = link});
  const auto without = withoutMediaLink(settings);
  EXPECT_FALSE(without.mediaLink);
  // Removing the link must leave the other settings as they were.
  EXPECT_EQ(without.leadTimeSeconds, 3);
}

}  // namespace
}  // namespace qzv::audio
