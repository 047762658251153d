// The playback transport's operations, each replacing the whole state.
#include "audio/playback_transport.h"

#include <algorithm>
#include <cmath>

#include "core/container.h"
#include "diagnostics/log.h"

namespace qzv::audio {
namespace {

// Drives the play head through stopped, lead-in, playing and paused by copying the current state,
// changing some fields and publishing the copy through set(). Fractions pass through a clamp to
// 0..1 that turns NaN into 0, since std::clamp would let NaN through. Of the ways into a lead-in,
// only startLeadInFor arms the timer; after play() another caller must count down and call
// finishLeadIn. The free functions at the end derive a duration, tempo, pitch and volume from
// linked audio, and applyPlaytimeFromAudio feeds the duration back through setTiming.
double clampFraction(double f) {
  if (std::isnan(f)) return 0.0;
  return std::clamp(f, 0.0, 1.0);
}

}  // namespace

// An empty optional means "leave this field alone", so it cannot also mean "remove the seek
// request"; that is why clearSeekRequest is a separate flag.
PlaybackTransportState PlaybackTransportState::copyWith(const Changes& c) const {
  PlaybackTransportState s = *this;
  if (c.settings) s.settings = *c.settings;
  if (c.phase) s.phase = *c.phase;
  if (c.position) s.position = *c.position;
  if (c.leadInRemainingSeconds) s.leadInRemainingSeconds = *c.leadInRemainingSeconds;
  if (c.countInClicks) s.countInClicks = *c.countInClicks;
  if (c.countInIndex) s.countInIndex = *c.countInIndex;
  if (c.countInIntervalMs) s.countInIntervalMs = *c.countInIntervalMs;
  // The clear runs before the assignment, so a change that carries both ends with the new request.
  if (c.clearSeekRequest) s.seekRequest.reset();
  if (c.seekRequest) s.seekRequest = *c.seekRequest;
  if (c.scrubbing) s.scrubbing = *c.scrubbing;
  if (c.manualHold) s.manualHold = *c.manualHold;
  if (c.stoppedAtEnd) s.stoppedAtEnd = *c.stoppedAtEnd;
  if (c.pausedInLeadIn) s.pausedInLeadIn = *c.pausedInLeadIn;
  if (c.detachedFromLeader) s.detachedFromLeader = *c.detachedFromLeader;
  return s;
}

// The cast truncates towards zero: 200.9 s counts as 200.
std::int64_t PlaybackTransportState::durationSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(settings.playbackDuration).count();
}

// The transport keeps a reference to the clock that core::clock() returns here, so that clock has
// to outlive it.
std::shared_ptr<PlaybackTransport> PlaybackTransport::create(core::Container&) {
  return std::make_shared<PlaybackTransport>(core::clock());
}

PlaybackTransport::PlaybackTransport(core::Clock& clock) : clock_(clock) {}

// The timer's callback captures this, so it must not stay armed past the transport's life.
PlaybackTransport::~PlaybackTransport() { cancelTicker(); }

// Works on a local copy and publishes once, at whichever branch ends the call. A count-in wins
// over the lead time, and with neither, or with skipLeadIn, playback starts at once. Called during
// a lead-in, it cuts the lead-in short and goes to playing.
void PlaybackTransport::play(bool skipLeadIn) {
  auto s = state();
  if (s.phase == PlaybackPhase::playing) return;
  // After a stop at the end the position is 1.0, so the copy is first moved back to the top; the
  // set() calls below publish that move together with the new phase.
  if (s.phase == PlaybackPhase::stopped && s.stoppedAtEnd) {
    s = s.copyWith({.position = 0.0, .seekRequest = 0.0});
  }
  // Resuming treats the two kinds differently: a count-in starts over from click 0, while a lead
  // time goes on with the seconds that were left. A pause made while playing skips this block and
  // resumes directly.
  if (!skipLeadIn && s.phase == PlaybackPhase::paused && s.pausedInLeadIn) {
    if (s.countInClicks > 0) {
      set(s.copyWith({.phase = PlaybackPhase::leadIn,
                      .leadInRemainingSeconds = 0,
                      .countInIndex = 0,
                      .stoppedAtEnd = false,
                      .pausedInLeadIn = false}));
      return;
    }
    if (s.leadInRemainingSeconds > 0) {
      set(s.copyWith({.phase = PlaybackPhase::leadIn, .stoppedAtEnd = false, .pausedInLeadIn = false}));
      return;
    }
  }
  if (!skipLeadIn && s.phase == PlaybackPhase::stopped) {
    if (s.countInClicks > 0) {
      set(s.copyWith(
          {.phase = PlaybackPhase::leadIn, .leadInRemainingSeconds = 0, .countInIndex = 0, .stoppedAtEnd = false}));
      return;
    }
    if (s.settings.leadTimeSeconds > 0) {
      set(s.copyWith({.phase = PlaybackPhase::leadIn,
                      .leadInRemainingSeconds = static_cast<int>(s.settings.leadTimeSeconds),
                      .stoppedAtEnd = false}));
      return;
    }
  }
  set(s.copyWith({.phase = PlaybackPhase::playing, .stoppedAtEnd = false, .pausedInLeadIn = false}));
}

// The timer is cancelled before the phase is looked at. pausedInLeadIn is worked out from the old
// phase, before the new state is published, and tells a later play() whether to resume the
// lead-in.
void PlaybackTransport::pause() {
  cancelTicker();
  const auto& s = state();
  if (s.phase != PlaybackPhase::playing && s.phase != PlaybackPhase::leadIn) return;
  apply({.phase = PlaybackPhase::paused, .pausedInLeadIn = s.phase == PlaybackPhase::leadIn});
}

// With rewind the head goes to 0.0; without it the head stays at 1.0 and stoppedAtEnd is set,
// which makes the next play() start from the top. The count-in's clicks and interval are kept.
void PlaybackTransport::stop(bool rewind) {
  cancelTicker();
  const auto& s = state();
  // True for a rewinding stop that follows a stop at the end. That case requests a seek to 0;
  // every other stop drops a pending seek instead.
  const bool repeated = rewind && s.phase == PlaybackPhase::stopped && s.stoppedAtEnd;
  PlaybackTransportState::Changes c{.phase = PlaybackPhase::stopped,
                                    .position = rewind ? 0.0 : 1.0,
                                    .leadInRemainingSeconds = 0,
                                    .countInIndex = 0,
                                    .manualHold = false,
                                    .stoppedAtEnd = !rewind,
                                    .pausedInLeadIn = false,
                                    .detachedFromLeader = false};
  if (repeated) {
    c.seekRequest = 0.0;
  } else {
    c.clearSeekRequest = true;
  }
  apply(c);
}

// Reached from the timer or from an outside caller, whichever comes first. Cancelling disarms the
// other path, and the phase check makes a call outside a lead-in do nothing.
void PlaybackTransport::finishLeadIn() {
  cancelTicker();
  if (state().phase != PlaybackPhase::leadIn) return;
  apply({.phase = PlaybackPhase::playing, .leadInRemainingSeconds = 0, .countInIndex = 0, .pausedInLeadIn = false});
}

// The seconds are the count to show, while delayMs alone decides when the timer ends the lead-in;
// with a delay of 0 or less no timer is armed. For example, (2, 2000, 0.25) from the top shows 2,
// seeks to a quarter of the song and plays after two seconds.
void PlaybackTransport::startLeadInFor(int seconds, int delayMs, double target) {
  seconds = std::max(seconds, 0);
  target = clampFraction(target);
  const auto& s = state();
  // A target closer than a thousandth of the song to the present position causes no seek.
  const bool moves = std::abs(target - s.position) >= 0.001;
  cancelTicker();
  if (seconds > 0 && delayMs > 0) {
    timer_.start(
        std::chrono::milliseconds(delayMs), [this] { finishLeadIn(); }, clock_);
  }
  PlaybackTransportState::Changes c;
  if (moves) {
    c.position = target;
    c.seekRequest = target;
  }
  if (seconds > 0) {
    c.leadInRemainingSeconds = seconds;
    // A lead-in already running keeps its phase and flags and just takes the new seconds, target
    // and timer.
    if (s.phase != PlaybackPhase::leadIn) {
      c.phase = PlaybackPhase::leadIn;
      c.pausedInLeadIn = false;
      c.stoppedAtEnd = false;
    }
    apply(c);
    return;
  }
  if (s.phase == PlaybackPhase::playing) return;
  c.phase = PlaybackPhase::playing;
  c.leadInRemainingSeconds = 0;
  c.pausedInLeadIn = false;
  apply(c);
}

void PlaybackTransport::cancelTicker() { timer_.cancel(); }

// Asks for a seek as well as moving the position; setTransportProgress moves it without one.
void PlaybackTransport::setProgress(double fraction) {
  const double f = clampFraction(fraction);
  apply({.position = f, .seekRequest = f});
}

// A drag of the position slider also detaches a live-session follower from its leader.
void PlaybackTransport::beginScrub() { apply({.scrubbing = true, .manualHold = true, .detachedFromLeader = true}); }

// Ends the drag but leaves manualHold and detachedFromLeader as beginScrub set them;
// followPosition releases the hold.
void PlaybackTransport::endScrub(double fraction) {
  const double f = clampFraction(fraction);
  apply({.position = f, .seekRequest = f, .scrubbing = false});
}

void PlaybackTransport::followPosition(double fraction) {
  const double f = clampFraction(fraction);
  apply({.position = f, .seekRequest = f, .manualHold = false});
}

// An unchanged value publishes nothing, since set() would otherwise put out a new state for no
// difference.
void PlaybackTransport::setManualHold(bool hold) {
  if (state().manualHold == hold) return;
  apply({.manualHold = hold});
}

void PlaybackTransport::clearSeekRequest() {
  if (!state().seekRequest) return;
  apply({.clearSeekRequest = true});
}

// Leaves lastAppliedDurationSeconds_ untouched, which is how applySongSettings later notices that
// the duration was changed here.
void PlaybackTransport::setTiming(const chordpro::PlaybackSettings& settings) { apply({.settings = settings}); }

// Loads a song's settings, either into a wholly fresh state or over the running one. The song's
// duration is remembered in both cases, as the baseline for the next load.
void PlaybackTransport::applySongSettings(const chordpro::PlaybackSettings& settings, bool reset) {
  const auto seconds = [](std::chrono::microseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
  };
  const auto previous = lastAppliedDurationSeconds_;
  const auto songSeconds = seconds(settings.playbackDuration);
  lastAppliedDurationSeconds_ = songSeconds;
  if (reset) {
    set(PlaybackTransportState{.settings = settings});
    return;
  }
  auto next = settings;
  const auto current = state().durationSeconds();
  // If the song still has the duration of the last load but the transport has another, the
  // transport's is kept. With 180 loaded, 200 set by setTiming and 180 loaded again, 200 stays; a
  // song now at 240 replaces it.
  if (previous && songSeconds == *previous && current != *previous) {
    next = next.copyWith({.playbackDuration = std::chrono::seconds(current)});
  }
  apply({.settings = next});
}

void PlaybackTransport::setLeadInRemaining(int seconds) {
  const auto& s = state();
  // The bound is the larger of the lead time and the seconds left, so a lead-in started with more
  // seconds than the lead time can still count down.
  const int upper = std::max(static_cast<int>(std::max<std::int64_t>(s.settings.leadTimeSeconds, 0)),
                             s.leadInRemainingSeconds);
  apply({.leadInRemainingSeconds = std::clamp(seconds, 0, upper)});
}

void PlaybackTransport::setDetachedFromLeader(bool detached) {
  if (state().detachedFromLeader != detached) apply({.detachedFromLeader = detached});
}

// Negative clicks become 0, which turns the count-in off. A missing interval keeps the present
// one.
void PlaybackTransport::setCountIn(int clicks, std::optional<int> intervalMs) {
  clicks = std::max(clicks, 0);
  const auto& s = state();
  const int interval = intervalMs ? std::clamp(*intervalMs, 0, 60000) : s.countInIntervalMs;
  if (clicks == s.countInClicks && interval == s.countInIntervalMs) return;
  apply({.countInClicks = clicks, .countInIntervalMs = interval});
}

void PlaybackTransport::setCountInIndex(int index) {
  index = std::max(index, 0);
  if (index == state().countInIndex) return;
  apply({.countInIndex = index});
}

PlaybackTransport& playbackTransport() { return core::Container::global().get<PlaybackTransport>(); }

// Starting from here uses play()'s default, so a lead-in or count-in still applies.
void togglePlayback(PlaybackTransport& transport) {
  const auto phase = transport.state().phase;
  if (phase == PlaybackPhase::leadIn || phase == PlaybackPhase::playing) {
    transport.pause();
  } else {
    transport.play();
  }
}

void setTransportProgress(PlaybackTransport& transport, double fraction) {
  transport.set(transport.state().copyWith({.position = clampFraction(fraction)}));
}

std::optional<std::int64_t> playtimeFromAudio(std::chrono::microseconds songDuration, const chordpro::MediaLink& link,
                                              std::optional<std::chrono::microseconds> engineDuration) {
  using std::chrono::microseconds;
  // The comparison is exact to the microsecond; once another duration has been applied, further
  // calls return none.
  if (songDuration != std::chrono::seconds(180)) return std::nullopt;
  std::optional<microseconds> end = link.endMarker;
  if (!end) end = link.sourceDuration;
  if (!end && engineDuration && engineDuration->count() > 0) end = engineDuration;
  if (!end) return std::nullopt;
  const microseconds span = *end - link.startMarker.value_or(microseconds(0));
  if (span.count() <= 0) return std::nullopt;
  // For a span of 200.4 s, speed 1 gives 200 and speed 2 gives 100.2, rounded to 100. A speed of 0
  // or less counts as 1.
  const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  const double speed = link.speed > 0 ? link.speed : 1.0;
  const auto seconds = roundHalfAway(static_cast<double>(wholeMs) / speed / 1000.0);
  // A result of 180 would change nothing, so it is reported as none.
  if (seconds <= 0 || seconds == 180) return std::nullopt;
  return seconds;
}

void applyPlaytimeFromAudio(PlaybackTransport& transport, const chordpro::MediaLink& link,
                            std::optional<std::chrono::microseconds> engineDuration) {
  const auto& settings = transport.state().settings;
  const auto seconds = playtimeFromAudio(settings.playbackDuration, link, engineDuration);
  if (!seconds) return;
  diagnostics::logToChannel("media", "playtime taken from audio", nullptr,
                            {{"seconds", *seconds}, {"was", transport.state().durationSeconds()}});
  transport.setTiming(settings.copyWith({.playbackDuration = std::chrono::seconds(*seconds)}));
}

std::optional<int> effectiveBpm(const chordpro::MediaLink& link) {
  // Written as a negated "greater than" so that a NaN tempo is refused too.
  if (!link.detectedBpm || !(*link.detectedBpm > 0)) return std::nullopt;
  const auto v = roundHalfAway(*link.detectedBpm * link.speed);
  if (v <= 0) return std::nullopt;
  return static_cast<int>(v);
}

double pitchFactor(const chordpro::MediaLink& link) {
  if (link.pitchSemitones == 0) return 1.0;
  return std::pow(2.0, link.pitchSemitones / 12.0);
}

double linkGainToVolumePercent(double gain) {
  // NaN would pass through std::clamp unchanged, so it becomes silence first.
  if (std::isnan(gain)) gain = 0;
  return std::clamp(std::clamp(gain, 0.0, 2.0) * 100.0, 0.0, 200.0);
}

chordpro::PlaybackSettings withoutMediaLink(const chordpro::PlaybackSettings& settings) {
  chordpro::PlaybackSettings out = settings;
  out.mediaLink.reset();
  // The unread values are filtered as well, or a link that could not be read would still travel
  // with the copy.
  out.unreadValues = core::dropUnreadValues(settings.unreadValues, {"mediaLink"});
  return out;
}

}  // namespace qzv::audio
