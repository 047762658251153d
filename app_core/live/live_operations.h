// What the buttons of a band's live session do on the backend: start a session (or take the
// band's running one when another member's start came first), end it for everyone, take over the
// lead of a silent session, ask for the lead and withdraw the request, answer another member's
// request (the leader), and remove a participant. Each works on the band's `LiveSessionNotifier`
// and logs on "band_live". Also the session ids whose join offer this device declined or left,
// and the time of each band's last join request. Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/notifier.h"
#include "core/task.h"
#include "live/live_messages.h"

namespace qzv::core {
class Container;
}

namespace qzv::live {

class LiveSessions;

// A backend unique violation ("23505") of the one-active-session index.
bool isActiveSessionConflict(std::exception_ptr error);

// A join asked for (`requestedAt`, Unix µs, from `LiveFollowSwitches::joinRequestedAt`) less than
// 8 s before `nowMicros`.
bool joinJustRequested(std::optional<std::int64_t> requestedAt, std::int64_t nowMicros);

// The operations of one band's session (the family's notifier of `bandId`).
class LiveSessionOperations {
 public:
  LiveSessionOperations(LiveSessions& sessions, std::string bandId,
                        std::function<void()> countStart = {});

  // Inserts a session led by this account and device, or takes the band's active row when the
  // insert collides with it; then joins. Nothing without a signed-in account. Throws otherwise.
  core::Task<void> start();
  // True when the session ended (or there was none), false when the backend refused it.
  core::Task<bool> end();
  core::Task<void> takeOver();
  core::Task<void> requestLead();
  core::Task<void> cancelLeadRequest(std::string requestId);
  core::Task<void> approveLeadRequest(std::string requestId);
  core::Task<void> rejectLeadRequest(std::string requestId);
  // True when a participant row was removed; false when nothing was (no session, the session's
  // leader, or a backend without the participants table).
  core::Task<bool> kickParticipant(std::string userId);

 private:
  // A lead request's remote procedure with its id.
  core::Task<void> answerLeadRequest(std::string procedure, std::string requestId);
  LiveSessions& sessions_;
  std::string bandId_;
  std::function<void()> countStart_;
};

// The program's: the feature count of a start goes to the usage statistics.
LiveSessionOperations liveSessionOperations(core::Container& container, const std::string& bandId);

// Selects the row's set list (showing the set lists when another section is shown) and entry,
// then lines the transport up with the row's phase.
void jumpToSessionPosition(core::Container& container, const BandLiveSessionRow& row);
// Selects the row's band, starts joining its session (its failure ignored) and jumps to the
// session's position.
void joinLiveSessionFromRow(core::Container& container, const BandLiveSessionRow& row);
// The band's follow switch (`BandLiveActions::setFollowing`).
void setLiveFollowing(core::Container& container, const std::string& bandId, bool following);
// This device follows the band no more (it stays the band's participant until it leaves).
void stopFollowingBand(core::Container& container, const std::string& bandId);
// Follows again, with the row's set list and entry selected (the section unchanged) and the
// transport lined up.
void followLeaderAgain(core::Container& container, const BandLiveSessionRow& row);
// The band's leave (`BandLiveActions::leave`): the session left, the join time cleared; after a
// success the session's join offer is not made again. A failure is passed on.
core::Task<void> leaveLiveBand(core::Container& container, std::string bandId);

}  // namespace qzv::live
