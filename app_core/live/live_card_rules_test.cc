// The live screens' rules by table: the card's actions for each role and part (viewer, member,
// manager, leader; joined, prompted, declined), the dropped follower only while the participants
// table exists and not just after a join, the band's part among the account's sessions, the
// panel's focus and row control, and the badge's label, pulse, alert and colours.
#include <gtest/gtest.h>

#include "live/live_card_rules.h"
#include "live/live_operations.h"

namespace qzv::live {
namespace {

using A = LiveCardAction;
// A fixed clock in microseconds, so that every age in these tests is exact.
constexpr std::int64_t kCardNow = 2000000000000000;

// The age is given in seconds and taken off the fixed clock: 40 gives 1999999960000000. Without
// `device` the row names no leader device.
BandLiveSessionRow cardSessionRow(const std::string& leader, std::int64_t ageSeconds = 0, std::optional<std::string> device = {}) {
  BandLiveSessionRow row;
  row.id = "s1";
  row.bandId = "b1";
  row.leaderUserId = leader;
  row.leaderDeviceId = std::move(device);
  row.state = BandLiveSessionPhase::running;
  row.updatedAtMicros = kCardNow - ageSeconds * 1000000;
  return row;
}

// The account "me" on device "d1" faces a session led by "leader", so it does not lead until a
// test replaces the row. `following` starts equal to `engaged`; cases that need them apart change
// it afterwards.
LiveCardInputs cardInputs(bool canLead, bool manages, bool engaged, std::int64_t age = 0) {
  LiveCardInputs in;
  in.row = cardSessionRow("leader", age);
  in.userId = "me";
  in.deviceId = "d1";
  in.canLead = canLead;
  in.managesBand = manages;
  in.engagedHere = engaged;
  in.following = engaged;
  in.nowMicros = kCardNow;
  return in;
}

TEST(LiveCardRules, TheActionsFollowTheRoleAndThePart) {
  struct Case {
    const char* what;
    LiveCardInputs in;
    std::vector<A> actions;
  };
  auto declined = cardInputs(true, false, false);
  // "s1" is the id `cardSessionRow` gives to each row, so this declines exactly the prompt of this
  // session.
  declined.declinedPrompts = {"s1"};
  auto notFollowing = cardInputs(true, false, true);
  notFollowing.following = false;
  // The three stale cases share a row 40 seconds old. They differ in managing the band and in the
  // confirmation, and takeOver needs both.
  auto staleConfirmed = cardInputs(true, true, true, 40);
  staleConfirmed.leaderOfflineConfirmed = true;
  auto staleMember = cardInputs(true, false, true, 40);
  staleMember.leaderOfflineConfirmed = true;
  auto staleUnconfirmed = cardInputs(true, true, true, 40);
  auto requested = cardInputs(true, false, true);
  // Another account's request stands first, so the search has to go past it to find the own one.
  requested.leadRequests = {{"r0", "other"}, {"r1", "me"}};
  auto leader = cardInputs(true, true, true);
  leader.row = cardSessionRow("me", 0, "d1");
  leader.leadRequests = {{"r1", "bob"}};
  auto leaderOnOtherDevice = cardInputs(true, true, false);
  // The leader's account matches but the device does not, so this device is treated as a
  // non-leader and is prompted to join.
  leaderOnOtherDevice.row = cardSessionRow("me", 0, "d2");
  auto noRowLead = cardInputs(true, false, false);
  noRowLead.row.reset();
  auto noRowViewer = cardInputs(false, false, false);
  noRowViewer.row.reset();
  auto noRowElsewhere = cardInputs(false, false, false);
  noRowElsewhere.row.reset();
  noRowElsewhere.engagedInOtherBand = true;
  const std::vector<Case> cases = {
      {"viewer, prompted", cardInputs(false, false, false), {A::join, A::notNow}},
      {"viewer, joined", cardInputs(false, false, true), {A::leave}},
      {"member, prompted", cardInputs(true, false, false), {A::join, A::notNow}},
      {"member, prompt declined", declined, {A::join}},
      {"member, joined", cardInputs(true, false, true), {A::leave, A::requestLead}},
      {"member, not following", notFollowing, {A::leave, A::requestLead, A::followAgain}},
      {"member, own request pending", requested, {A::leave, A::cancelRequest}},
      {"admin, leader gone", staleConfirmed, {A::leave, A::requestLead, A::takeOver}},
      {"member, leader gone", staleMember, {A::leave, A::requestLead}},
      {"admin, stale but not confirmed", staleUnconfirmed, {A::leave, A::requestLead}},
      {"leader", leader, {A::end}},
      {"same account, other device", leaderOnOtherDevice, {A::join, A::notNow}},
      {"no session, may lead", noRowLead, {A::start}},
      {"no session, viewer", noRowViewer, {}},
      {"no session, in another band's", noRowElsewhere, {A::goToEngagedBand}},
  };
  // The vectors are compared element by element, so the order of the actions is checked as well as
  // their presence.
  for (const auto& c : cases) EXPECT_EQ(liveCardModel(c.in).actions, c.actions) << c.what;

  const auto lead = liveCardModel(leader);
  EXPECT_TRUE(lead.kickButtons);
  EXPECT_TRUE(lead.leadRequests);
  EXPECT_FALSE(lead.followSwitch);
  EXPECT_FALSE(lead.stale);  // a leader's own old row is not stale for it
  EXPECT_EQ(liveCardModel(requested).ownLeadRequest, (LiveLeadRequest{"r1", "me"}));
  const auto gone = liveCardModel(staleConfirmed);
  EXPECT_TRUE(gone.leaderOffline);
  EXPECT_TRUE(gone.canTakeOver);
  // Without usable presence the leader is never marked offline.
  staleConfirmed.presenceUsable = false;
  EXPECT_FALSE(liveCardModel(staleConfirmed).leaderOffline);
}

// The test starts from inputs that do drop the follower, then flips one guard at a time and puts
// it back. Each false result is thus due to that guard alone.
TEST(LiveCardRules, ADroppedFollowerStopsOnlyWhileTheParticipantsTableExistsAndNotRightAfterItsJoin) {
  auto in = cardInputs(true, false, true);
  in.participantsLoaded = true;
  // Only the leader is listed, so "me" is missing from a loaded list, which is what counts as
  // dropped.
  in.participants = {{"leader", kCardNow}};
  EXPECT_TRUE(liveCardModel(in).dropFollower);
  in.participantsTableAvailable = false;
  EXPECT_FALSE(liveCardModel(in).dropFollower);
  in.participantsTableAvailable = true;
  in.joinJustRequested = true;
  EXPECT_FALSE(liveCardModel(in).dropFollower);
  in.joinJustRequested = false;
  in.participantsLoaded = false;
  EXPECT_FALSE(liveCardModel(in).dropFollower);
  in.participantsLoaded = true;
  in.participants.push_back({"me", kCardNow});
  EXPECT_FALSE(liveCardModel(in).dropFollower);
  // Both participants carry the current time, so they count as online.
  EXPECT_TRUE(liveCardModel(in).anyOnline);
}

// The limit itself is outside: 7999999 microseconds after the join still counts, 8000000 does not.
// Without a join time nothing was requested.
TEST(LiveCardRules, JoinRequestsCountForEightSeconds) {
  EXPECT_TRUE(joinJustRequested(kCardNow - 7999999, kCardNow));
  EXPECT_FALSE(joinJustRequested(kCardNow - 8000000, kCardNow));
  EXPECT_FALSE(joinJustRequested(std::nullopt, kCardNow));
}

TEST(LiveCardRules, TheBandsPartAmongTheAccountsSessions) {
  std::vector<LiveBandSession> bands = {{"a", std::nullopt, false}, {"b", cardSessionRow("x"), true}, {"c", cardSessionRow("y"), false}};
  // `cardSessionRow` puts "b1" into every row, so the band ids are set to match the list entries
  // that hold them.
  bands[1].row->bandId = "b";
  bands[2].row->bandId = "c";
  // Taking part in "b" makes "c" see an engagement elsewhere; asked about "b" itself, the same
  // data is engaged here.
  auto part = liveParticipation(bands, "c", "me", "d1", std::nullopt);
  EXPECT_EQ(part.engagedBandId, "b");
  EXPECT_FALSE(part.engagedHere);
  EXPECT_TRUE(part.engagedElsewhere);
  EXPECT_TRUE(liveParticipation(bands, "b", "me", "d1", std::nullopt).engagedHere);
  // Following a band engages it even before the participant row arrives.
  bands[1].userParticipates = false;
  part = liveParticipation(bands, "c", "me", "d1", "c");
  EXPECT_TRUE(part.engagedHere);
  // Signed out, nothing is engaged.
  EXPECT_FALSE(liveParticipation({{"b", cardSessionRow("x"), true}}, "b", std::nullopt, std::nullopt, std::nullopt).engagedHere);
  // With "c" followed and no participant row in "b", the result still names "b", marked as engaged
  // elsewhere rather than here.
  const auto engagement = activeLiveEngagement(bands, "me", "d1", "c");
  ASSERT_TRUE(engagement);
  EXPECT_EQ(engagement->bandId, "b");
  EXPECT_FALSE(engagement->engagedHere);
  EXPECT_TRUE(engagement->engagedElsewhere);
  EXPECT_FALSE(activeLiveEngagement({{"a", std::nullopt, false}}, "me", "d1", std::nullopt));
}

TEST(LiveCardRules, ThePanelsFocusAndRowControl) {
  auto selected = cardSessionRow("x");
  selected.bandId = "sel";
  // The inputs are positional: joined, leading, first active, whether the account takes part in
  // it, whether this device leads it, selected row. Each line removes the source that won before,
  // so the next one in rank shows through.
  EXPECT_EQ(liveFocusBand({"j", "l", "f", true, false, selected}), "j");
  EXPECT_EQ(liveFocusBand({std::nullopt, "l", "f", true, false, selected}), "l");
  EXPECT_EQ(liveFocusBand({std::nullopt, std::nullopt, "f", false, true, selected}), "f");
  // "f" is still given here, but with both of its flags false it is passed over for the selected
  // band.
  EXPECT_EQ(liveFocusBand({std::nullopt, std::nullopt, "f", false, false, selected}), "sel");
  EXPECT_EQ(liveFocusBand({}), std::nullopt);

  EXPECT_EQ(liveRowTrailing(true, false, false, false, false), LiveRowTrailing::join);
  EXPECT_EQ(liveRowTrailing(true, false, false, false, true), LiveRowTrailing::joinDisabled);
  EXPECT_EQ(liveRowTrailing(true, false, true, false, false), LiveRowTrailing::participating);
  EXPECT_EQ(liveRowTrailing(false, false, false, false, false), LiveRowTrailing::none);
  // A leader who is also a participant cannot join again and gets the participating mark.
  EXPECT_EQ(liveRowTrailing(true, true, true, false, false), LiveRowTrailing::participating);
}

TEST(LiveCardRules, TheBadgesLabelPulseAndAlert) {
  struct Case {
    LiveBadgeInputs in;
    LiveBadgeLook look;
  };
  // The expected looks are positional: label, stale, pulse, alert. `leaderUnheard` is left out and
  // stays false, as no input here sets it.
  const std::vector<Case> cases = {
      {{.ready = false}, {LiveBadgeLabel::unavailable, false, true, true}},
      {{.isLeader = true, .engagedHere = true, .rowStale = true, .confirmedStale = true}, {LiveBadgeLabel::leader, false, false, false}},
      {{}, {LiveBadgeLabel::join, false, true, false}},
      {{.engagedElsewhere = true}, {LiveBadgeLabel::join, false, false, false}},
      {{.engagedHere = true}, {LiveBadgeLabel::notFollowing, false, false, false}},
      {{.engagedHere = true, .following = true, .rowStale = true}, {LiveBadgeLabel::following, true, false, false}},
      {{.engagedHere = true, .following = true, .rowStale = true, .confirmedStale = true},
       {LiveBadgeLabel::following, true, false, true}},
  };
  // These cases have no names, so a failure prints the index.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(liveBadgeLook(cases[i].in), cases[i].look) << i;

  const core::Argb primary = 0xFF2050A0, accent = 0xFFFFFFFF, tint = 0xFFE0E8F0;
  // The first two looks do not pulse, so the 0.7 must leave the base colour unchanged. The last
  // two pulse at 1.0, which gives the full target: the tint, or the red blended 32 % towards the
  // accent when alert.
  EXPECT_EQ(liveBadgeColor({LiveBadgeLabel::following, false, false, true}, 0.7, primary, accent, tint), kLiveAlertRed);
  EXPECT_EQ(liveBadgeColor({LiveBadgeLabel::following, false, false, false}, 0.7, primary, accent, tint), primary);
  EXPECT_EQ(liveBadgeColor({LiveBadgeLabel::join, false, true, false}, 1.0, primary, accent, tint), tint);
  EXPECT_EQ(liveBadgeColor({LiveBadgeLabel::unavailable, false, true, true}, 1.0, primary, accent, tint),
            core::lerpArgb(kLiveAlertRed, accent, 0.32));
}

}  // namespace
}  // namespace qzv::live
