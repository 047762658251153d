// The shared metronome on a follower, with a fake clock and a recording sound engine: a start at
// the leader's backend time (ahead, late within two bars, too late), a tempo change on the bar line
// and a loop that sounds late, metronome messages in their
// session order, a stop, the resync that keeps the grid (its time the beat's start), the drift
// window, and the leader's resync period.
#include <gtest/gtest.h>

#include "live/testing/follower_fixture.h"

namespace qzv::live {
namespace {

using namespace std::chrono_literals;

class SharedMetronome : public testing::FollowerFixture {
 protected:
  static LiveMetronomeTransport message(BandLiveMetronomeAction action, std::int64_t seq, std::int64_t atServer,
                                        std::int64_t bar = 0, std::int64_t beat = 0) {
    return {action, seq, atServer, 120, 4, 4, true, 0.8, bar, beat};
  }
};

TEST_F(SharedMetronome, StartsAtTheLeadersTimeOrLateWithinTwoBars) {
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::start, 1, serverNow() + 300));
  settle();
  EXPECT_TRUE(metronome().isEnabled());
  EXPECT_FALSE(metronome().loopRunning());
  fake->advance(300ms);
  settle();
  EXPECT_TRUE(metronome().loopRunning());
  EXPECT_EQ(*metronome().anchorMs(), audio::monotonicMs());

  // Stopped, then a start 100 ms in the past: at once, 100 ms into the pattern.
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::stop, 2, serverNow()));
  settle();
  EXPECT_FALSE(metronome().isEnabled());
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::start, 3, serverNow() - 100));
  settle();
  EXPECT_TRUE(metronome().loopRunning());
  EXPECT_EQ(*metronome().anchorMs(), audio::monotonicMs() - 100);

  // Two bars late (4 s at 120 bpm in 4/4): nothing starts.
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::stop, 4, serverNow()));
  settle();
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::start, 5, serverNow() - 4000));
  settle();
  EXPECT_FALSE(metronome().loopRunning());
}

// The leader's tempo change comes as a start on the bar line where its loop restarts: the follower
// restarts there once (the start replaces its own aligned restart), and a loop that sounds late
// (its track still loading) starts that far into its pattern, so the grid stays the leader's.
TEST_F(SharedMetronome, ATempoChangeRestartsOnTheAnnouncedBarLineAndALateLoopKeepsTheGrid) {
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::start, 1, serverNow() + 300));
  settle();
  fake->advance(300ms);
  settle();
  const auto anchor = *metronome().anchorMs();
  fake->advance(2300ms);
  settle();
  auto change = message(BandLiveMetronomeAction::start, 2, anchor + kAhead + 4000);
  change.bpm = 150;
  follower->onMetronomeTransport(change);
  settle();
  EXPECT_FALSE(metronome().alignedRestartMs());
  const auto loops = engine->plays.size();
  fake->advance(1700ms);
  settle();
  EXPECT_EQ(*metronome().anchorMs(), anchor + 4000);
  EXPECT_EQ(engine->plays.size(), loops + 1);
  fake->advance(3000ms);
  settle();
  EXPECT_EQ(engine->plays.size(), loops + 1);
  EXPECT_EQ(metronome().barAndBeatNow()->bar, 1);  // 3 s at 150 bpm: beat 7
  EXPECT_EQ(metronome().barAndBeatNow()->beat, 3);

  // A new tempo's track loads for 40 ms after the start time.
  engine->loadGate.emplace();
  auto slow = message(BandLiveMetronomeAction::start, 3, serverNow() + 100);
  slow.bpm = 90;
  const auto startLocal = audio::monotonicMs() + 100;
  follower->onMetronomeTransport(slow);
  core::drainMainLoop();
  fake->advance(100ms);
  core::drainMainLoop();
  fake->advance(40ms);
  core::drainMainLoop();
  engine->loadGate->complete();
  settle();
  EXPECT_EQ(*metronome().anchorMs(), startLocal);
  ASSERT_FALSE(engine->seeks.empty());
  EXPECT_EQ(engine->seeks.back(), 40ms);
}

TEST_F(SharedMetronome, OlderMessagesOfTheSessionAreIgnored) {
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::start, 3, serverNow()));
  settle();
  EXPECT_TRUE(metronome().isEnabled());
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::stop, 2, serverNow()));
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::stop, 3, serverNow()));
  settle();
  EXPECT_TRUE(metronome().isEnabled());
  EXPECT_EQ(follower->lastMetronomeSeq(), 3);
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::stop, 4, serverNow()));
  settle();
  EXPECT_FALSE(metronome().isEnabled());
}

TEST_F(SharedMetronome, AResyncAtTheBeatsStartKeepsTheGridAndMovesADriftedOne) {
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::start, 1, serverNow()));
  settle();
  const auto anchor = *metronome().anchorMs();
  const auto anchorServer = anchor + kAhead;
  // 16 bars and 230 ms on: the leader sends the time its beat began, not its "now".
  fake->advance(32230ms);
  settle();
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::resync, 2, anchorServer + 32000, 16, 0));
  settle();
  EXPECT_EQ(*metronome().anchorMs(), anchor);
  // The old form, "now" with the floored beat, would have moved the grid by 230 ms.
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::resync, 3, anchorServer + 32230, 16, 0));
  settle();
  EXPECT_EQ(*metronome().anchorMs(), anchor + 230);

  // The drift window: more than 30 ms and up to one beat (500 ms) moves the grid.
  struct Case {
    std::int64_t drift;
    bool moves;
  };
  for (const auto c : {Case{30, false}, Case{40, true}, Case{500, true}, Case{501, false}}) {
    const auto before = *metronome().anchorMs();
    static std::int64_t seq = 10;
    follower->onMetronomeTransport(
        message(BandLiveMetronomeAction::resync, ++seq, before + kAhead + 32000 + c.drift, 16, 0));
    settle();
    EXPECT_EQ(*metronome().anchorMs(), c.moves ? before + c.drift : before) << c.drift;
  }
}

TEST_F(SharedMetronome, TheUiStatesRunStateSharesTheOrderAndNothingIsAppliedWhileNotFollowing) {
  // metronome_session_seq 7 with the metronome off: 7 is taken, a start with 7 is ignored.
  LiveUiState ui;
  ui.tab = "songs";
  ui.metronomeSessionSeq = 7;
  ui.metronomeEnabled = false;
  follower->onUiState(ui);
  EXPECT_EQ(follower->lastMetronomeSeq(), 7);
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::start, 7, serverNow()));
  settle();
  EXPECT_FALSE(metronome().isEnabled());
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::start, 8, serverNow()));
  settle();
  EXPECT_TRUE(metronome().isEnabled());

  // The band's follow switch off: received transports change nothing and take no seq.
  BandLiveActions(core::Container::global()).setFollowing("b1", false);
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::stop, 9, serverNow()));
  settle();
  EXPECT_TRUE(metronome().isEnabled());
  EXPECT_EQ(follower->lastMetronomeSeq(), 8);

  // A new leader of the session, then a new session of the band, start the order afresh.
  BandLiveActions(core::Container::global()).setFollowing("b1", true);
  row().applyRow(testing::sessionRow("s1", "second-lead"));
  settle();
  EXPECT_EQ(follower->lastMetronomeSeq(), -1);
  follower->onMetronomeTransport(message(BandLiveMetronomeAction::stop, 1, serverNow()));
  EXPECT_EQ(follower->lastMetronomeSeq(), 1);
  row().applyRow(testing::sessionRow("s2"));
  settle();
  EXPECT_EQ(follower->sessionId(), "s2");
  EXPECT_EQ(follower->lastMetronomeSeq(), -1);
}

TEST(LiveLeaderResync, EverySixteenBars) {
  EXPECT_EQ(LiveLeaderController::resyncPeriodMs(120, 4), 32000);
  EXPECT_EQ(LiveLeaderController::resyncPeriodMs(90, 7), 74592);
  EXPECT_EQ(LiveLeaderController::sharedSteps(13), 1);
  EXPECT_EQ(LiveLeaderController::sharedSteps(-11), -11);
}

}  // namespace
}  // namespace qzv::live
