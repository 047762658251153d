// `LiveLeaderController`: this device leads its band's live session while the band's row names
// this account (and this device, or no device) and `leadingBandIdProvider` names the band. It joins
// the session's channel, opens a new epoch for a new session, and publishes what the leader's
// screen and playback do: ui_state (tab, theater, song, play time, set-list filter, metronome),
// phase, scroll, transpose (in -11..11 by pitch class), set-list starts and presence; it keeps the
// heartbeats and the live sync tick going, and takes the metronome switch over so that the
// metronome starts on every device at one instant on the backend's clock, with a resync every
// 16 bars. A private song (no band copy of it) shares nothing. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "audio/playback_transport.h"
#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/rows.h"
#include "live/live_follow_state.h"
#include "live/live_messages.h"

namespace qzv::core {
class Container;
}

namespace qzv::live {

class BandLiveChannel;
class LiveSessionNotifier;
class ServerClock;

// The live-session version gate: none while allowed, else the versions it names.
struct LiveGateBlock {
  std::string currentVersion, minimumVersion;
};
class LiveSessionGate {
 public:
  static constexpr std::string_view kSeamName = "live::LiveSessionGate";
  virtual ~LiveSessionGate() = default;
  virtual std::optional<LiveGateBlock> blocked() = 0;
};

// The leader's counter of plays not shared because the song is private (the screen shows why).
struct LeaderPlaySuppressed : core::Notifier<int> {
  LeaderPlaySuppressed() : core::Notifier<int>(0) {}
};
core::Notifier<int>& leaderPlaySuppressedCounterProvider(core::Container& container);

// What the leader does beside its channel and rows: the band's songs published and its key
// handed out on the heartbeat, and the live sync tick; the program's come from the container.
struct LiveLeaderDuties {
  std::function<core::Task<void>(std::string bandId)> publishBandSongs;
  std::function<core::Task<void>(std::string bandId)> syncTick;
  // Whether the band has no live copy of the song on this device.
  std::function<core::Task<bool>(std::string bandId, std::string songId)> songIsPrivate;
};
LiveLeaderDuties programLiveLeaderDuties(core::Container& container);

class LiveLeaderController {
 public:
  static constexpr std::chrono::seconds kHeartbeat{5};
  static constexpr std::chrono::seconds kSyncTick{15};
  static constexpr std::chrono::seconds kScroll{30};
  static constexpr std::int64_t kSharedStartLeadMs = 500;
  static std::shared_ptr<LiveLeaderController> create(core::Container& container);
  LiveLeaderController(core::Container& container, LiveLeaderDuties duties, core::Clock& clock = core::clock());
  ~LiveLeaderController();

  // Watches the leading band, the user, the band's row and the device id (the composition root
  // starts it).
  void start();
  // Runs whenever one of them changed.
  void build();
  // The live badge's, while it is shown: the active engagement says this account leads a session
  // that has not ended, but no band is led here (the program started again during the session):
  // the band is led again.
  void onRecoveredLeadership(const std::optional<ActiveLiveEngagement>& engagement);
  bool leading() const { return channel_ != nullptr; }
  const std::optional<std::string>& sessionId() const { return sessionId_; }
  std::shared_ptr<BandLiveChannel> channel() const { return channel_; }

  core::Task<void> send(std::string event, Json payload);
  core::Task<void> publishUiState();
  core::Task<void> publishPresence();
  core::Task<void> publishPhase(audio::PlaybackTransportState state, bool phaseChanged);
  core::Task<void> publishScroll(double position);
  // The steps of the song on screen, naming it.
  core::Task<void> publishTranspose(int steps, std::optional<std::string> songId);
  // Sends the transposition of the song on screen when its steps or the song changed.
  void transposeChanged(int steps);
  core::Task<void> publishSetlistStart(std::string setlistId, std::optional<std::string> songId);
  core::Task<void> checkSongPrivacy();
  // Whether the song on screen is private, checked first when the last verdict was for another.
  core::Task<bool> songPrivateNow();
  void onTransportChange(const std::optional<audio::PlaybackTransportState>& previous,
                         const audio::PlaybackTransportState& next);

  // The shared metronome: the switch while leading (true: taken over).
  bool onMetronomeSwitch(bool on);
  // Unstamped: the metronome's messages are ordered by their session_seq.
  core::Task<void> publishMetronomeTransport(LiveMetronomeTransport transport);
  core::Task<void> startSharedMetronome();
  core::Task<void> stopSharedMetronome();
  // The metronome switch taken over while leading, and given back: installed and removed after
  // the current turn of the main loop, and only while this controller still wants it so.
  void armMetronomeInterceptor();
  void releaseMetronomeInterceptor();
  void armResync();
  core::Task<void> sendResync();
  // A tempo, meter or accent change of the running shared metronome: a start on the bar line where
  // the loop restarts (or, before the loop sounds, at the shared start), with the new values.
  core::Task<void> announceMetronomeChange();
  std::int64_t metronomeSessionSeq() const { return metronomeSessionSeq_; }
  std::optional<std::int64_t> metronomeStartAtServerMs() const { return metronomeStartAtServerMs_; }
  // The resync period: 16 bars of (60,000 / bpm) ms beats.
  static std::int64_t resyncPeriodMs(int bpm, int beatsPerBar);

  // The current song's transposition as it is shared: in -11..11, its pitch class kept.
  static int sharedSteps(int steps) { return pitchClassSteps(steps); }

 private:
  void teardown(bool full);
  void startLeading(bool sessionChanged);
  void heartbeatTick();
  LiveSessionNotifier* sessionNotifier();
  core::Task<void> publishUiStateAfterPrivacy();
  // The song whose privacy matters now: the selected one on the songs tab, else none.
  std::optional<std::string> privacySubject() const;
  bool privacyCurrent() const { return suppressionKnown_ && privacySubject_ == privacySubject(); }
  void notePlaySuppressed();
  void listen();

  core::Container& container_;
  LiveLeaderDuties duties_;
  core::Clock& clock_;
  std::optional<std::string> bandId_, sessionId_, userId_;
  std::shared_ptr<BandLiveChannel> channel_;
  core::Timer heartbeatTimer_, syncTimer_, scrollTimer_, resyncTimer_;
  std::optional<double> lastPublishedPosition_;
  std::optional<core::Clock::TimePoint> lastBandPublishAt_;
  bool songSuppressed_ = false;
  bool suppressionKnown_ = false;
  std::optional<std::string> privacySubject_;  // the song the verdict is for
  bool interceptorArmed_ = false;
  std::int64_t metronomeSessionSeq_ = 0;
  std::optional<std::int64_t> metronomeStartAtServerMs_;
  std::tuple<int, int, int, bool> sharedMetronomeValues_{};  // bpm, beats per bar, beat unit, accent
  std::optional<audio::PlaybackTransportState> lastTransport_;
  std::optional<int> lastSteps_;
  std::optional<std::string> lastTransposeSong_;
  std::optional<std::pair<std::string, database::DateTime>> lastSongRow_;  // id and update time
  core::Connections inputs_;   // leading band, user, rows, device id
  core::Connections reactions_;  // while leading
  sigc::connection rowWatch_;
  std::string rowWatchBand_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::live
