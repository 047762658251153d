// The live session's actions with two devices against the stand-in: Alice's device starts, Bob's
// joins and asks for the lead, Alice approves and Bob's device claims it; a start that loses the
// race to another member's joins the running session without an error; who may end, take over,
// remove a participant and answer a request (a refusal is "42501"; removing the leader removes
// nothing); an end whose participant delete fails is still an end.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "core/notifier.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "live/live_operations.h"
#include "live/live_session_rows.h"
#include "live_band.h"

namespace qzv::backend::testing {
namespace {

using cloud::BackendClient;

// One device: its backend client, its live ids and its family of band sessions.
struct LiveDevice {
  std::shared_ptr<BackendClient> client;
  std::string userId, deviceId;
  core::Notifier<std::optional<std::string>> leading, following;
  core::Notifier<bool> table{true};
  std::unique_ptr<live::LiveSessions> sessions;
  void open() {
    live::LiveSessionEnv env;
    env.client = [c = client] { return c; };
    env.userId = [u = userId]() -> std::optional<std::string> { return u; };
    env.hasUsableSession = [] { return true; };
    env.deviceId = [d = deviceId]() -> std::optional<std::string> { return d; };
    env.leadingBandId = &leading;
    env.followingBandId = &following;
    env.participantsTableAvailable = &table;
    sessions = std::make_unique<live::LiveSessions>(std::move(env));
  }
  live::LiveSessionOperations ops() { return live::LiveSessionOperations(*sessions, "b1"); }
};

class LiveActions : public LiveBandTest {
 protected:
  void SetUp() override {
    LiveBandTest::SetUp();
    device(alice, "alice@example.com", kAlice, "dev-a");
    device(bob, "bob@example.com", kBob, "dev-b");
    device(dave, "dave@example.com", kDave, "dev-d");
  }
  void TearDown() override {
    for (auto* d : {&alice, &bob, &dave}) d->sessions.reset();
    LiveBandTest::TearDown();
  }
  void device(LiveDevice& d, const std::string& email, const std::string& user, const std::string& id) {
    d.client = signedIn(email);
    d.userId = user;
    d.deviceId = id;
    d.open();
    core::runUntilComplete(d.sessions->session("b1").whenBuilt());
  }
  static std::string codeOf(core::Task<void> task) {
    try {
      core::runUntilComplete(std::move(task));
    } catch (const cloud::PostgrestException& e) {
      return e.code();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::string value(const std::string& sql) {
    const auto r = admin.must(sql);
    return r.rows.empty() || r.rows[0].empty() ? "<none>" : r.rows[0][0];
  }
  void silence() { admin.must("update band_live_sessions set updated_at = now() - interval '31 seconds'"); }

  LiveDevice alice, bob, dave;
};

TEST_F(LiveActions, TwoDevicesStartJoinRequestApproveAndTheRequesterClaimsTheLead) {
  core::runUntilComplete(alice.ops().start());
  auto& aliceSession = alice.sessions->session("b1");
  ASSERT_TRUE(aliceSession.state());
  EXPECT_EQ(aliceSession.state()->leaderDeviceId, "dev-a");
  EXPECT_EQ(alice.leading.state(), "b1");
  EXPECT_EQ(value("select count(*) from band_live_session_participants where user_id = '" + kAlice + "'"), "1");

  // Bob's device sees the session through its row channel, joins and asks for the lead.
  auto& bobSession = bob.sessions->session("b1");
  ASSERT_TRUE(waitUntil([&] { return bobSession.state().has_value(); }));
  core::runUntilComplete(bobSession.join());
  core::runUntilComplete(bob.ops().requestLead());
  EXPECT_FALSE(bob.leading.state());

  // Alice's device lists the request and approves it; Bob's device then writes its own device
  // as the leader's and leads.
  auto& requests = alice.sessions->leadRequests("b1");
  ASSERT_TRUE(waitUntil([&] { return requests.state().size() == 1; }));
  EXPECT_EQ(requests.state()[0].requesterUserId, kBob);
  core::runUntilComplete(alice.ops().approveLeadRequest(requests.state()[0].id));
  ASSERT_TRUE(waitUntil([&] { return value("select leader_device_id from band_live_sessions") == "dev-b"; }));
  EXPECT_EQ(value("select leader_user_id::text from band_live_sessions"), kBob);
  EXPECT_EQ(value("select status from band_live_session_lead_requests"), "approved");
  ASSERT_TRUE(waitUntil([&] { return bob.leading.state() == "b1"; }));
  ASSERT_TRUE(waitUntil([&] { return !alice.leading.state(); }));

  // A second request, withdrawn by its requester; a third rejected by the new leader. Alice may
  // not answer any more.
  core::runUntilComplete(alice.ops().requestLead());
  const auto second = value("select id from band_live_session_lead_requests where status = 'pending'");
  EXPECT_EQ(codeOf(bob.ops().cancelLeadRequest(second)), "42501") << "only the requester withdraws";
  core::runUntilComplete(alice.ops().cancelLeadRequest(second));
  EXPECT_EQ(value("select status from band_live_session_lead_requests where id = '" + second + "'"), "cancelled");
  core::runUntilComplete(alice.ops().requestLead());
  const auto third = value("select id from band_live_session_lead_requests where status = 'pending'");
  EXPECT_EQ(codeOf(alice.ops().approveLeadRequest(third)), "42501") << "only the leader approves";
  core::runUntilComplete(bob.ops().rejectLeadRequest(third));
  EXPECT_EQ(value("select status from band_live_session_lead_requests where id = '" + third + "'"), "rejected");
  EXPECT_EQ(codeOf(bob.ops().rejectLeadRequest(third)), "P0002") << "answered once";
}

TEST_F(LiveActions, AStartThatLosesTheRaceJoinsTheRunningSessionWithoutAnError) {
  // Dave's start reached the backend first; Bob's device has not heard of it yet.
  admin.must("insert into band_live_sessions (id, band_id, leader_user_id, leader_device_id) values ('s1', 'b1', $1, "
             "'dev-d')",
             {kDave});
  EXPECT_EQ(codeOf(bob.ops().start()), "");
  ASSERT_TRUE(bob.sessions->session("b1").state());
  EXPECT_EQ(bob.sessions->session("b1").state()->id, "s1");
  EXPECT_FALSE(bob.leading.state()) << "Bob follows Dave's session";
  EXPECT_EQ(value("select count(*) from band_live_session_participants where user_id = '" + kBob + "'"), "1");
  EXPECT_EQ(value("select count(*) from band_live_sessions"), "1");
}

TEST_F(LiveActions, WhoEndsTakesOverAndRemoves) {
  core::runUntilComplete(alice.ops().start());
  auto& bobSession = bob.sessions->session("b1");
  core::runUntilComplete(bobSession.refreshRow(true));
  core::runUntilComplete(bobSession.join());
  core::runUntilComplete(dave.sessions->session("b1").refreshRow(true));
  ASSERT_TRUE(dave.sessions->session("b1").state().has_value());

  // Removing the leader removes nothing; the leader removes Bob.
  EXPECT_FALSE(core::runUntilComplete(alice.ops().kickParticipant(kAlice)));
  EXPECT_FALSE(core::runUntilComplete(bob.ops().kickParticipant(kAlice)));
  EXPECT_TRUE(core::runUntilComplete(alice.ops().kickParticipant(kBob)));
  EXPECT_FALSE(core::runUntilComplete(alice.ops().kickParticipant(kBob))) << "nothing left to remove";

  // A member's end is refused (and the role read again); a take-over of a live leader, or by a
  // member, is refused; the admin takes over a silent session.
  EXPECT_FALSE(core::runUntilComplete(bob.ops().end()));
  EXPECT_EQ(value("select state from band_live_sessions"), "idle");
  EXPECT_EQ(codeOf(dave.ops().takeOver()), "42501");
  silence();
  EXPECT_EQ(codeOf(bob.ops().takeOver()), "42501");
  EXPECT_EQ(codeOf(dave.ops().takeOver()), "");
  EXPECT_EQ(value("select leader_user_id::text || ' ' || leader_device_id from band_live_sessions"), kDave + " dev-d");
  EXPECT_EQ(dave.leading.state(), "b1");

  // The owner ends Dave's session for everyone: the participant rows go with it.
  core::runUntilComplete(alice.sessions->session("b1").refreshRow(true));
  EXPECT_TRUE(core::runUntilComplete(alice.ops().end()));
  EXPECT_EQ(value("select state || ' ' || (ended_at is not null) from band_live_sessions"), "ended true");
  EXPECT_EQ(value("select count(*) from band_live_session_participants"), "0");
  EXPECT_FALSE(alice.sessions->session("b1").state());
}

TEST_F(LiveActions, AnEndWhoseParticipantDeleteFailsIsStillAnEnd) {
  core::runUntilComplete(alice.ops().start());
  // The participant rows cannot be removed (a failure injected in the table's delete).
  admin.must("create function functions.refuse_participant_delete() returns trigger language plpgsql as $$ begin "
             "raise exception using errcode = 'XX000', message = 'participant rows are locked'; end $$");
  admin.must("create trigger refuse_delete before delete on public.band_live_session_participants for each row "
             "execute function functions.refuse_participant_delete()");
  bool ended = false;
  const auto failure = codeOf([](LiveDevice* d, bool* out) -> core::Task<void> { *out = co_await d->ops().end(); }(&alice, &ended));
  admin.must("drop trigger refuse_delete on public.band_live_session_participants");
  admin.must("drop function functions.refuse_participant_delete()");
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(ended);
  EXPECT_EQ(value("select state from band_live_sessions"), "ended");
  EXPECT_FALSE(alice.sessions->session("b1").state()) << "the session is over on the device too";
  EXPECT_FALSE(alice.leading.state());
}

}  // namespace
}  // namespace qzv::backend::testing
