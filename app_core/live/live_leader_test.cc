// The leader without a backend, on a fake clock: it leads when the band's row names this account
// and no other device, stamps its ui_state 1, 2, ... within an epoch, shares nothing of a private
// song, opens a new epoch for a new session, and gives the lead up for a row naming another device.
#include <gtest/gtest.h>

#include "audio/metronome_controller.h"
#include "audio/testing/recording_audio_engine.h"
#include "bands/live_band_ids.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/fake_clock.h"
#include "core/seams.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "library/song_selection.h"
#include "live/live_channel.h"
#include "live/live_leader.h"
#include "live/live_session_rows.h"
#include "live/testing/follower_fixture.h"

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
    audio::metronomeController();
    LiveLeaderDuties duties;
    duties.songIsPrivate = [this](std::string, std::string song) -> core::Task<bool> { co_return privateSongs.contains(song); };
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
  core::Notifier<bool> table{true};
  std::set<std::string> privateSongs;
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

TEST_F(Leader, ARowNamingAnotherDeviceOfTheAccountTakesTheLeadAway) {
  row().applyRow(rowOf("s1"));
  settle();
  ASSERT_TRUE(leader->leading());
  row().applyRow(rowOf("s1", "phone"));
  settle();
  EXPECT_FALSE(leader->leading());
  EXPECT_EQ(core::Container::global().get<bands::LiveBandIds>().leadingBandId.state(), std::nullopt);
}

}  // namespace
}  // namespace qzv::live
