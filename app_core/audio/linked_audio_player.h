// The linked audio of the song on screen: kept loaded in the media service and following the
// playback transport (play, pause, stop, seek requests, the count-in clicks before the audio, the
// loop region, the end marker, and the end of the transport at the audio's end). A link that does
// not follow the song can still be played on its own (`toggleLink`, the song-audio dialog's preview).
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/linked_audio_service.h"
#include "audio/playback_transport.h"
#include "chordpro/records/media_link.h"
#include "core/clock.h"
#include "core/enum_list.h"
#include "core/enums.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

class MetronomeController;
class MetronomeSound;

#define QZV_MEDIA_PLAYBACK_PHASE(X) \
  X(idle, "idle") X(loading, "loading") X(countingIn, "countingIn") X(playing, "playing") X(paused, "paused") \
  X(error, "error")
enum class MediaPlaybackPhase { QZV_MEDIA_PLAYBACK_PHASE(QZV_ENUM_MEMBER) };

}  // namespace qzv::audio

namespace qzv::core {
QZV_ENUM_NAMES(audio::MediaPlaybackPhase, "MediaPlaybackPhase", QZV_MEDIA_PLAYBACK_PHASE)
}  // namespace qzv::core
#undef QZV_MEDIA_PLAYBACK_PHASE

namespace qzv::audio {

struct MediaPlaybackState {
  std::optional<chordpro::MediaLink> link;
  MediaPlaybackPhase phase = MediaPlaybackPhase::idle;
  bool fileMissing = false;
  std::optional<std::string> error;
  bool muted = false;
  std::optional<std::string> activeRegionId;
};

// Whether a reported end of the file is the real end: false only when the position is known to be
// more than a second before a known duration.
bool reachedAudioEnd(std::optional<std::chrono::microseconds> duration, std::optional<std::chrono::microseconds> position);
// How long the file still sounds after the player reports its end: the player reports it when the
// last samples are handed to the output, whose buffer still plays them (a quarter second or so).
// The distance from the position to the duration, at most a second; none when either is unknown.
std::chrono::microseconds audibleTailAfterEnd(std::optional<std::chrono::microseconds> duration,
                                              std::optional<std::chrono::microseconds> position);

class LinkedAudioPlayer : public core::Notifier<MediaPlaybackState> {
 public:
  static std::shared_ptr<LinkedAudioPlayer> create(core::Container&);
  LinkedAudioPlayer(core::Clock& clock, PlaybackTransport& transport, LinkedAudioService& service,
                    MetronomeController& metronome, MetronomeSound& sound);
  ~LinkedAudioPlayer() override;

  // The song on screen: its stored link (read when the transport's settings have none) and id.
  void setCurrentSong(std::optional<std::string> songId, std::optional<chordpro::MediaLink> storedLink);
  // False on a device that follows another member's live session.
  void setLinkedAudioAllowed(bool allowed);
  bool linkedAudioAllowed() const { return allowed_; }
  // The link the player follows: the transport's, else the current song's stored one.
  std::optional<chordpro::MediaLink> currentMediaLink() const;

  core::Task<void> play(std::optional<std::chrono::microseconds> position = std::nullopt);
  core::Task<void> pause();
  core::Task<void> stop();
  core::Task<void> selectRegion(const std::string& regionId);
  // A region chip tapped: with audio loaded, makes the region active and goes to its start
  // (playing on, or starting playback there); anything else changes nothing.
  core::Task<void> jumpToRegion(const std::string& regionId);
  void clearRegion();
  void toggleMute();
  // Starts the link (after its count-in, when it has one); the same link again pauses it while it
  // plays and cancels it while it counts in. The player remembers the link it started last.
  core::Task<void> toggleLink(const chordpro::MediaLink& link);
  // The count-in clicks before the link plays: true when they ran to their end, false when the
  // link was toggled, stopped or replaced meanwhile.
  core::Task<bool> countIn(chordpro::MediaLink link);
  // The song-audio dialog went away: when its preview started a link, playback stops and the
  // current song's own link is loaded again (the player is unloaded when the song has none); when
  // it started nothing, the player keeps what it plays.
  core::Task<void> restoreSongLink();
  // The current link loaded again when its file was missing (it may have arrived since: fetched by
  // the song-audio dialog from a link or another device); nothing otherwise.
  core::Task<void> reloadIfMissing();
  core::Task<void> loadLinkedAudioForSong(std::optional<chordpro::MediaLink> previous,
                                          std::optional<chordpro::MediaLink> next);
  chordpro::MediaLink resolveLinkedAudioSource(const chordpro::MediaLink& link);
  void applyCountInConfig(const std::optional<chordpro::MediaLink>& link);
  void seekToFraction(double fraction);
  void onTransportPhase(PlaybackPhase phase);
  void pollPosition();

 private:
  void startCountIn();
  void countInTick();
  void cancelCountIn();
  void schedulePositionPoll();
  void watchCompletion();
  void onAudioCompleted();
  void withState(const std::function<void(MediaPlaybackState&)>& change);
  void onMediaLinkChanged();

  core::Clock& clock_;
  PlaybackTransport& transport_;
  LinkedAudioService& service_;
  MetronomeController& metronome_;
  MetronomeSound& sound_;
  bool disposed_ = false;
  bool allowed_ = true;
  std::optional<std::string> songId_;
  std::optional<chordpro::MediaLink> storedLink_;
  std::optional<chordpro::MediaLink> lastLink_;
  PlaybackPhase lastPhase_ = PlaybackPhase::stopped;
  std::optional<double> lastSeek_;
  core::Timer poll_;
  std::optional<std::chrono::microseconds> pollEndMarker_;
  core::Timer countIn_;
  // The transport stops when the file's last samples have sounded.
  core::Timer endStop_;
  int countInIndex_ = 0;
  int countInClicks_ = 0;
  std::optional<std::uint64_t> completion_;
  std::optional<chordpro::MediaLink> lastStarted_;
  sigc::connection transportWatch_;
  core::Lifetime lifetime_;
};

LinkedAudioPlayer& linkedAudioPlayer();
void toggleLinkedAudioMute(LinkedAudioPlayer& player);

// The current linked-audio player, as far as the application's exit and lifecycle reach it:
// whoever creates the player registers how to tear it down.
class CurrentLinkedAudioPlayer {
 public:
  using Teardown = std::function<core::Task<void>()>;
  static std::shared_ptr<CurrentLinkedAudioPlayer> create(core::Container&) {
    return std::make_shared<CurrentLinkedAudioPlayer>();
  }
  // Registers the current player's teardown (an empty one: no player).
  void set(Teardown teardown) { teardown_ = std::move(teardown); }
  bool exists() const { return static_cast<bool>(teardown_); }
  // Forgets the current player and tears it down; nothing when there is none.
  core::Task<void> teardown();

 private:
  Teardown teardown_;
};

CurrentLinkedAudioPlayer& currentLinkedAudioPlayer();
// The media player teardown.
core::Task<void> tearDownCurrentLinkedAudioPlayer();

}  // namespace qzv::audio
