// What the live-session screens show, decided without a display: a band's part in the live
// sessions of the account's bands (`liveParticipation`), the band's live card (derived values,
// whether a dropped follower stops following, the actions by role), the rows and focus of the
// live sessions panel, and the live badge's label, pulse, alert and colour.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/color.h"
#include "live/live_follow_state.h"
#include "live/live_messages.h"
#include "live/live_session_rows.h"

namespace qzv::live {

// One band of the account in list order (deleted bands left out): its session row, when it has
// one, and whether the signed-in account is among the session's participants.
struct LiveBandSession {
  std::string bandId;
  std::optional<BandLiveSessionRow> row;
  bool userParticipates = false;
};

// The band's part and the one active engagement, by the engagement's rules
// (`liveParticipationOf`, `activeLiveEngagementOf`) over the bands as the screens hold them; an
// engagement follows when `followingBandId` is its band.
LiveParticipation liveParticipation(const std::vector<LiveBandSession>& bands, const std::string& bandId,
                                    const std::optional<std::string>& userId,
                                    const std::optional<std::string>& deviceId,
                                    const std::optional<std::string>& followingBandId);
std::optional<ActiveLiveEngagement> activeLiveEngagement(const std::vector<LiveBandSession>& bands,
                                                         const std::optional<std::string>& userId,
                                                         const std::optional<std::string>& deviceId,
                                                         const std::optional<std::string>& followingBandId);

// ---- the card

enum class LiveCardAction { start, goToEngagedBand, join, notNow, leave, requestLead, cancelRequest, followAgain, takeOver, end };

struct LiveCardInputs {
  std::optional<BandLiveSessionRow> row;
  std::optional<std::string> userId;
  std::optional<std::string> deviceId;
  bool canLead = false;      // a role other than viewer
  bool roleIsViewer = false;  // the role is known and is viewer
  bool managesBand = false;  // owner or admin
  bool engagedHere = false;
  bool following = false;
  bool presenceUsable = true;
  bool participantsLoaded = false;
  bool participantsTableAvailable = true;
  std::vector<LiveParticipant> participants;
  std::vector<LiveLeadRequest> leadRequests;
  std::set<std::string> declinedPrompts;
  bool joinJustRequested = false;
  bool leaderOfflineConfirmed = false;
  // This follower has not heard the session's leader for a while.
  bool leaderUnheard = false;
  // Without a row: this device takes part in another band's session.
  bool engagedInOtherBand = false;
  std::int64_t nowMicros = 0;
};

struct LiveCardModel {
  bool amLeader = false;
  bool stale = false;
  bool leaderOffline = false;
  bool leaderUnheard = false;  // a follower that stopped hearing the leader (shown as offline)
  bool canTakeOver = false;
  bool showJoinPrompt = false;
  bool amParticipant = false;
  bool anyOnline = false;
  std::optional<LiveLeadRequest> ownLeadRequest;
  // A device dropped from the participants stops following (only while the participants table
  // exists: without it nobody has a participant row).
  bool dropFollower = false;
  bool followSwitch = false;   // the follow switch is shown
  bool leadRequests = false;   // the leader's list of pending requests is shown
  bool kickButtons = false;    // remove buttons on the other participants
  std::vector<LiveCardAction> actions;
};
LiveCardModel liveCardModel(const LiveCardInputs& in);

// The icon of a participant row: the session's leader, following by its presence, not
// following, or no presence heard.
enum class LiveParticipantMark { leader, following, notFollowing, noPresence };
LiveParticipantMark liveParticipantMark(const std::string& userId, const BandLiveSessionRow& row,
                                        std::optional<bool> presenceFollowing);

// ---- the panel

// The band whose card the panel shows: the followed band, the led band, the first band with a
// session this account takes part in or this device leads, or the band of the selected band's
// active row; none when none of them gives one.
struct LiveFocusInputs {
  std::optional<std::string> joinedBandId;
  std::optional<std::string> leadingBandId;
  std::optional<std::string> firstActiveBandId;
  bool firstActiveParticipates = false;
  bool firstActiveLeads = false;
  std::optional<BandLiveSessionRow> selectedBandRow;
};
std::optional<std::string> liveFocusBand(const LiveFocusInputs& in);

enum class LiveRowTrailing { join, joinDisabled, participating, none };
LiveRowTrailing liveRowTrailing(bool roleCanLead, bool isLeader, bool participates, bool ended, bool inOtherBandSession);

// ---- the badge

enum class LiveBadgeLabel { unavailable, leader, join, notFollowing, following };
struct LiveBadgeInputs {
  bool ready = true;  // neither the session row nor the participants failed to load
  bool isLeader = false;
  bool engagedHere = false;
  bool following = false;
  bool engagedElsewhere = false;
  bool rowStale = false;
  bool confirmedStale = false;
  bool leaderUnheard = false;  // this follower stopped hearing the leader
};
struct LiveBadgeLook {
  LiveBadgeLabel label = LiveBadgeLabel::join;
  bool stale = false;  // a stale check is due
  bool pulse = false;
  bool alert = false;
  bool leaderUnheard = false;  // following, the leader not heard: told instead of "following"
  bool operator==(const LiveBadgeLook&) const = default;
};
LiveBadgeLook liveBadgeLook(const LiveBadgeInputs& in);

// The alert red of the badge and the leader-offline circle.
inline constexpr core::Argb kLiveAlertRed = 0xFFFF3B30;
// The colour drawn at animation value `t` (0..1): the base colour (alert red or the theme's
// primary), while pulsing blended towards its target (32 % towards the accent when alert, else the
// accent tint).
core::Argb liveBadgeColor(const LiveBadgeLook& look, double t, core::Argb primary, core::Argb accent,
                          core::Argb accentTint);

}  // namespace qzv::live
