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

// The session ids this device left or declined to join (only grows during the run), and the time
// (Unix µs) of each band's last join request.
struct LiveSessionChoices {
  core::Notifier<std::set<std::string>> declinedPrompts;
  core::Notifier<std::map<std::string, std::int64_t>> joinRequestedAt;
  static std::shared_ptr<LiveSessionChoices> create(core::Container&) { return std::make_shared<LiveSessionChoices>(); }
};
void addDeclinedLivePrompt(core::Container& container, const std::string& sessionId);
// Notes a join request of the band now; gives the time.
std::int64_t markJoinRequested(core::Container& container, const std::string& bandId);
void clearJoinRequested(core::Container& container, const std::string& bandId);
// The band's join was asked for less than 8 s before `nowMicros`.
bool joinJustRequested(const std::map<std::string, std::int64_t>& requested, const std::string& bandId,
                       std::int64_t nowMicros);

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

// Drives the playback transport to a session phase: running plays (skipping the lead-in) unless
// it plays or counts in, paused pauses while it plays or counts in, idle and ended stop it.
void alignTransportToPhase(BandLiveSessionPhase phase);
// Selects the row's set list (showing the set lists when another section is shown) and entry,
// then lines the transport up with the row's phase.
void jumpToSessionPosition(core::Container& container, const BandLiveSessionRow& row);
// Selects the row's band, starts joining its session (its failure ignored) and jumps to the
// session's position.
void joinLiveSessionFromRow(core::Container& container, const BandLiveSessionRow& row);
// Follows the band's leader again (or stops following it).
void setLiveFollowing(core::Container& container, const std::string& bandId, bool following);
// Follows again, with the row's set list and entry selected (the section unchanged) and the
// transport lined up.
void followLeaderAgain(core::Container& container, const BandLiveSessionRow& row);
// The band's leave: the session left, the join time cleared; after a success the session's join
// offer is not made again. A failure is passed on.
core::Task<void> leaveLiveBand(core::Container& container, std::string bandId, std::string sessionId);

}  // namespace qzv::live
