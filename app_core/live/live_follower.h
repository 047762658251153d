// `LiveFollowerController`: this device follows the band named by `followingBandIdProvider` while
// the band's session row names another leader. It subscribes the session's channel (its receive
// order reset), joins the session as a participant, samples the backend clock, prepares the
// metronome's loop, sends its presence every 5 s, and applies what the leader publishes: the main
// tab, theater mode (full screen without switching the tab), the selected song, the set-list
// filter, the transposition (`setTransposeForSong`), the transport's phase and position, the
// shared metronome (start at the leader's backend time, stop, resync of the grid) and set-list
// starts. `BandLiveActions` joins and leaves a band's session. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "live/live_messages.h"

namespace qzv::core {
class Container;
}

namespace qzv::live {

class BandLiveChannel;

// The leader's position as last received (phase or scroll), for the song screen.
struct LiveFollowSnapshot {
  BandLiveSessionPhase phase = BandLiveSessionPhase::idle;
  double position = 0;
  int steps = 0;
  bool operator==(const LiveFollowSnapshot&) const = default;
};

class LiveFollowerController {
 public:
  static constexpr std::chrono::seconds kTick{5};
  static std::shared_ptr<LiveFollowerController> create(core::Container& container);
  LiveFollowerController(core::Container& container, core::Clock& clock = core::clock());
  ~LiveFollowerController();

  void start();
  void build();
  bool following() const { return channel_ != nullptr; }
  const std::optional<std::string>& sessionId() const { return sessionId_; }
  std::optional<LiveFollowSnapshot> snapshot() const { return snapshot_; }
  std::int64_t lastMetronomeSeq() const { return lastMetronomeSeq_; }

  // The leader's events (public for the tests that drive them).
  void onUiState(const LiveUiState& s);
  void onTranspose(int steps);
  void onPhase(const LivePhaseUpdate& u);
  void onScroll(double position);
  void onSetlistStart(const LiveSetlistStart& s);
  void onMetronomeTransport(const LiveMetronomeTransport& t);

 private:
  void teardown();
  void subscribeSession(const std::string& bandId, const std::string& sessionId, const std::string& userId);
  core::Task<void> sendPresence();

  core::Container& container_;
  core::Clock& clock_;
  std::optional<std::string> bandId_, sessionId_, userId_, leaderUserId_;
  std::shared_ptr<BandLiveChannel> channel_;
  core::Timer tickTimer_;
  std::optional<LiveFollowSnapshot> snapshot_;
  std::int64_t lastMetronomeSeq_ = -1;
  core::Connections inputs_;
  sigc::connection rowWatch_;
  std::string rowWatchBand_;
  core::Lifetime lifetime_;
};

// A band's live-session actions: join (leaving another band's session first) and leave.
class BandLiveActions {
 public:
  explicit BandLiveActions(core::Container& container) : container_(container) {}
  // Joins the band's session; on failure the following band goes back to the band it named
  // before, or to none when that band's session was left on the way; the failure is passed on.
  core::Task<void> join(std::string bandId);
  core::Task<void> leave(std::string bandId);

 private:
  core::Container& container_;
};

}  // namespace qzv::live
