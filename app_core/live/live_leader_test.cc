// The leader without a backend, on a fake clock: it leads when the band's row names this account
// and no other device, stamps its ui_state 1, 2, ... within an epoch, shares nothing of a private
// song, opens a new epoch for a new session, and gives the lead up for a row naming another device.
#include <gtest/gtest.h>

#include "audio/metronome_controller.h"
#include "audio/playback_transport.h"
#include "audio/testing/recording_audio_engine.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "library/current_song.h"
#include "library/song_selection.h"
#include "live/live_channel.h"
#include "live/live_leader.h"
#include "live/live_session_rows.h"
#include "live/testing/follower_fixture.h"
#include "live/live_switches.h"
#include "live/server_clock.h"

namespace qzv::live {
namespace {

using namespace std::chrono_literals;

class OpenGate final : public LiveSessionGate {
 public:
  std::optional<LiveGateBlock> blocked() override { return std::nullopt; }
};

BandLiveSessionRow rowOf(const std::string& id, std::optional<std::string> device = std::nullopt) {
  BandLiveSessionRow r;
  r.id = id;
  r.bandId = "b1";
  r.leaderUserId = "me";
  r.leaderDeviceId = std::move(device);
  r.state = BandLiveSessionPhase::running;
  r.updatedAtMicros = 1;
  return r;
}

class Leader : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &core::installFakeClock();
    core::installTempHome();
    auto& c = core::Container::global();
    c.override<audio::AudioEngine>(std::make_shared<audio::testing::RecordingEngine>());
    c.override<LiveSessions>(std::make_shared<LiveSessions>(
        testing::meOnThisDevice(c, table, [] { return std::shared_ptr<cloud::BackendClient>(); }, std::nullopt), *fake));
    c.get<core::Seams>().provide<LiveSessionGate>(std::make_shared<OpenGate>());
    c.get<cloud::CurrentUserProvider>().set(cloud::AuthUser{"me", "me@example.com"});
    c.override<library::CurrentSong>(std::make_shared<library::CurrentSong>(c.get<library::SongSelection>(), songs));
    audio::metronomeController();
    LiveLeaderDuties duties;
    duties.songIsPrivate = [this](std::string, std::string song) -> core::Task<bool> {
      if (auto wait = checksHeld) co_await wait->future();
      co_return privateSongs.contains(song);
    };
    leader = std::make_unique<LiveLeaderController>(c, duties, *fake);
    leader->start();
    core::drainMainLoop();
  }
  void TearDown() override {
    leader.reset();
    core::Container::global().get<core::Seams>().withdraw<LiveSessionGate>();
  }
  LiveSessionNotifier& row() { return core::Container::global().get<LiveSessions>().session("b1"); }
  void settle() { core::drainMainLoop(); }

  core::FakeClock* fake = nullptr;
  core::Notifier<library::SongList> songs{nullptr};
  core::Notifier<bool> table{true};
  std::set<std::string> privateSongs;
  std::shared_ptr<core::Completer<void>> checksHeld;  // the privacy checks wait for it while set
  std::unique_ptr<LiveLeaderController> leader;
};

TEST_F(Leader, StampsItsMessagesAndSharesNothingOfAPrivateSong) {
  row().applyRow(rowOf("s1"));
  settle();
  ASSERT_TRUE(leader->leading());
  EXPECT_EQ(core::Container::global().get<bands::LiveBandIds>().leadingBandId.state(), "b1");
  auto first = leader->channel();
  EXPECT_EQ(first->seq(), 1);  // the ui_state of the start; presence is not stamped
  const auto firstEpoch = first->epoch();
  fake->advance(5s);
  settle();
  EXPECT_EQ(first->seq(), 2);  // the heartbeat's ui_state

  // A private song on the songs tab: nothing is stamped or sent for it.
  privateSongs.insert("secret");
  core::Container::global().get<library::SongSelection>().setSelectedSong("secret");
  settle();
  fake->advance(5s);
  settle();
  EXPECT_EQ(first->seq(), 2);
  core::Container::global().get<library::SongSelection>().setSelectedSong("shared");
  settle();
  EXPECT_EQ(first->seq(), 3);

  // A new session of the band: a new channel and a new epoch.
  row().applyRow(rowOf("s2"));
  settle();
  ASSERT_TRUE(leader->leading());
  EXPECT_EQ(leader->sessionId(), "s2");
  EXPECT_EQ(leader->channel()->seq(), 1);
  EXPECT_GE(leader->channel()->epoch(), firstEpoch);
}

// While the check of the song on screen runs, what else happens on screen (its duration loaded,
// the heartbeat) shares nothing of it: the verdict of the song before does not stand in for it.
TEST_F(Leader, NothingOfANewlySelectedPrivateSongGoesOutBeforeItsCheckEnds) {
  row().applyRow(rowOf("s1"));
  auto& selection = core::Container::global().get<library::SongSelection>();
  selection.setSelectedSong("shared");
  settle();
  ASSERT_TRUE(leader->leading());
  const auto before = leader->channel()->seq();
  privateSongs.insert("secret");
  checksHeld = std::make_shared<core::Completer<void>>();
  selection.setSelectedSong("secret");
  auto timing = audio::playbackTransport().state().settings;
  timing.playbackDuration = std::chrono::seconds(241);
  audio::playbackTransport().setTiming(timing);
  fake->advance(5s);
  settle();
  EXPECT_EQ(leader->channel()->seq(), before);
  auto held = std::move(checksHeld);
  held->complete();
  settle();
  EXPECT_EQ(leader->channel()->seq(), before);

  // A shared song selected while its check runs goes out once the check ended.
  checksHeld = std::make_shared<core::Completer<void>>();
  selection.setSelectedSong("shared");
  settle();
  EXPECT_EQ(leader->channel()->seq(), before);
  held = std::move(checksHeld);
  held->complete();
  settle();
  EXPECT_GT(leader->channel()->seq(), before);
}

TEST_F(Leader, ARowNamingAnotherDeviceOfTheAccountTakesTheLeadAway) {
  row().applyRow(rowOf("s1"));
  settle();
  ASSERT_TRUE(leader->leading());
  row().applyRow(rowOf("s1", "phone"));
  settle();
  EXPECT_FALSE(leader->leading());
  EXPECT_EQ(core::Container::global().get<bands::LiveBandIds>().leadingBandId.state(), std::nullopt);
}

// After a restart during its session the account's engagement says it leads: the band is led
// again, once; an ended session or a band led already changes nothing.
TEST_F(Leader, LeadershipIsRecoveredFromTheEngagementOfASessionThatHasNotEnded) {
  auto& leading = core::Container::global().get<bands::LiveBandIds>().leadingBandId;
  row().applyRow(rowOf("s1"));
  leading.set(std::nullopt);  // as after a start: the row names this account, nothing is led
  settle();
  ASSERT_FALSE(leader->leading());
  ActiveLiveEngagement engaged{"b1", rowOf("s1"), true, true, true, false};
  auto ended = engaged;
  ended.row.state = BandLiveSessionPhase::ended;
  auto following = engaged;
  following.isLeader = false;
  for (const auto& e : {std::optional<ActiveLiveEngagement>(), std::optional(ended), std::optional(following)}) {
    leader->onRecoveredLeadership(e);
    EXPECT_EQ(leading.state(), std::nullopt);
  }
  int changes = 0;
  auto watch = leading.watch([&](const auto&) { ++changes; });
  leader->onRecoveredLeadership(engaged);
  settle();
  leader->onRecoveredLeadership(engaged);
  settle();
  EXPECT_EQ(leading.state(), "b1");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(leader->leading());
  watch.disconnect();
}

// The switch is taken after the current turn of the loop, given back the same way, and only the
// leader's own handler is removed.
TEST_F(Leader, TakesTheMetronomeSwitchAfterTheCurrentTurnAndGivesBackOnlyItsOwn) {
  auto& interceptor = core::Container::global().get<MetronomeToggleInterceptor>();
  row().applyRow(rowOf("s1"));
  EXPECT_FALSE(interceptor.state());
  settle();
  EXPECT_TRUE(interceptor.installedBy(leader.get()));
  row().applyRow(rowOf("s1", "phone"));
  EXPECT_TRUE(interceptor.installedBy(leader.get()));
  settle();
  EXPECT_FALSE(interceptor.state());

  row().applyRow(rowOf("s2"));
  settle();
  int other = 0;
  interceptor.install([&other](bool) { return ++other > 0; }, &other);
  row().applyRow(rowOf("s2", "phone"));
  settle();
  EXPECT_TRUE(interceptor.installedBy(&other));
  interceptor.removeIfOwnedBy(&other);
}

// The song on screen rewritten (same id, a new update time) on the songs tab is shared again; the
// same row again is not.
TEST_F(Leader, ARewrittenSongOnScreenPublishesTheUiStateAgain) {
  auto list = [](database::DateTime updated) {
    library::Song song;
    song.id = "shared";
    song.updatedAt = updated;
    return std::make_shared<const std::vector<library::Song>>(std::vector<library::Song>{song});
  };
  const auto first = database::DateTime::fromUnixSeconds(1767000000);
  songs.set(list(first));
  core::Container::global().get<library::SongSelection>().setSelectedSong("shared");
  row().applyRow(rowOf("s1"));
  settle();
  const auto before = leader->channel()->seq();
  songs.set(list(first));
  settle();
  EXPECT_EQ(leader->channel()->seq(), before);
  songs.set(list(database::DateTime::fromUnixSeconds(1767000005)));
  settle();
  EXPECT_EQ(leader->channel()->seq(), before + 1);
}

// The metronome switch while leading: without a backend clock estimate only the local metronome;
// with one a start half a second ahead on the backend's clock, and a stop with the next seq.
TEST_F(Leader, TheSharedMetronomeStartsHalfASecondAheadOnTheBackendsClockAndAStopTakesTheNextSeq) {
  auto& c = core::Container::global();
  bool reachable = false;
  c.override<ServerClock>(std::make_shared<ServerClock>(
      [&reachable]() -> core::Task<std::int64_t> {
        if (!reachable) throw std::runtime_error("offline");
        co_return audio::monotonicMs() + 5000;
      },
      *fake));
  auto& metronome = c.get<audio::MetronomeController>();
  if (metronome.state().enabled) metronome.toggle();
  row().applyRow(rowOf("s1"));
  settle();
  auto& interceptor = c.get<MetronomeToggleInterceptor>();
  ASSERT_TRUE(interceptor.intercept(true));
  settle();
  EXPECT_TRUE(metronome.state().enabled);
  EXPECT_EQ(leader->metronomeSessionSeq(), 0);
  metronome.toggle();

  reachable = true;
  interceptor.intercept(true);
  settle();
  EXPECT_EQ(leader->metronomeSessionSeq(), 1);
  ASSERT_TRUE(leader->metronomeStartAtServerMs());
  EXPECT_NEAR(static_cast<double>(*leader->metronomeStartAtServerMs() - (audio::monotonicMs() + 5000)), 500.0, 100.0);
  EXPECT_TRUE(metronome.state().enabled);
  interceptor.intercept(false);
  settle();
  EXPECT_EQ(leader->metronomeSessionSeq(), 2);
  EXPECT_FALSE(leader->metronomeStartAtServerMs());
  EXPECT_FALSE(metronome.state().enabled);
}

// A tempo change of the running shared metronome goes out at once, as a start on the bar line where
// the leader's loop restarts with the new tempo; a volume change sends nothing.
TEST_F(Leader, ATempoChangeOfTheSharedMetronomeIsAnnouncedAsAStartOnTheNextBarLine) {
  auto& c = core::Container::global();
  c.override<ServerClock>(std::make_shared<ServerClock>(
      []() -> core::Task<std::int64_t> { co_return audio::monotonicMs() + 5000; }, *fake));
  auto& metronome = c.get<audio::MetronomeController>();
  if (metronome.state().enabled) metronome.toggle();
  metronome.setTempo(120, 4, 4);
  row().applyRow(rowOf("s1"));
  settle();
  c.get<MetronomeToggleInterceptor>().intercept(true);
  settle();
  fake->advance(500ms);
  settle();
  core::runUntilComplete(metronome.idle());
  ASSERT_TRUE(metronome.loopRunning());
  const auto anchor = *metronome.anchorMs();
  EXPECT_EQ(leader->metronomeSessionSeq(), 1);

  fake->advance(2300ms);
  metronome.setVolume(0.5);
  settle();
  EXPECT_EQ(leader->metronomeSessionSeq(), 1);
  metronome.setPanelBpm(150);
  settle();
  EXPECT_EQ(leader->metronomeSessionSeq(), 2);
  EXPECT_EQ(metronome.alignedRestartMs(), anchor + 4000);
  EXPECT_EQ(leader->metronomeStartAtServerMs(), anchor + 4000 + 5000);
  fake->advance(1700ms);
  settle();
  core::runUntilComplete(metronome.idle());
  EXPECT_EQ(metronome.anchorMs(), anchor + 4000);
  EXPECT_EQ(leader->metronomeSessionSeq(), 2);
}

// Each band's auto-join switch: false, then the account's stored value; a new account reads its own.
TEST(LiveAutoJoinSwitch, StartsOffThenReadsTheAccountsStoredValue) {
  auto& home = core::installTempHome();
  auto store = core::PreferenceStore::open(home.root() / "prefs.json");
  std::optional<std::string> user = "u1";
  LiveAutoJoin autoJoin([&user] { return user; },
                        [store]() -> core::Task<std::shared_ptr<core::PreferenceStore>> { co_return store; });
  EXPECT_EQ(LiveAutoJoin::liveAutoJoinPrefKey(std::nullopt, "b1"), "band_live_auto_join:anon:b1");
  core::runUntilComplete(store->setBool("band_live_auto_join:u1:b1", true));
  auto& b1 = autoJoin.of("b1");
  core::drainMainLoop();
  EXPECT_TRUE(b1.state());
  EXPECT_FALSE(autoJoin.of("b2").state());

  core::runUntilComplete(autoJoin.set("b2", true));
  EXPECT_EQ(store->getBool("band_live_auto_join:u1:b2"), true);
  user.reset();
  autoJoin.reload();
  core::drainMainLoop();
  EXPECT_FALSE(b1.state());
  EXPECT_FALSE(autoJoin.of("b2").state());
}

}  // namespace
}  // namespace qzv::live
