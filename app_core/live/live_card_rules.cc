// The live-session screens' rules.
#include "live/live_card_rules.h"

#include <algorithm>

#include "live/participant_names.h"

namespace qzv::live {

namespace {

bool qualifiesAsEngaged(const LiveBandSession& band, const std::optional<std::string>& userId,
                        const std::optional<std::string>& deviceId, const std::optional<std::string>& followingBandId) {
  if (!band.row) return false;
  return isLiveSessionRef(*band.row, userId, deviceId) || (userId && band.userParticipates) ||
         followingBandId == band.bandId;
}

}  // namespace

LiveParticipationView liveParticipation(const std::vector<LiveBandSession>& bands, const std::string& bandId,
                                        const std::optional<std::string>& userId,
                                        const std::optional<std::string>& deviceId,
                                        const std::optional<std::string>& followingBandId) {
  LiveParticipationView view;
  const LiveBandSession* self = nullptr;
  for (const auto& band : bands) {
    if (!view.engagedBandId && qualifiesAsEngaged(band, userId, deviceId, followingBandId)) view.engagedBandId = band.bandId;
    if (band.bandId == bandId) self = &band;
  }
  view.isLeader = self && self->row && isLiveSessionRef(*self->row, userId, deviceId);
  view.engagedHere = view.isLeader || (self && self->row && userId && self->userParticipates) ||
                     view.engagedBandId == bandId;
  view.engagedElsewhere = !view.engagedHere && view.engagedBandId && *view.engagedBandId != bandId;
  return view;
}

std::optional<LiveEngagement> activeLiveEngagement(const std::vector<LiveBandSession>& bands,
                                                   const std::optional<std::string>& userId,
                                                   const std::optional<std::string>& deviceId,
                                                   const std::optional<std::string>& followingBandId) {
  for (const auto& band : bands) {
    if (!band.row) continue;
    const auto part = liveParticipation(bands, band.bandId, userId, deviceId, followingBandId);
    return LiveEngagement{band.bandId, *band.row, part.engagedHere, part.isLeader,
                          followingBandId == band.bandId, part.engagedElsewhere};
  }
  return std::nullopt;
}

LiveCardModel liveCardModel(const LiveCardInputs& in) {
  LiveCardModel m;
  using A = LiveCardAction;
  if (!in.row) {
    if (in.engagedInOtherBand) m.actions.push_back(A::goToEngagedBand);
    else if (in.canLead) m.actions.push_back(A::start);
    return m;
  }
  const auto& row = *in.row;
  m.amLeader = isLiveSessionRef(row, in.userId, in.deviceId);
  m.stale = in.presenceUsable && !m.amLeader && row.isStale(in.nowMicros);
  m.leaderOffline = m.stale && in.leaderOfflineConfirmed;
  m.canTakeOver = !m.amLeader && m.leaderOffline && in.managesBand;
  m.showJoinPrompt = !m.amLeader && !in.engagedHere && !in.declinedPrompts.count(row.id);
  m.amParticipant = in.userId && std::any_of(in.participants.begin(), in.participants.end(),
                                             [&](const LiveParticipant& p) { return p.userId == *in.userId; });
  m.anyOnline = std::any_of(in.participants.begin(), in.participants.end(),
                            [&](const LiveParticipant& p) { return !isParticipantOffline(p, in.nowMicros); });
  if (in.userId) {
    for (const auto& request : in.leadRequests) {
      if (request.requesterUserId == *in.userId) {
        m.ownLeadRequest = request;
        break;
      }
    }
  }
  m.dropFollower = !m.amLeader && in.engagedHere && in.participantsLoaded && in.participantsTableAvailable &&
                   !m.amParticipant && !in.joinJustRequested;
  m.followSwitch = !m.amLeader && in.engagedHere;
  m.leadRequests = m.amLeader && !in.leadRequests.empty();
  m.kickButtons = m.amLeader;
  if (m.amLeader) {
    m.actions.push_back(A::end);
  } else if (in.engagedHere) {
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
  if (userId == row.leaderUserId) return LiveParticipantMark::leader;
  if (!presenceFollowing) return LiveParticipantMark::noPresence;
  return *presenceFollowing ? LiveParticipantMark::following : LiveParticipantMark::notFollowing;
}

std::optional<std::string> liveFocusBand(const LiveFocusInputs& in) {
  if (in.joinedBandId) return in.joinedBandId;
  if (in.leadingBandId) return in.leadingBandId;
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
  if (!in.ready) look.label = LiveBadgeLabel::unavailable;
  else if (in.isLeader) look.label = LiveBadgeLabel::leader;
  else if (!in.engagedHere) look.label = LiveBadgeLabel::join;
  else if (!in.following) look.label = LiveBadgeLabel::notFollowing;
  else look.label = LiveBadgeLabel::following;
  look.pulse = (!in.isLeader && !in.engagedHere && !in.engagedElsewhere) || !in.ready;
  look.alert = (look.stale && in.confirmedStale) || !in.ready;
  return look;
}

core::Argb liveBadgeColor(const LiveBadgeLook& look, double t, core::Argb primary, core::Argb accent,
                          core::Argb accentTint) {
  const core::Argb base = look.alert ? kLiveAlertRed : primary;
  if (!look.pulse) return base;
  const core::Argb target = look.alert ? core::lerpArgb(base, accent, 0.32) : accentTint;
  return core::lerpArgb(base, target, std::clamp(t, 0.0, 1.0));
}

}  // namespace qzv::live
