// `LiveFollowerController`: this device follows a band's session while the band's row names
// another leader. The band is the one `followingBandIdProvider` names, else the band this device
// takes part in (`LiveEngagement`). The controller subscribes the session's channel (its receive
// order reset), joins the session as a participant, asks for one catch-up pull, samples the
// backend clock, prepares the metronome's loop and sends its presence every 5 s. While the band's
// follow switch is on it applies what the leader does: the main tab, theater mode (full screen
// without switching the tab), the selected song and its duration, the tempo and the shared
// metronome (start at the leader's backend time, stop, resync of the grid, one session order for
// both), the set-list filter, a started set list, the set list and entry of the row, the row's
// phase (a running phase starts playback 1 s later), the leader's position, lead-in and
// transposition. What it received last is kept in `LiveFollowSnapshot` either way.
//
// `BandLiveActions`: a band's join (leaving another band's session first, rolled back on
// failure), leave and follow switch. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "live/live_messages.h"
#include "live/live_setlist_watch.h"
#include "settings/navigation_state.h"

namespace qzv::core {
class Container;
}

namespace qzv::live {

class BandLiveChannel;

// What the leader last did, in the subscribed session.
struct LiveFollowSnapshot {
  std::optional<LiveUiState> uiState;
  int steps = 0;
  BandLiveSessionPhase phase = BandLiveSessionPhase::idle;
  double position = 0;
  std::optional<std::int64_t> changedAtMicros;  // UTC
  bool operator==(const LiveFollowSnapshot&) const = default;
};

// The main section of a tab name ("songs", "setlists", "bands", "chords", "devices"), none for
// any other text.
std::optional<settings::TabType> mainSectionFromName(const std::string& name);

// How long a phase message took to arrive, in ms: on the backend clock from its
// "sent_at_server_ms" when both are known (at least 0), else from "sent_at" on the backend clock
// when known or the local wall clock, clamped to 0..250.
std::int64_t leadInTransitMs(const LivePhaseUpdate& u, std::optional<std::int64_t> serverNowMs, std::int64_t nowMicros);

// Drives the transport to a session phase: running plays (without lead-in) unless playing or in
// lead-in, paused pauses while playing or in lead-in, idle and ended stop (rewinding).
void alignTransportToPhase(BandLiveSessionPhase phase);

class LiveFollowerController {
 public:
  static constexpr std::chrono::seconds kTick{5};
  static constexpr std::chrono::seconds kPhaseDelay{1};
  static constexpr std::chrono::milliseconds kTransposeRetry{120};
  static constexpr int kTransposeRetries = 6;
  // No stamped message of the leader taken for this long: the leader is not heard (shown).
  static constexpr std::chrono::seconds kLeaderUnheard{15};
  static std::shared_ptr<LiveFollowerController> create(core::Container& container);
  LiveFollowerController(core::Container& container, core::Clock& clock = core::clock());
  ~LiveFollowerController();

  void start();
  // The build: runs whenever an input changes.
  void subscribe();
  bool following() const { return channel_ != nullptr && bandId_ && isFollowing(*bandId_); }
  // Takes part in the band's session with its follow switch on.
  bool isFollowing(const std::string& bandId) const;
  const std::optional<std::string>& sessionId() const { return sessionId_; }
  const std::optional<std::string>& bandId() const { return bandId_; }
  std::optional<LiveFollowSnapshot> snapshot() const { return snapshot_; }
  std::int64_t lastMetronomeSeq() const { return lastMetronomeSeq_; }
  bool phaseTimerPending() const { return phaseTimer_.active(); }

  // The leader's events and the row's changes (public for the tests that drive them).
  void onUiState(const LiveUiState& s);
  void onTranspose(const LiveTranspose& t);
  void onPhase(const LivePhaseUpdate& u);
  void onScroll(double position);
  void onPresence(const LivePresence& p);
  void onSetlistStart(const LiveSetlistStart& s);
  void onMetronomeTransport(const LiveMetronomeTransport& t);
  void onSessionRow(const std::optional<BandLiveSessionRow>& previous, const std::optional<BandLiveSessionRow>& next);
  void applySetlistCursor(const std::string& bandId, const std::optional<BandLiveSessionRow>& previous,
                          const BandLiveSessionRow& row);
  void onTick();

 private:
  void teardown();
  void subscribeSession(const std::string& bandId, const std::string& sessionId, const std::string& userId);
  core::Task<void> sendPresence();
  void catchUpPull(const std::string& bandId);
  // A pull of the band for a change of the played set list's entries on the server; then the
  // entry being played shows its song (it may have come with the pull).
  core::Task<void> pullSetlistEntries();
  // Whether this subscription still plays `entryId`.
  std::function<bool()> entryStillCurrent(std::string entryId);
  bool followed() const { return bandId_ && isFollowing(*bandId_); }
  void touchSnapshot();
  // A stamped message of the leader passed the order filter.
  void leaderHeard();
  // Selects the leader's song when this device holds it.
  void selectLeadersSong(const std::string& songId);
  void markLeaderUnheard(bool unheard);
  void applyPhaseToTransport(const LivePhaseUpdate& u);
  bool applyLeadIn(const LivePhaseUpdate& u);
  void applyTranspose(int steps, int budget, std::uint64_t generation);
  void watchRow(const std::string& bandId);

  core::Container& container_;
  core::Clock& clock_;
  std::optional<std::string> bandId_, sessionId_, userId_, leaderUserId_;
  std::optional<BandLiveSessionRow> lastRow_, watchedRow_;
  std::shared_ptr<BandLiveChannel> channel_;
  core::Timer tickTimer_, phaseTimer_, transposeTimer_, cursorTimer_;
  LiveSetlistEntriesWatch setlistEntries_;
  std::optional<LiveFollowSnapshot> snapshot_;
  core::Clock::TimePoint leaderHeardAt_{};
  bool applyingTab_ = false;
  std::optional<settings::TabType> userOpenedTab_;
  std::int64_t lastMetronomeSeq_ = -1;
  std::uint64_t generation_ = 0;  // bumped by each subscription and teardown
  core::Connections inputs_;
  sigc::connection rowWatch_;
  std::string rowWatchBand_;
  core::Lifetime lifetime_;
};

// A band's live-session actions.
class BandLiveActions {
 public:
  static std::shared_ptr<BandLiveActions> create(core::Container& container) {
    return std::make_shared<BandLiveActions>(container);
  }
  explicit BandLiveActions(core::Container& container) : container_(container) {}
  // Joins the band's session: leaves another band's session first (a failure there is logged),
  // records the join request, follows the band with its follow switch on, asks for the band's
  // pull and key, joins as a participant and asks for the pull once more. On failure the
  // following band goes back to the band named before, or to none when that band's session was
  // left on the way, the join time is cleared, the follow switch is put back, and the failure is
  // passed on.
  core::Task<void> join(std::string bandId);
  // Leaves the band's session; then (also after a failure, which is passed on) the band is
  // followed no more, its join time is cleared and its follow switch is off; after a success the
  // session's join prompt counts as declined.
  core::Task<void> leave(std::string bandId);
  // The band's follow switch; on, the song list and the set-list list show the band; off, both
  // band filters are cleared.
  void setFollowing(const std::string& bandId, bool following);
  std::int64_t markJoinRequested(const std::string& bandId);

 private:
  core::Container& container_;
};

}  // namespace qzv::live
