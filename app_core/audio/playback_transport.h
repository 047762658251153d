// The one play head of the song on screen: its playback settings, the phase of playback, the
// position as a fraction of the playback duration, the lead-in or count-in bookkeeping and a
// one-shot seek request. It keeps no timer while playing: the song view's autoscroll moves the
// position, the linked-audio player sounds the count-in and ends playback at the audio's end, the
// metronome watches the phase, and control surfaces command it.
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "chordpro/records/playback_settings.h"
#include "core/clock.h"
#include "core/enum_list.h"
#include "core/enums.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

#define QZV_PLAYBACK_PHASE(X) X(stopped, "stopped") X(leadIn, "leadIn") X(playing, "playing") X(paused, "paused")
enum class PlaybackPhase { QZV_PLAYBACK_PHASE(QZV_ENUM_MEMBER) };

}  // namespace qzv::audio

namespace qzv::core {
QZV_ENUM_NAMES(audio::PlaybackPhase, "PlaybackPhase", QZV_PLAYBACK_PHASE)
}  // namespace qzv::core
#undef QZV_PLAYBACK_PHASE

namespace qzv::audio {

struct PlaybackTransportState {
  chordpro::PlaybackSettings settings = chordpro::PlaybackSettings::defaults();
  PlaybackPhase phase = PlaybackPhase::stopped;
  double position = 0.0;
  int leadInRemainingSeconds = 0;
  int countInClicks = 0;
  int countInIndex = 0;
  int countInIntervalMs = 0;
  std::optional<double> seekRequest;
  bool scrubbing = false;
  bool manualHold = false;
  bool stoppedAtEnd = false;
  bool pausedInLeadIn = false;
  // A live-session follower has scrolled or dragged away from its leader's position.
  bool detachedFromLeader = false;

  struct Changes {
    std::optional<chordpro::PlaybackSettings> settings{};
    std::optional<PlaybackPhase> phase{};
    std::optional<double> position{};
    std::optional<int> leadInRemainingSeconds{};
    std::optional<int> countInClicks{};
    std::optional<int> countInIndex{};
    std::optional<int> countInIntervalMs{};
    std::optional<double> seekRequest{};
    bool clearSeekRequest = false;
    std::optional<bool> scrubbing{};
    std::optional<bool> manualHold{};
    std::optional<bool> stoppedAtEnd{};
    std::optional<bool> pausedInLeadIn{};
    std::optional<bool> detachedFromLeader{};
  };
  PlaybackTransportState copyWith(const Changes& changes) const;

  // The settings' playback duration in whole seconds.
  std::int64_t durationSeconds() const;
};

// A state record is never compared: every operation that changes something publishes a new one.
class PlaybackTransport : public core::Notifier<PlaybackTransportState> {
 public:
  static std::shared_ptr<PlaybackTransport> create(core::Container&);
  explicit PlaybackTransport(core::Clock& clock);
  ~PlaybackTransport() override;

  void play(bool skipLeadIn = false);
  void pause();
  void stop(bool rewind = true);
  void finishLeadIn();
  void startLeadInFor(int seconds, int delayMs, double target);
  void cancelTicker();
  void setProgress(double fraction);
  void beginScrub();
  void endScrub(double fraction);
  void followPosition(double fraction);
  void setManualHold(bool hold);
  void clearSeekRequest();
  void setTiming(const chordpro::PlaybackSettings& settings);
  void applySongSettings(const chordpro::PlaybackSettings& settings, bool reset);
  void setLeadInRemaining(int seconds);
  void setCountIn(int clicks, std::optional<int> intervalMs = std::nullopt);
  void setCountInIndex(int index);
  // Writes `detachedFromLeader` when it differs.
  void setDetachedFromLeader(bool detached);

 private:
  void apply(const PlaybackTransportState::Changes& changes) { set(state().copyWith(changes)); }
  core::Clock& clock_;
  core::Timer timer_;
  std::optional<std::int64_t> lastAppliedDurationSeconds_;
};

// The process's transport.
PlaybackTransport& playbackTransport();

// Pause while leading in or playing, else play.
void togglePlayback(PlaybackTransport& transport);
// The position as the autoscroll moves it: no seek request.
void setTransportProgress(PlaybackTransport& transport, double fraction);

// The playback duration the linked audio gives a song whose duration is unset (exactly 180 s):
// the span between the link's markers (the end from the link, else the engine's duration) at
// the link's speed, in whole seconds; none otherwise.
std::optional<std::int64_t> playtimeFromAudio(std::chrono::microseconds songDuration, const chordpro::MediaLink& link,
                                              std::optional<std::chrono::microseconds> engineDuration);

// `playtimeFromAudio` applied to the transport's settings (not to the stored song).
void applyPlaytimeFromAudio(PlaybackTransport& transport, const chordpro::MediaLink& link,
                            std::optional<std::chrono::microseconds> engineDuration);

// The tempo at which the linked audio sounds: detected tempo times speed, rounded; none when
// unknown or not above 0.
std::optional<int> effectiveBpm(const chordpro::MediaLink& link);
// 2 to the power of semitones / 12.
double pitchFactor(const chordpro::MediaLink& link);
// The gain as the media engine's volume in percent, 0..200.
double linkGainToVolumePercent(double gain);
// The settings without their media link (and without a carried "mediaLink" value).
chordpro::PlaybackSettings withoutMediaLink(const chordpro::PlaybackSettings& settings);

// Rounds halves away from zero.
inline std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }

}  // namespace qzv::audio
