// The live-session screens' rules.
#include "live/live_card_rules.h"

#include <algorithm>

#include "live/participant_names.h"

namespace qzv::live {

namespace {

// The screens' bands as the engagement's inputs; a band whose participants include the account
// gives the account as its one participant.
LiveEngagementInputs engagementInputs(const std::vector<LiveBandSession>& bands, const std::optional<std::string>& userId,
                                      const std::optional<std::string>& deviceId,
                                      const std::optional<std::string>& followingBandId) {
  LiveEngagementInputs in;
  for (const auto& band : bands) in.bandIds.push_back(band.bandId);
  // `find` holds a reference to `bands`, and both callbacks below carry a copy of `find`. The
  // returned inputs are therefore valid only while the caller's `bands` vector lives and is not
  // changed; both callers use them up within the same expression.
  const auto find = [&bands](const std::string& id) -> const LiveBandSession* {
    for (const auto& band : bands)
      if (band.bandId == id) return &band;
    return nullptr;
  };
  in.rowOf = [find](const std::string& id) -> std::optional<BandLiveSessionRow> {
    const auto* band = find(id);
    // An id that is not in the list gives the same answer as a band without a session: no row.
    return band ? band->row : std::nullopt;
  };
  in.participantsOf = [find, userId](const std::string& id) {
    std::vector<LiveParticipant> out;
    const auto* band = find(id);
    // Without a signed-in account there is no id to list, so the list stays empty even when
    // `userParticipates` is true. The 0 is a filler: this list tells who takes part, not when
    // somebody was last heard.
    if (band && band->userParticipates && userId) out.push_back({*userId, 0});
    return out;
  };
  in.userId = userId;
  in.deviceId = deviceId;
  in.followingBandId = followingBandId;
  return in;
}

}  // namespace

LiveParticipation liveParticipation(const std::vector<LiveBandSession>& bands, const std::string& bandId,
                                    const std::optional<std::string>& userId,
                                    const std::optional<std::string>& deviceId,
                                    const std::optional<std::string>& followingBandId) {
  return liveParticipationOf(engagementInputs(bands, userId, deviceId, followingBandId), bandId);
}

std::optional<ActiveLiveEngagement> activeLiveEngagement(const std::vector<LiveBandSession>& bands,
                                                         const std::optional<std::string>& userId,
                                                         const std::optional<std::string>& deviceId,
                                                         const std::optional<std::string>& followingBandId) {
  // The second argument tells whether a band is the followed one. An empty `followingBandId`
  // compares unequal to every string, so then no band counts as followed.
  return activeLiveEngagementOf(engagementInputs(bands, userId, deviceId, followingBandId),
                                [&followingBandId](const std::string& band) { return followingBandId == band; });
}

LiveCardModel liveCardModel(const LiveCardInputs& in) {
  LiveCardModel m;
  using A = LiveCardAction;
  // Without a row the card offers at most one action and returns early, leaving the other fields
  // at their defaults. Being engaged in another band wins over the right to lead, so a member who
  // could start a session is sent to the engaged band instead.
  if (!in.row) {
    if (in.engagedInOtherBand) m.actions.push_back(A::goToEngagedBand);
    else if (in.canLead) m.actions.push_back(A::start);
    return m;
  }
  const auto& row = *in.row;
  // Leading is decided by account and device together. It comes first because nearly all the
  // values below depend on it.
  m.amLeader = isLiveSessionRef(row, in.userId, in.deviceId);
  // These three values build on each other, so their order matters. A 40-second-old row makes the
  // session stale; a confirmation turns that into an offline leader; only then may someone who
  // manages the band take over. Unusable presence stops the chain at its first step.
  m.stale = in.presenceUsable && !m.amLeader && row.isStale(in.nowMicros);
  m.leaderOffline = m.stale && in.leaderOfflineConfirmed;
  m.canTakeOver = !m.amLeader && m.leaderOffline && in.managesBand;
  m.leaderUnheard = !m.amLeader && in.engagedHere && in.leaderUnheard;
  // Declined prompts are kept by session id, not by band, so a later session with a new id prompts
  // again.
  m.showJoinPrompt = !m.amLeader && !in.engagedHere && !in.declinedPrompts.count(row.id);
  // The check of `userId` must stay in front: the lambda dereferences it.
  m.amParticipant = in.userId && std::any_of(in.participants.begin(), in.participants.end(),
                                             [&](const LiveParticipant& p) { return p.userId == *in.userId; });
  m.anyOnline = std::any_of(in.participants.begin(), in.participants.end(),
                            [&](const LiveParticipant& p) { return !isParticipantOffline(p, in.nowMicros); });
  if (in.userId) {
    for (const auto& request : in.leadRequests) {
      // The first request of this account wins. With requests r0 by "other" and r1 by "me", the
      // loop passes r0 and keeps r1.
      if (request.requesterUserId == *in.userId) {
        m.ownLeadRequest = request;
        break;
      }
    }
  }
  // A list that has not loaded is empty and would look like a removal, hence the loaded check.
  // Right after a join the participant row may not be there yet, so `joinJustRequested` holds the
  // drop back.
  m.dropFollower = !m.amLeader && in.engagedHere && in.participantsLoaded && in.participantsTableAvailable &&
                   !m.amParticipant && !in.joinJustRequested;
  m.followSwitch = !m.amLeader && in.engagedHere;
  m.leadRequests = m.amLeader && !in.leadRequests.empty();
  m.kickButtons = m.amLeader;
  if (m.amLeader) {
    m.actions.push_back(A::end);
  } else if (in.engagedHere) {
    // The order of the pushes is the order in the list. A manager who stopped following a
    // confirmed offline leader gets leave, requestLead, followAgain, takeOver.
    m.actions.push_back(A::leave);
    if (in.canLead) m.actions.push_back(m.ownLeadRequest ? A::cancelRequest : A::requestLead);
    if (!in.following) m.actions.push_back(A::followAgain);
    if (m.canTakeOver) m.actions.push_back(A::takeOver);
  } else if (m.showJoinPrompt) {
    m.actions = {A::join, A::notNow};
  } else {
    m.actions = {A::join};
  }
  return m;
}

LiveParticipantMark liveParticipantMark(const std::string& userId, const BandLiveSessionRow& row,
                                        std::optional<bool> presenceFollowing) {
  // The leader is matched by account before presence is looked at, so a leader without presence
  // still gets the leader mark.
  if (userId == row.leaderUserId) return LiveParticipantMark::leader;
  if (!presenceFollowing) return LiveParticipantMark::noPresence;
  return *presenceFollowing ? LiveParticipantMark::following : LiveParticipantMark::notFollowing;
}

std::optional<std::string> liveFocusBand(const LiveFocusInputs& in) {
  if (in.joinedBandId) return in.joinedBandId;
  if (in.leadingBandId) return in.leadingBandId;
  // An active session the account neither takes part in nor leads does not take the focus; the
  // selected band's row is tried next, and it counts only while not ended.
  if (in.firstActiveBandId && (in.firstActiveParticipates || in.firstActiveLeads)) return in.firstActiveBandId;
  if (in.selectedBandRow && in.selectedBandRow->state != BandLiveSessionPhase::ended) return in.selectedBandRow->bandId;
  return std::nullopt;
}

LiveRowTrailing liveRowTrailing(bool roleCanLead, bool isLeader, bool participates, bool ended, bool inOtherBandSession) {
  const bool canJoin = roleCanLead && !isLeader && !participates;
  if (canJoin && !ended && !inOtherBandSession) return LiveRowTrailing::join;
  if (canJoin && inOtherBandSession) return LiveRowTrailing::joinDisabled;
  if (participates) return LiveRowTrailing::participating;
  return LiveRowTrailing::none;
}

LiveBadgeLook liveBadgeLook(const LiveBadgeInputs& in) {
  LiveBadgeLook look;
  look.stale = in.ready && !in.isLeader && in.rowStale;
  // The first match decides the label, so a failed load hides every other state, leading included.
  if (!in.ready) look.label = LiveBadgeLabel::unavailable;
  else if (in.isLeader) look.label = LiveBadgeLabel::leader;
  else if (!in.engagedHere) look.label = LiveBadgeLabel::join;
  else if (!in.following) look.label = LiveBadgeLabel::notFollowing;
  else look.label = LiveBadgeLabel::following;
  look.pulse = (!in.isLeader && !in.engagedHere && !in.engagedElsewhere) || !in.ready;
  // This reads the label, so it has to follow the chain above; `alert` in turn reads both `stale`
  // and `leaderUnheard`.
  look.leaderUnheard = in.ready && look.label == LiveBadgeLabel::following && in.leaderUnheard;
  // A stale row alone does not raise the alert: it needs the confirmation too.
  look.alert = (look.stale && in.confirmedStale) || !in.ready || look.leaderUnheard;
  return look;
}

core::Argb liveBadgeColor(const LiveBadgeLook& look, double t, core::Argb primary, core::Argb accent,
                          core::Argb accentTint) {
  const core::Argb base = look.alert ? kLiveAlertRed : primary;
  // Without a pulse `t` has no effect. With one, 0 gives the base colour and 1 the target, and the
  // clamp keeps an overshooting animation value within those ends.
  if (!look.pulse) return base;
  const core::Argb target = look.alert ? core::lerpArgb(base, accent, 0.32) : accentTint;
  return core::lerpArgb(base, target, std::clamp(t, 0.0, 1.0));
}

}  // namespace qzv::live
