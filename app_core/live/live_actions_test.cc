// A band switch whose join fails: the band left on the way is not followed again; and the edit gate
// of a follower.
#include <gtest/gtest.h>

#include "bands/live_band_ids.h"
#include "cloud/backend/backend_client.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "live/live_follower.h"
#include "live/live_session_rows.h"
#include "live/testing/follower_fixture.h"

namespace qzv::live {
namespace {

BandLiveSessionRow rowOf(const std::string& id, const std::string& band, const std::string& leader,
                         std::optional<std::string> device = std::nullopt) {
  BandLiveSessionRow r;
  r.id = id;
  r.bandId = band;
  r.leaderUserId = leader;
  r.leaderDeviceId = std::move(device);
  r.state = BandLiveSessionPhase::running;
  r.updatedAtMicros = 1;
  return r;
}

class BandSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& home = core::installTempHome();
    auto& c = core::Container::global();
    // A backend that cannot be reached: every write fails.
    client = std::make_shared<cloud::BackendClient>(cloud::BackendConfig{"http://127.0.0.1:9", "key"},
                                                    std::make_shared<cloud::TimeoutHttpClient>(),
                                                    core::PreferenceStore::open(home.root() / "prefs.json"));
    c.override<LiveSessions>(
        std::make_shared<LiveSessions>(testing::meOnThisDevice(c, table, [this] { return client; }, "this-device")));
  }
  // The notifiers go while the client they reach still exists.
  void TearDown() override {
    core::Container::global().get<LiveSessions>().reset();
    core::drainMainLoop();
  }
  std::shared_ptr<cloud::BackendClient> client;
  core::Notifier<bool> table{true};
};

TEST_F(BandSwitch, AFailedJoinAfterLeavingBandAFollowsNoBand) {
  auto& c = core::Container::global();
  auto& following = c.get<bands::LiveBandIds>().followingBandId;
  auto& sessions = c.get<LiveSessions>();
  core::runUntilComplete(sessions.session("A").whenBuilt());
  core::runUntilComplete(sessions.session("B").whenBuilt());
  sessions.session("B").applyRow(rowOf("sB", "B", "leader"));
  // Band A had no session left to take part in: its leave is done at once.
  following.set("A");
  BandLiveActions actions(c);
  EXPECT_ANY_THROW(core::runUntilComplete(actions.join("B")));
  EXPECT_EQ(following.state(), std::nullopt);

  // When band A's leave failed, A is still joined: it is followed again.
  sessions.session("A").applyRow(rowOf("sA", "A", "leader"));
  following.set("A");
  EXPECT_ANY_THROW(core::runUntilComplete(actions.join("B")));
  EXPECT_EQ(following.state(), "A");
}

TEST_F(BandSwitch, AFollowerMayNotEditUnlessItLeads) {
  const auto row = rowOf("s", "B", "me", "this-device");
  EXPECT_FALSE(liveSessionBlocksEdits("B", row, "me", "this-device"));
  EXPECT_TRUE(liveSessionBlocksEdits("B", row, "me", "other-device"));
  EXPECT_FALSE(liveSessionBlocksEdits("B", rowOf("s", "B", "me"), "me", "other-device"));
  EXPECT_TRUE(liveSessionBlocksEdits("B", rowOf("s", "B", "leader"), "me", "this-device"));
  auto ended = row;
  ended.state = BandLiveSessionPhase::ended;
  EXPECT_FALSE(liveSessionBlocksEdits("B", ended, "me", "other-device"));
  EXPECT_FALSE(liveSessionBlocksEdits(std::nullopt, rowOf("s", "B", "leader"), "me", "this-device"));
}

}  // namespace
}  // namespace qzv::live
