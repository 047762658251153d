// The linked-audio player: loading, following the transport, count-in, regions and the end.
#include "audio/linked_audio_player.h"

#include <algorithm>
#include <cmath>

#include "audio/metronome_controller.h"
#include "audio/metronome_sound.h"
#include "core/wifi_file_sync.h"
#include "core/container.h"
#include "core/deferred_state_write.h"
#include "core/paths.h"
#include "diagnostics/log.h"

namespace qzv::audio {

using namespace std::chrono;

namespace {

// Compares only which file is meant. Two absent links are equal, an absent and a present one
// differ. The result decides between a full load and an update in place, so a changed gain or
// marker must not count here.
bool sameIdentifier(const std::optional<chordpro::MediaLink>& a, const std::optional<chordpro::MediaLink>& b) {
  const std::optional<std::string> ia = a ? std::optional<std::string>(a->identifier) : std::nullopt;
  const std::optional<std::string> ib = b ? std::optional<std::string>(b->identifier) : std::nullopt;
  return ia == ib;
}

// Compares whole links through their JSON form, so a change to any field written there counts,
// even when the file stays the same.
bool sameLink(const std::optional<chordpro::MediaLink>& a, const std::optional<chordpro::MediaLink>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->toJson() == b->toJson();
}

// The returned pointer refers into the link's own region list. It must not be used once that link
// is replaced, so callers copy what they need before changing the state.
const chordpro::MediaRegion* findRegion(const chordpro::MediaLink& link, const std::string& id) {
  for (const auto& r : link.regions) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Whole milliseconds, cut towards zero: 1,999 microseconds give 1. An unknown time stays unknown
// instead of becoming 0.
std::optional<std::int64_t> wholeMs(std::optional<microseconds> d) {
  if (!d) return std::nullopt;
  return duration_cast<milliseconds>(*d).count();
}

diagnostics::LogValue orNull(std::optional<std::int64_t> v) { return v ? diagnostics::LogValue(*v) : diagnostics::LogValue(); }

}  // namespace

// Tells a real end from a premature one. With a duration of 180 s, a position of 178.5 s is
// premature and 179.2 s counts as the end. If either value is unknown or the duration is zero, the
// end is believed, so the transport is not left running for lack of data.
bool reachedAudioEnd(std::optional<microseconds> duration, std::optional<microseconds> position) {
  if (duration && position && duration->count() > 0 && *position < *duration - microseconds(1000000)) return false;
  return true;
}

microseconds audibleTailAfterEnd(std::optional<microseconds> duration, std::optional<microseconds> position) {
  if (!duration || !position || *position >= *duration) return microseconds(0);
  return std::min(*duration - *position, microseconds(1000000));
}

std::shared_ptr<LinkedAudioPlayer> LinkedAudioPlayer::create(core::Container& c) {
  auto player = std::make_shared<LinkedAudioPlayer>(core::clock(), c.get<PlaybackTransport>(),
                                                    c.get<LinkedAudioService>(), c.get<MetronomeController>(),
                                                    c.get<MetronomeSound>());
  // The registered teardown holds only a weak pointer, so registering does not keep the player
  // alive. The service is disposed of even when the player has already gone.
  std::weak_ptr<LinkedAudioPlayer> weak = player;
  c.get<CurrentLinkedAudioPlayer>().set([weak]() -> core::Task<void> {
    if (auto p = weak.lock()) co_await p->stop();
    co_await disposeActiveLinkedAudioService();
  });
  return player;
}

LinkedAudioPlayer::LinkedAudioPlayer(core::Clock& clock, PlaybackTransport& transport, LinkedAudioService& service,
                                     MetronomeController& metronome, MetronomeSound& sound)
    : clock_(clock), transport_(transport), service_(service), metronome_(metronome), sound_(sound) {
  // The current link, phase and seek are recorded before watching begins, so the first
  // notification acts only on real differences.
  lastLink_ = currentMediaLink();
  lastPhase_ = transport_.state().phase;
  lastSeek_ = transport_.state().seekRequest;
  diagnostics::logToChannel("media", "provider build", nullptr,
                            {{"link", lastLink_ ? diagnostics::LogValue(lastLink_->identifier) : diagnostics::LogValue()}});
  // Each remembered value is updated before its handler runs. If the handler changes the transport
  // and a notification comes back in, the same phase or seek is not handled twice.
  transportWatch_ = transport_.watch([this](const PlaybackTransportState& s) {
    if (disposed_) return;
    onMediaLinkChanged();
    if (s.phase != lastPhase_) {
      lastPhase_ = s.phase;
      onTransportPhase(s.phase);
    }
    if (s.seekRequest != lastSeek_) {
      lastSeek_ = s.seekRequest;
      // A request that was cleared also counts as a change, but there is nothing to seek to.
      if (s.seekRequest) seekToFraction(*s.seekRequest);
    }
  });
  // The first load runs once the player exists, right after its build.
  core::detail::postToMainLoop([this, token = lifetime_.token()] {
    // The token comes first: if the player has been destroyed, the short circuit keeps disposed_
    // from being read through a dead pointer. The other deferred calls use the same order.
    if (!token || disposed_) return;
    // With no previous link, any link counts as a new file and gets the full load.
    lifetime_.spawn(loadLinkedAudioForSong(std::nullopt, currentMediaLink()), "linked audio first load", "media");
  });
}

// The flag is set first, so a callback that still gets in during the shutdown returns at once. The
// completion listener holds a bare pointer to this object and must be removed before the object
// goes.
LinkedAudioPlayer::~LinkedAudioPlayer() {
  disposed_ = true;
  transportWatch_.disconnect();
  poll_.cancel();
  endStop_.cancel();
  if (completion_) service_.removeCompletionListener(*completion_);
  cancelCountIn();
}

LinkedAudioPlayer& linkedAudioPlayer() { return core::Container::global().get<LinkedAudioPlayer>(); }

void toggleLinkedAudioMute(LinkedAudioPlayer& player) { player.toggleMute(); }

// A link in the transport's settings takes precedence; the one stored with the song is used only
// when the settings have none.
std::optional<chordpro::MediaLink> LinkedAudioPlayer::currentMediaLink() const {
  if (transport_.state().settings.mediaLink) return transport_.state().settings.mediaLink;
  return storedLink_;
}

// Both fields are set before the comparison, because currentMediaLink reads the stored link and
// the file lookup needs the song id.
void LinkedAudioPlayer::setCurrentSong(std::optional<std::string> songId, std::optional<chordpro::MediaLink> storedLink) {
  songId_ = std::move(songId);
  storedLink_ = std::move(storedLink);
  onMediaLinkChanged();
}

// Works on the effective link, so replacing the stored link while the settings hold one starts no
// load. lastLink_ is updated at once, before the deferred load, so a repeated notification does
// not queue the same load again.
void LinkedAudioPlayer::onMediaLinkChanged() {
  auto next = currentMediaLink();
  if (sameLink(next, lastLink_)) return;
  auto previous = std::exchange(lastLink_, next);
  core::applyOutsideBuild([this, previous, next, token = lifetime_.token()] {
    if (!token || disposed_) return;
    lifetime_.spawn(loadLinkedAudioForSong(previous, next), "linked audio load", "media");
  });
}

// Changes only the count-in setup; audio already playing is not touched. The deferred call reads
// allowed_ when it runs, so it applies the value valid at that time.
void LinkedAudioPlayer::setLinkedAudioAllowed(bool allowed) {
  if (allowed == allowed_) return;
  allowed_ = allowed;
  core::applyOutsideBuild(
      [this, token = lifetime_.token()] {
        if (token && !disposed_) applyCountInConfig(currentMediaLink());
      },
      core::StateWriteKey{this, "countInConfig"});
}

// The change is made on a copy and handed over in one piece, so no half-changed state is
// published.
void LinkedAudioPlayer::withState(const std::function<void(MediaPlaybackState&)>& change) {
  auto s = state();
  change(s);
  set(std::move(s));
}

// The transport gets a count-in only if the link follows the song, asks for one and audio is
// allowed; in all other cases it is set to 0, which clears one left by an earlier link. Clicks are
// held to 1 to 16, so 0 becomes 1 and 40 becomes 16.
void LinkedAudioPlayer::applyCountInConfig(const std::optional<chordpro::MediaLink>& link) {
  int clicks = 0;
  if (link && link->followSongState && link->countInEnabled && allowed_) {
    clicks = std::clamp(link->countInClicks, 1, 16);
  }
  if (clicks > 0) {
    transport_.setCountIn(clicks, countInIntervalMs(*link, metronome_.currentSong(), metronome_.state().bpm));
  } else {
    transport_.setCountIn(0);
  }
}

// Finds a file that can be opened, in this order: the path as stored, the same file moved into the
// current import folder, then the synced copy for this song. The result is a copy for the loader;
// the state keeps the original link, so a replaced path does not look like a change of link.
chordpro::MediaLink LinkedAudioPlayer::resolveLinkedAudioSource(const chordpro::MediaLink& link) {
  auto out = link;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(link.identifier, ec)) {
    std::optional<std::filesystem::path> moved;
    // An exception here means only that nothing was found by moving, so the synced copy still gets
    // its turn.
    try {
      moved = relocateIntoAudioImports(link.identifier, core::paths().applicationSupportDirectory());
    } catch (...) {
      moved.reset();
    }
    if (moved) out.identifier = moved->string();
    // The copy Wi-Fi sync brought from another device.
    if (!moved && songId_) {
      if (auto synced = core::Container::global().get<core::WifiFileSync>().syncedAudioPathForSong(*songId_)) {
        out.identifier = synced->string();
      }
    }
  }
  // Checked again because the path may have been replaced. The answer goes only to the log: the
  // link is returned even when no file exists, and the load that follows settles the outcome.
  const bool exists = std::filesystem::is_regular_file(out.identifier, ec);
  const auto bytes = exists ? static_cast<std::int64_t>(std::filesystem::file_size(out.identifier, ec)) : 0;
  diagnostics::logToChannel("media", "resolved source", nullptr,
                            {{"swapped", out.identifier != link.identifier}, {"exists", exists}, {"bytes", ec ? 0 : bytes}});
  return out;
}

// Takes one of three ways: no link unloads and clears the state, a new file is loaded from
// scratch, and an edit to the same file keeps the phase and updates the rest. Both links are taken
// by value, since the coroutine still reads them after its waits.
core::Task<void> LinkedAudioPlayer::loadLinkedAudioForSong(std::optional<chordpro::MediaLink> previous,
                                                           std::optional<chordpro::MediaLink> next) {
  // A delayed stop left from the previous audio would otherwise halt the transport under the new
  // one.
  endStop_.cancel();
  // Done before the first wait, so a lead-in starting during the load already uses the new link's
  // count-in.
  applyCountInConfig(next);
  const bool identifierChanged = !sameIdentifier(previous, next);
  if (!next) {
    poll_.cancel();
    co_await service_.unload();
    set(MediaPlaybackState{});
    co_return;
  }
  // A fresh state also drops the active region and the mute that belonged to the previous file.
  if (identifierChanged) set(MediaPlaybackState{.link = next, .phase = MediaPlaybackPhase::loading});
  diagnostics::logToChannel("media", "loading link", nullptr,
                            {{"mime", next->mimeType ? diagnostics::LogValue(*next->mimeType) : diagnostics::LogValue()},
                             {"identifierChanged", identifierChanged}});
  const auto source = resolveLinkedAudioSource(*next);
  if (identifierChanged) {
    const bool ok = co_await service_.loadLinkedAudioFile(source);
    // The player may have been shut down during the wait, so this is checked again after a wait
    // before the state is written.
    if (disposed_) co_return;
    if (ok) {
      diagnostics::logToChannel("media", "loaded ok", nullptr, {{"durationMs", orNull(wholeMs(service_.sourceDuration()))}});
      watchCompletion();
      // The length is known only once the file is loaded, so the song's playing time is matched to
      // it here.
      applyPlaytimeFromAudio(transport_, *next, service_.sourceDuration());
      withState([](MediaPlaybackState& s) { s.phase = MediaPlaybackPhase::idle; });
    } else {
      diagnostics::logToChannel("media", "load failed", nullptr,
                                {{"fileMissing", service_.fileMissing()},
                                 {"error", service_.error() ? diagnostics::LogValue(*service_.error()) : diagnostics::LogValue()}});
      set(MediaPlaybackState{.link = next,
                             .phase = MediaPlaybackPhase::error,
                             .fileMissing = service_.fileMissing(),
                             .error = service_.error()});
    }
    co_return;
  }
  co_await service_.loadLinkedAudioFile(source);
  if (disposed_) co_return;
  withState([&](MediaPlaybackState& s) {
    // The edit may have removed the region being looped; a region that still exists stays active.
    if (s.activeRegionId && !findRegion(*next, *s.activeRegionId)) s.activeRegionId.reset();
    s.link = next;
  });
  // Gain, rate and pitch are set explicitly, so an edit to them is heard in the file already in
  // use.
  service_.setGain(next->gain);
  service_.setRate(next->speed);
  service_.setPitch(next->pitchSemitones);
  applyPlaytimeFromAudio(transport_, *next, service_.sourceDuration());
}

// Maps transport phases onto the audio. Lead-in is handled first and starts only the clicks; any
// other phase ends a running count-in, and then moves the audio only if the link follows the song
// and audio is allowed.
void LinkedAudioPlayer::onTransportPhase(PlaybackPhase phase) {
  const auto& link = state().link;
  diagnostics::logToChannel("media", "phase change", nullptr,
                            {{"to", std::string(core::enumName(phase))},
                             {"hasLink", link.has_value()},
                             {"follow", link ? diagnostics::LogValue(link->followSongState) : diagnostics::LogValue()}});
  if (phase == PlaybackPhase::leadIn) {
    if (transport_.state().countInClicks > 0 && allowed_) startCountIn();
    return;
  }
  cancelCountIn();
  if (!link || !link->followSongState || !allowed_) return;
  switch (phase) {
    case PlaybackPhase::playing:
      // The player is passed as an argument instead of being captured: arguments are kept in the
      // coroutine's frame, while captures belong to the lambda object, which is gone after this
      // statement.
      lifetime_.spawn(
          [](LinkedAudioPlayer* self) -> core::Task<void> {
            co_await self->play();
            if (self->disposed_) co_return;
            // The link and the duration are read afresh after the wait, as either may have changed
            // while playback was starting.
            if (const auto& l = self->state().link) {
              applyPlaytimeFromAudio(self->transport_, *l, self->service_.sourceDuration());
            }
          }(this),
          "linked audio play", "media");
      break;
    case PlaybackPhase::paused:
      lifetime_.spawn(pause(), "linked audio pause", "media");
      break;
    case PlaybackPhase::stopped:
      lifetime_.spawn(stop(), "linked audio stop", "media");
      break;
    default:
      break;
  }
}

void LinkedAudioPlayer::startCountIn() {
  cancelCountIn();
  if (!state().link || transport_.state().countInClicks <= 0) return;
  // The number is fixed for this count-in, so a later change to the setup does not alter how many
  // clicks are played.
  countInClicks_ = transport_.state().countInClicks;
  // A running metronome would click over the count-in.
  if (metronome_.isEnabled()) metronome_.setEnabled(false);
  lifetime_.spawn(
      [](LinkedAudioPlayer* self) -> core::Task<void> {
        if (!self->sound_.ready()) co_await self->sound_.ensureClickSamples();
        // Preparing the samples can take time, during which the lead-in may have ended or the link
        // been removed; clicking then would come too late.
        if (self->disposed_ || self->transport_.state().phase != PlaybackPhase::leadIn || !self->state().link) co_return;
        // Worked out after the wait, so it uses the tempo valid when the clicks begin, and passed
        // on so the transport counts at the same pace.
        const int interval =
            countInIntervalMs(*self->state().link, self->metronome_.currentSong(), self->metronome_.state().bpm);
        self->transport_.setCountIn(self->countInClicks_, interval);
        self->countInIndex_ = 0;
        // The first click sounds at once and the timer supplies the rest. Four clicks 500 ms apart
        // fall at 0, 500, 1000 and 1500 ms, and the lead-in ends at 2000 ms.
        self->countInTick();
        if (self->countInClicks_ > 0 && self->countInIndex_ < self->countInClicks_ + 1) {
          self->countIn_.startPeriodic(milliseconds(interval), [self] { self->countInTick(); }, self->clock_);
        }
      }(this),
      "count-in", "media");
}

// One step of the count-in. It looks at the transport each time, so a lead-in that was stopped or
// switched off ends the clicks at the next tick at the latest.
void LinkedAudioPlayer::countInTick() {
  const auto& t = transport_.state();
  if (t.phase != PlaybackPhase::leadIn || t.countInClicks == 0) {
    cancelCountIn();
    return;
  }
  if (countInIndex_ < countInClicks_) {
    // The flag is true for the first click alone. The index is raised before it is published, so
    // the transport sees 1 for the first click and not 0.
    sound_.playClick(countInIndex_ == 0, metronome_.state().volume);
    ++countInIndex_;
    transport_.setCountInIndex(countInIndex_);
    return;
  }
  // Reached one interval after the last click, which gives that beat its full length. The timer is
  // cancelled first, so no further tick can follow the change of phase.
  cancelCountIn();
  transport_.finishLeadIn();
}

// Can be called when no count-in is running; startCountIn relies on this to begin from a clean
// index.
void LinkedAudioPlayer::cancelCountIn() {
  countIn_.cancel();
  countInIndex_ = 0;
}

// Starts playback and loads the file first if the service has none, so it also works before the
// first load or after an unload. A missing position is handed on as it is, leaving the starting
// point to the service.
core::Task<void> LinkedAudioPlayer::play(std::optional<microseconds> position) {
  if (!service_.hasPlayer() || !service_.loadedLink()) {
    if (!state().link) co_return;
    const bool ok = co_await service_.loadLinkedAudioFile(resolveLinkedAudioSource(*state().link));
    if (disposed_) co_return;
    if (!ok) {
      withState([&](MediaPlaybackState& s) {
        s.phase = MediaPlaybackPhase::error;
        s.fileMissing = service_.fileMissing();
        s.error = service_.error();
      });
      co_return;
    }
    // Needed only after a load made here; loads made elsewhere in this class register their own
    // listener.
    watchCompletion();
  }
  // Switched off just before playing, so a failed load leaves the metronome as it was.
  if (metronome_.isEnabled()) metronome_.setEnabled(false);
  const bool ok = co_await service_.playFrom(position);
  if (disposed_) co_return;
  if (ok) {
    withState([](MediaPlaybackState& s) { s.phase = MediaPlaybackPhase::playing; });
    // Started only once playback runs, since polling serves to act on a moving position.
    schedulePositionPoll();
  } else {
    diagnostics::logToChannel("media", "play failed", nullptr,
                              {{"error", service_.error() ? diagnostics::LogValue(*service_.error()) : diagnostics::LogValue()}});
    withState([&](MediaPlaybackState& s) {
      s.phase = MediaPlaybackPhase::error;
      s.error = service_.error();
    });
  }
}

core::Task<void> LinkedAudioPlayer::pause() {
  co_await service_.pause();
  poll_.cancel();
  if (disposed_) co_return;
  withState([](MediaPlaybackState& s) { s.phase = MediaPlaybackPhase::paused; });
}

// Unlike pause, stopping also clears the mute flag, so the next start is not shown as muted.
core::Task<void> LinkedAudioPlayer::stop() {
  co_await service_.stop();
  poll_.cancel();
  if (disposed_) co_return;
  withState([](MediaPlaybackState& s) {
    s.phase = MediaPlaybackPhase::idle;
    s.muted = false;
  });
}

// Polls only when there is something to watch for, an end marker or an active region; the natural
// end of the file comes through the completion listener. It always cancels first, so calling it
// again after a change of region either restarts the timer or leaves it off.
void LinkedAudioPlayer::schedulePositionPoll() {
  poll_.cancel();
  const auto& link = state().link;
  if (!link) return;
  pollEndMarker_ = link->endMarker;
  if (pollEndMarker_ || state().activeRegionId) {
    // With a check every 100 ms, the audio can run roughly that far past a region's end or the end
    // marker before it is caught.
    poll_.startPeriodic(milliseconds(100), [this] { pollPosition(); }, clock_);
  }
}

// The active region goes before the end marker. For a region from 10 s to 20 s, a position of
// 20.05 s leads back to 10 s and the marker is not looked at in that round.
void LinkedAudioPlayer::pollPosition() {
  const auto position = service_.position();
  if (!position) return;
  const auto& s = state();
  if (s.activeRegionId && s.link) {
    // If the active region is no longer in the link, the check falls through to the end marker.
    if (const auto* region = findRegion(*s.link, *s.activeRegionId); region && *position >= region->end) {
      lifetime_.spawn(service_.seek(region->start), "loop region", "media");
      return;
    }
  }
  if (pollEndMarker_ && *position >= *pollEndMarker_) lifetime_.spawn(stop(), "end marker", "media");
}

// Maps the fraction onto the used part of the audio, not the whole file. With markers at 10 s and
// 70 s, 0.25 gives 10 + 0.25 × 60 = 25 s. The end is the marker, then the length stored in the
// link, then the length the service reports; with none of them there is nothing to scale and the
// request is dropped.
void LinkedAudioPlayer::seekToFraction(double fraction) {
  const auto& link = state().link;
  if (!link || !link->followSongState || !allowed_) return;
  const auto start = link->startMarker.value_or(microseconds(0));
  std::optional<microseconds> end = link->endMarker;
  if (!end) end = link->sourceDuration;
  if (!end) end = service_.sourceDuration();
  if (!end) return;
  const auto span = *end - start;
  // Markers that coincide or are reversed leave no range to seek in.
  if (span.count() <= 0) return;
  // Fractions outside 0 to 1 are held at the ends, so the target stays between the two markers.
  const double f = std::clamp(fraction, 0.0, 1.0);
  const auto target = start + microseconds(std::llround(static_cast<double>(span.count()) * f));
  lifetime_.spawn(service_.seek(target), "linked audio seek", "media");
}

core::Task<void> LinkedAudioPlayer::selectRegion(const std::string& regionId) {
  const auto& link = state().link;
  if (!link) co_return;
  const auto* region = findRegion(*link, regionId);
  if (!region) co_return;
  // Copied before the state is replaced, because the region pointer refers into the link held by
  // that state.
  const auto start = region->start;
  withState([&](MediaPlaybackState& s) { s.activeRegionId = regionId; });
  if (state().phase == MediaPlaybackPhase::playing) {
    co_await service_.seek(start);
    // Seeking does not touch the timer, so polling is set up here for the new region. The other
    // branch leaves this to play.
    schedulePositionPoll();
  } else {
    co_await play(start);
  }
}

// Like selectRegion, but it looks the region up in the link the service has loaded, so it does
// nothing until a file is there.
core::Task<void> LinkedAudioPlayer::jumpToRegion(const std::string& regionId) {
  if (!service_.loadedLink()) co_return;
  const auto* region = findRegion(*service_.loadedLink(), regionId);
  if (!region) co_return;
  const auto start = region->start;
  // The chip lights up before the seek, so it shows even when the seek fails.
  withState([&](MediaPlaybackState& s) { s.activeRegionId = regionId; });
  if (state().phase == MediaPlaybackPhase::playing) {
    co_await service_.seek(start);
    schedulePositionPoll();
  } else {
    co_await play(start);
  }
}

// Polling is set up again so that the timer stops if only the region needed it and goes on if
// there is an end marker.
void LinkedAudioPlayer::clearRegion() {
  if (!state().activeRegionId) return;
  withState([](MediaPlaybackState& s) { s.activeRegionId.reset(); });
  if (state().phase == MediaPlaybackPhase::playing) schedulePositionPoll();
}

void LinkedAudioPlayer::toggleMute() {
  if (!state().link) return;
  const bool muted = !state().muted;
  withState([&](MediaPlaybackState& s) { s.muted = muted; });
  // Unmuting returns to the link's own gain and not to full volume.
  service_.setGain(muted ? 0.0 : state().link->gain);
}

// The old listener is removed first, so repeated loads do not make one completion be handled
// several times.
void LinkedAudioPlayer::watchCompletion() {
  if (completion_) service_.removeCompletionListener(*completion_);
  completion_ = service_.addCompletionListener([this] { onAudioCompleted(); });
}

// The audio is marked idle in every case. The transport is stopped only if the link follows the
// song and the end is genuine; after a premature end it keeps running, so a broken-off file does
// not cut the song short.
void LinkedAudioPlayer::onAudioCompleted() {
  if (disposed_) return;
  withState([](MediaPlaybackState& s) {
    s.phase = MediaPlaybackPhase::idle;
    s.muted = false;
  });
  const auto& link = state().link;
  if (!link || !link->followSongState || !allowed_ || transport_.state().phase == PlaybackPhase::stopped) return;
  const auto duration = service_.sourceDuration();
  const auto position = service_.position();
  if (reachedAudioEnd(duration, position)) {
    diagnostics::logToChannel("media", "audio ended \u2014 stopping transport");
    const auto stopNow = [this] {
      // Checked again because this may run later from the timer, when the transport may already
      // have been stopped.
      if (disposed_ || transport_.state().phase == PlaybackPhase::stopped) return;
      transport_.stop(transport_.state().settings.autoScrollback);
    };
    const auto tail = audibleTailAfterEnd(duration, position);
    // Completion can be reported while the last sound is still to be heard, so the stop waits for
    // that rest, for example 0.6 s, and happens at once when there is none.
    if (tail.count() > 0) {
      endStop_.start(std::chrono::duration_cast<core::Clock::Duration>(tail), stopNow, clock_);
    } else {
      stopNow();
    }
  } else {
    diagnostics::logToChannel("media", "premature audio end ignored", nullptr,
                              {{"positionMs", orNull(wholeMs(position))}, {"durationMs", orNull(wholeMs(duration))}});
  }
}

// Plays a link directly, without the transport. For the link started last, a call pauses it while
// it plays and stops it during its count-in. Otherwise the link starts from its start marker, or
// from 0 without one; that includes a paused link, which does not resume where it was.
core::Task<void> LinkedAudioPlayer::toggleLink(const chordpro::MediaLink& link) {
  if (!allowed_) co_return;
  const bool same = lastStarted_ && lastStarted_->identifier == link.identifier;
  if (same && state().phase == MediaPlaybackPhase::playing) {
    co_await pause();
    co_return;
  }
  if (same && state().phase == MediaPlaybackPhase::countingIn) {
    // Forgotten before the wait, so the count-in still running sees at its next check that it is
    // no longer wanted.
    lastStarted_.reset();
    co_await stop();
    co_return;
  }
  lastStarted_ = link;
  const auto source = resolveLinkedAudioSource(link);
  // Compared by the resolved path, because that is what the loads here hand to the service; the
  // stored path could differ and cause a needless reload.
  if (!service_.hasPlayer() || !service_.loadedLink() || service_.loadedLink()->identifier != source.identifier) {
    set(MediaPlaybackState{.link = link, .phase = MediaPlaybackPhase::loading});
    const bool ok = co_await service_.loadLinkedAudioFile(source);
    if (disposed_) co_return;
    if (!ok) {
      set(MediaPlaybackState{.link = link,
                             .phase = MediaPlaybackPhase::error,
                             .fileMissing = service_.fileMissing(),
                             .error = service_.error()});
      co_return;
    }
    watchCompletion();
  }
  if (metronome_.isEnabled()) metronome_.setEnabled(false);
  if (link.countInEnabled) {
    withState([&](MediaPlaybackState& s) {
      s.link = link;
      s.phase = MediaPlaybackPhase::countingIn;
    });
    const bool completed = co_await countIn(link);
    // A count-in that was broken off must not start the audio or write the state, which by now
    // belongs to whatever ended it.
    if (!completed || disposed_) co_return;
  }
  const bool ok = co_await service_.playFrom(link.startMarker.value_or(microseconds(0)));
  if (disposed_) co_return;
  if (ok) {
    // The service may still have the settings of another link, since the load is skipped when the
    // file is the same.
    service_.setGain(link.gain);
    service_.setRate(link.speed);
    service_.setPitch(link.pitchSemitones);
    withState([&](MediaPlaybackState& s) {
      s.link = link;
      s.phase = MediaPlaybackPhase::playing;
    });
  } else {
    withState([&](MediaPlaybackState& s) {
      s.phase = MediaPlaybackPhase::error;
      s.error = service_.error();
    });
  }
}

// Brings back the song's own link after toggleLink has played another one, and does nothing if it
// has not. The playing audio is stopped first; passing no previous link then forces a full load.
core::Task<void> LinkedAudioPlayer::restoreSongLink() {
  if (!lastStarted_) co_return;
  // Forgotten before the first wait: a second call meanwhile does nothing.
  lastStarted_.reset();
  co_await stop();
  if (disposed_) co_return;
  co_await loadLinkedAudioForSong(std::nullopt, currentMediaLink());
}

// Tries again only after a load that failed for want of the file. The path is resolved anew, so a
// copy that has arrived since is found.
core::Task<void> LinkedAudioPlayer::reloadIfMissing() {
  if (disposed_ || !state().fileMissing) co_return;
  co_await loadLinkedAudioForSong(std::nullopt, currentMediaLink());
}

// Plays the clicks for toggleLink, independently of the transport, and returns true only if it ran
// to the end undisturbed. Four clicks 500 ms apart take 2 s, as the last one is followed by a full
// interval too.
core::Task<bool> LinkedAudioPlayer::countIn(chordpro::MediaLink link) {
  const int count = std::clamp(link.countInClicks, 1, 16);
  if (!sound_.ready()) co_await sound_.ensureClickSamples();
  // Interval and volume are read once, so the beat stays even if the tempo is changed during the
  // count.
  const int interval = countInIntervalMs(link, metronome_.currentSong(), metronome_.state().bpm);
  const double volume = metronome_.state().volume;
  // False as soon as another link is started, the phase changes or the player is shut down. It is
  // asked before each click and once more after the last wait, so an interruption in the final
  // interval is noticed too.
  auto stillCounting = [&] {
    return !disposed_ && lastStarted_ && lastStarted_->identifier == link.identifier &&
           state().phase == MediaPlaybackPhase::countingIn;
  };
  for (int i = 0; i < count; ++i) {
    if (!stillCounting()) co_return false;
    sound_.playClick(i == 0, volume);
    co_await core::sleepFor(milliseconds(interval), clock_);
  }
  co_return stillCounting();
}

core::Task<void> CurrentLinkedAudioPlayer::teardown() {
  // The callable is moved out and the field cleared before the wait, so a second call meanwhile
  // finds nothing to run. The local variable also keeps the callable and its captures alive until
  // its coroutine has finished.
  auto teardown = std::move(teardown_);
  teardown_ = nullptr;
  if (teardown) co_await teardown();
}

CurrentLinkedAudioPlayer& currentLinkedAudioPlayer() {
  return core::Container::global().get<CurrentLinkedAudioPlayer>();
}

core::Task<void> tearDownCurrentLinkedAudioPlayer() { co_await currentLinkedAudioPlayer().teardown(); }

}  // namespace qzv::audio
