// Live sessions against the stand-in: the rows' access rules (one active session a band, writes of
// the leader alone, a silent lead taken over, a refusal as "42501"), the session channel's rules
// (members and owner join; the leader's events only from the leader, presence only with the
// sender's own id; the REST path of broadcasts), the backend clock through live_session_now, and
// the band's session notifier: the seed, the role it gives this device, the participant rows and a
// backend without the participants table.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "audio/metronome_controller.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "cloud/backend/utc_now.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/timeout.h"
#include "live/live_channel.h"
#include "live/live_session_rows.h"
#include "live/server_clock.h"
#include "live_band.h"

namespace qzv::backend::testing {
namespace {

using cloud::BackendClient;
using nlohmann::json;

std::string codeOfFailure(core::Task<json> task) {
  try {
    core::runUntilComplete(std::move(task));
  } catch (const cloud::PostgrestException& e) {
    return e.code();
  } catch (...) {
    return "other";
  }
  return "";
}

class LiveSessions : public LiveBandTest {
 protected:
  void SetUp() override {
    LiveBandTest::SetUp();
    admin.must("update functions.live_clock_settings set offset_ms = 0, delay_ms = 0, jitter_ms = 0");
    alice = signedIn("alice@example.com");
    bob = signedIn("bob@example.com");
    carol = signedIn("carol@example.com");
  }
  std::string startSession(const std::string& id = "live1") {
    admin.must("insert into public.band_live_sessions (id, band_id, leader_user_id, state) values ($1, 'b1', $2, "
               "'running')",
               {id, kAlice});
    return id;
  }
  static std::string refusalOf(core::Task<void> join) {
    try {
      core::runUntilComplete(std::move(join));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Runs a schema variant (or its undo) and waits until the gateway answers `table` accordingly.
  void variant(const std::string& file, const std::string& table, bool present) {
    std::ifstream in(std::string(QZV_BACKEND_DIR) + "/variants/" + file);
    std::stringstream sql;
    sql << in.rdbuf();
    admin.script(sql.str());
    waitUntil([&] {
      const auto code = codeOfFailure(bob->from(table).select("id").limit(1).execute());
      return present ? code.empty() : code == "PGRST205";
    });
  }
  static std::shared_ptr<cloud::RealtimeChannel> sessionChannel(const std::shared_ptr<BackendClient>& c,
                                                                  const std::string& session) {
    return c->realtime().channel(live::BandLiveChannel::topicOf(session), {.isPrivate = true});
  }

  std::shared_ptr<BackendClient> alice, bob, carol;
};

TEST_F(LiveSessions, TheRowsFollowTheirAccessRules) {
  // One session a band that has not ended; a member starts it as its leader only.
  EXPECT_EQ(db.as(kBob, "insert into band_live_sessions (id, band_id, leader_user_id) values ('x', 'b1', $1)", {kAlice})
                .sqlstate,
            "42501");
  ASSERT_TRUE(db.as(kBob, "insert into band_live_sessions (id, band_id) values ('s1', 'b1')").ok);
  EXPECT_EQ(db.as(kAlice, "insert into band_live_sessions (id, band_id) values ('s2', 'b1')").sqlstate, "23505");
  EXPECT_EQ(db.as(kCarol, "insert into band_live_sessions (id, band_id) values ('s3', 'b1')").sqlstate, "42501");
  EXPECT_TRUE(db.as(kCarol, "select id from band_live_sessions").rows.empty());
  EXPECT_EQ(db.as(kAlice, "select leader_user_id::text from band_live_sessions").rows.at(0).at(0), kBob);

  // Through the REST interface, a write of someone else's session is refused, not a no-op.
  EXPECT_EQ(codeOfFailure(alice->from("band_live_sessions").update({{"state", "paused"}}).eq("id", "s1").execute()),
            "42501");
  core::runUntilComplete(bob->from("band_live_sessions").update({{"state", "paused"}}).eq("id", "s1").execute());
  // The admin ends it for everyone; it cannot take it over while it is alive.
  EXPECT_EQ(db.as(kDave, "update band_live_sessions set leader_user_id = $1 where id = 's1'", {kDave}).sqlstate,
            "42501");
  // A silent session's lead is taken over.
  admin.must("update band_live_sessions set updated_at = now() - interval '31 seconds' where id = 's1'");
  ASSERT_TRUE(db.as(kAlice, "update band_live_sessions set leader_user_id = $1, leader_device_id = 'd1' where id = 's1'",
                    {kAlice})
                  .ok);
  ASSERT_TRUE(db.as(kDave, "update band_live_sessions set state = 'ended' where id = 's1'").ok);
  ASSERT_TRUE(db.as(kAlice, "insert into band_live_sessions (id, band_id) values ('s2', 'b1')").ok);

  // Participants: one's own row only, for a session of its band.
  ASSERT_TRUE(db.as(kBob, "insert into band_live_session_participants (session_id, band_id) values ('s2', 'b1')").ok);
  EXPECT_EQ(db.as(kBob, "insert into band_live_session_participants (session_id, band_id, user_id) values ('s2', "
                        "'b1', $1)",
                  {kAlice})
                .sqlstate,
            "42501");
  EXPECT_EQ(db.as(kCarol, "insert into band_live_session_participants (session_id, band_id) values ('s2', 'b1')")
                .sqlstate,
            "42501");
  // The leader removes a participant; nobody else does.
  EXPECT_EQ(db.as(kDave, "delete from band_live_session_participants where user_id = $1 returning id", {kBob}).rows.size(),
            0u);
  EXPECT_EQ(db.as(kAlice, "delete from band_live_session_participants where user_id = $1 returning id", {kBob})
                .rows.size(),
            1u);
  // Lead requests: asked by the member for itself.
  ASSERT_TRUE(db.as(kBob, "insert into band_live_session_lead_requests (session_id, band_id) values ('s2', 'b1')").ok);
  EXPECT_EQ(db.as(kBob, "insert into band_live_session_lead_requests (session_id, band_id) values ('s2', 'b1')")
                .sqlstate,
            "23505");
  // The leader hands the lead to the member who asked for it, and to nobody else; then it is his.
  EXPECT_EQ(db.as(kAlice, "update band_live_sessions set leader_user_id = $1 where id = 's2'", {kDave}).sqlstate,
            "42501");
  ASSERT_TRUE(
      db.as(kAlice, "update band_live_sessions set leader_user_id = $1, leader_device_id = null where id = 's2'", {kBob})
          .ok);
  EXPECT_EQ(db.as(kAlice, "update band_live_sessions set state = 'paused' where id = 's2'").sqlstate, "42501");
  ASSERT_TRUE(db.as(kBob, "update band_live_sessions set leader_device_id = 'bob-1' where id = 's2'").ok);
}

TEST_F(LiveSessions, TheChannelAdmitsTheBandAndTakesTheLeadersEventsFromTheLeaderOnly) {
  const auto session = startSession();
  EXPECT_NE(refusalOf(sessionChannel(carol, session)->subscribe()).find("Unauthorized"), std::string::npos);

  std::vector<json> heard, aliceHeard;
  auto in = sessionChannel(bob, session);
  in->onBroadcast("*", [&](const json& m) { heard.push_back(m); });
  core::runUntilComplete(in->subscribe());
  auto out = sessionChannel(alice, session);
  out->onBroadcast("*", [&](const json& m) { aliceHeard.push_back(m); });
  core::runUntilComplete(out->subscribe());

  // Bob pretends to lead and to be Alice: neither reaches Alice; his own presence does.
  core::runUntilComplete(in->sendBroadcast("ui_state", {{"tab", "songs"}, {"seq", 1}, {"epoch", 1}}));
  core::runUntilComplete(in->sendBroadcast("presence", {{"user_id", kAlice}}));
  core::runUntilComplete(in->sendBroadcast("presence", {{"user_id", kBob}, {"following", true}}));
  waitUntil([&] { return !aliceHeard.empty(); });
  ASSERT_EQ(aliceHeard.size(), 1u);
  EXPECT_EQ(aliceHeard[0]["payload"]["user_id"], kBob);

  // The leader's events from the leader; the last two by the REST path (her channel left).
  core::runUntilComplete(out->sendBroadcast("ui_state", {{"tab", "songs"}, {"seq", 1}, {"epoch", 1}}));
  core::runUntilComplete(out->unsubscribe());
  EXPECT_FALSE(out->joined());
  core::runUntilComplete(out->sendBroadcast("metronome_transport", live::LiveMetronomeTransport{}.toJson()));
  core::runUntilComplete(out->sendBroadcast("ping", {{"sender_user_id", kAlice}}));
  waitUntil([&] { return heard.size() >= 3; });
  std::vector<std::string> events;
  for (const auto& m : heard) events.push_back(m.value("event", ""));
  EXPECT_EQ(events, (std::vector<std::string>{"ui_state", "metronome_transport", "ping"}));
  EXPECT_EQ(heard[1]["payload"]["action"], "start");

  // The session's channel object follows the channel's states: joined for a member; refused for
  // someone outside the band, and tried again.
  live::BandLiveChannel member(&bob->realtime(), "b1", session);
  member.subscribe({});
  waitUntil([&] { return member.subscribed(); });
  EXPECT_TRUE(member.subscribed());
  live::BandLiveChannel outsider(&carol->realtime(), "b1", session);
  outsider.subscribe({});
  waitUntil([&] { return sessionChannel(carol, session)->rejoinPending(); });
  EXPECT_FALSE(outsider.subscribed());
  EXPECT_TRUE(sessionChannel(carol, session)->rejoinPending());
}

TEST_F(LiveSessions, TheServerClockReadsTheBackendsTime) {
  admin.must("update functions.live_clock_settings set offset_ms = 5000");
  live::ServerClock clock([this]() -> core::Task<std::int64_t> { co_return co_await live::fetchLiveSessionNow(*bob); });
  const auto sample = core::runUntilComplete(clock.sample());
  ASSERT_TRUE(sample);
  const auto wall = cloud::utcNowMicros() / 1000;
  ASSERT_TRUE(clock.nowMs());
  EXPECT_NEAR(static_cast<double>(*clock.nowMs() - wall), 5000.0, 50.0 + sample->roundTripMs);
  // Decimal text is read as the integer it spells.
  EXPECT_GT(live::liveSessionNowOf(json(std::to_string(wall))), 0);
}

live::LiveSessionEnv envOf(const std::shared_ptr<BackendClient>& client, core::Notifier<std::optional<std::string>>& leading,
                           core::Notifier<std::optional<std::string>>& following, core::Notifier<bool>& table,
                           std::optional<std::string> device) {
  live::LiveSessionEnv env;
  env.client = [client] { return client; };
  env.userId = [client]() -> std::optional<std::string> {
    const auto user = client->auth().currentUser();
    return user ? std::optional<std::string>(user->id) : std::nullopt;
  };
  env.hasUsableSession = [] { return true; };
  env.deviceId = [device] { return device; };
  env.leadingBandId = &leading;
  env.followingBandId = &following;
  env.participantsTableAvailable = &table;
  return env;
}

TEST_F(LiveSessions, TheSessionNotifierGivesTheRoleAndWritesParticipants) {
  core::Notifier<std::optional<std::string>> leading, following;
  core::Notifier<bool> table{true};
  startSession();
  admin.must("update band_live_sessions set leader_device_id = 'alice-laptop'");
  {
    // Alice's other device does not lead; the one the row names does.
    live::LiveSessionNotifier other("b1", envOf(alice, leading, following, table, "alice-phone"));
    core::runUntilComplete(other.build());
    ASSERT_TRUE(other.state());
    EXPECT_EQ(leading.state(), std::nullopt);
    EXPECT_TRUE(live::liveSessionBlocksEdits("b1", other.state(), kAlice, "alice-phone"));
  }
  live::LiveSessionNotifier lead("b1", envOf(alice, leading, following, table, "alice-laptop"));
  core::runUntilComplete(lead.build());
  EXPECT_EQ(leading.state(), "b1");
  EXPECT_FALSE(live::liveSessionBlocksEdits("b1", lead.state(), kAlice, "alice-laptop"));
  core::runUntilComplete(lead.leaderHeartbeat());
  EXPECT_EQ(admin.must("select count(*) from band_live_session_participants where user_id = $1", {kAlice}).rows[0][0],
            "1");

  // Bob joins; his row is there and the participants list shows both.
  live::LiveSessionNotifier member("b1", envOf(bob, leading, following, table, "bob-1"));
  core::runUntilComplete(member.build());
  core::runUntilComplete(member.upsertParticipant("live1", kBob));
  live::LiveParticipantsNotifier participants(member, envOf(bob, leading, following, table, "bob-1"));
  core::runUntilComplete(participants.build());
  ASSERT_EQ(participants.state().size(), 2u);
  EXPECT_EQ(participants.state()[0].userId, kAlice);

  // The lead goes to Bob, who asked for it: Alice's heartbeat is refused and she no longer leads;
  // Bob's device claims the lead it was handed.
  member.setPendingHandover("live1");
  admin.must("update band_live_sessions set leader_user_id = $1, leader_device_id = null", {kBob});
  core::runUntilComplete(lead.leaderHeartbeat());
  EXPECT_EQ(leading.state(), std::nullopt);
  ASSERT_TRUE(lead.state());
  EXPECT_EQ(lead.state()->leaderUserId, kBob);
  core::runUntilComplete(member.refreshRow(true));
  waitUntil([&] { return member.state() && member.state()->leaderDeviceId == "bob-1"; });
  EXPECT_EQ(admin.must("select leader_device_id from band_live_sessions").rows[0][0], "bob-1");

  // The probe: a row silent for 31 s is not alive.
  admin.must("update band_live_sessions set updated_at = now() - interval '31 seconds'");
  EXPECT_FALSE(core::runUntilComplete(member.runLeaderProbe()));

  // Without the participants table the upsert turns the flag off and fails nothing; the list is
  // empty and the heartbeat only logs its skip.
  variant("no_live_participants.sql", "band_live_session_participants", false);
  core::runUntilComplete(member.upsertParticipant("live1", kBob));
  EXPECT_FALSE(table.state());
  EXPECT_TRUE(core::runUntilComplete(participants.fetch("live1")).empty());
  core::runUntilComplete(member.participantHeartbeat());
  variant("no_live_participants.undo.sql", "band_live_session_participants", true);
}

}  // namespace
}  // namespace qzv::backend::testing
