// The metronome engine: settings, timer mode, audio-loop mode, shared starts and song following.
#include "audio/metronome_controller.h"

#include <algorithm>
#include <cmath>

#include "audio/click_track.h"
#include "core/container.h"
#include "core/deferred_state_write.h"
#include "core/report.h"
#include "database/app_meta.h"
#include "diagnostics/log.h"
#include "diagnostics/usage_stats.h"
#include "settings/persisted_flag.h"
#include "settings/preferences_notifier.h"

namespace qzv::audio {

using namespace std::chrono;

int clampBpm(int bpm) { return std::clamp(bpm, 30, 300); }

// Every shared start, anchor and bar line in this class is a whole millisecond on this clock, so
// instants compared with them must come from it too.
std::int64_t monotonicMs() {
  return duration_cast<milliseconds>(duration_cast<microseconds>(core::clock().now().time_since_epoch())).count();
}

// A tempo given by the link wins as it is. Otherwise the song's tempo, or the metronome's when the
// song has none of at least 1, is scaled by the playback speed: 120 at speed 0.75 gives 90.
int effectiveSongBpm(const chordpro::MediaLink& link, const std::optional<MetronomeSong>& song, int metronomeBpm) {
  if (auto bpm = effectiveBpm(link)) return std::clamp(*bpm, 30, 400);
  const int base = song && song->tempo && *song->tempo >= 1 ? *song->tempo : metronomeBpm;
  return static_cast<int>(std::clamp<std::int64_t>(roundHalfAway(base * link.speed), 30, 400));
}

// 120 beats per minute give 500 ms. The tempo is already within 30 to 400, which means 150 to 2000
// ms.
int countInIntervalMs(const chordpro::MediaLink& link, const std::optional<MetronomeSong>& song, int metronomeBpm) {
  const int bpm = effectiveSongBpm(link, song, metronomeBpm);
  return static_cast<int>(std::clamp<std::int64_t>(roundHalfAway(60000.0 / bpm), 120, 2000));
}

std::shared_ptr<MetronomeController> MetronomeController::create(core::Container& c) {
  return std::make_shared<MetronomeController>(core::clock(), c.get<PlaybackTransport>(), c.get<MetronomeSound>(),
                                               c.get<settings::PreferencesNotifier>(),
                                               c.get<settings::PersistedFlags>().flag(
                                                   settings::flagkeys::kMetronomeEnabled),
                                               &c.get<database::LibraryUsageStats>().store());
}

MetronomeController::MetronomeController(core::Clock& clock, PlaybackTransport& transport, MetronomeSound& sound,
                                         settings::PreferencesNotifier& preferences,
                                         settings::PersistedFlag& featureToggle,
                                         diagnostics::UsageStatsStore* usageStats)
    : clock_(clock),
      transport_(transport),
      sound_(sound),
      preferences_(preferences),
      featureToggle_(featureToggle),
      usageStats_(usageStats) {
  // The switch, tempo and volume come from the preferences, the meter and accent from the
  // transport. This first state is set before any watcher is connected.
  const auto& prefs = preferences_.state();
  const auto& playback = transport_.state().settings;
  MetronomeSettings s;
  s.enabled = prefs.metronomeEnabled;
  s.bpm = clampBpm(prefs.metronomeLastBpm);
  s.volume = std::clamp(prefs.metronomeVolume, 0.0, 1.0);
  s.beatsPerBar = static_cast<int>(playback.beatsPerBar());
  s.beatUnit = static_cast<int>(playback.beatUnit());
  s.accent = playback.metronomeAccentEnabled;
  set(s);
  lastSettings_ = playback;
  lastPhase_ = transport_.state().phase;

  connections_.push_back(transport_.watch([this](const PlaybackTransportState& t) { onTransport(t); }));
  connections_.push_back(preferences_.watch(&settings::AppPreferences::metronomeEnabled, [this](const settings::AppPreferences& p) {
    // setEnabled changes the state before it writes the preference, so the echo of its own write
    // ends here and does not restart the beats.
    if (p.metronomeEnabled == state().enabled) return;
    auto s = state();
    s.enabled = p.metronomeEnabled;
    set(s);
    restartEngine();
  }));
  connections_.push_back(featureToggle_.watch([this](bool on) {
    if (!on && state().enabled) setEnabled(false);
  }));
  connections_.push_back(watch([this](const MetronomeSettings&) { updateClickPlan(); }));
  // The watcher above was connected after the first state was set, so the first plan is made by
  // hand.
  updateClickPlan();
  // The engine starts once the first state is out, unless it was brought to the state before
  // (switched on at once): a second start would restart the beats and sound the first one twice.
  core::detail::postToMainLoop([token = lifetime_.token(), this] {
    if (token && !engineApplied_) restartEngine();
  });
}

MetronomeController::~MetronomeController() {
  // The beat thread calls soundBeat on this object, so it is stopped before anything else is taken
  // down.
  beatThread_.stop();
  beatTimer_.cancel();
  preciseBeat_.cancel();
  shortSlice_.reset();
  barAlign_.cancel();
  beatIndicator_.cancel();
  scheduledStart_.cancel();
  anchor_.reset();
  if (loopRunning_) {
    loopRunning_ = false;
    core::spawn(sound_.stopLoop(), "metronome loop stop", "metronome");
  }
}

MetronomeController& metronomeController() { return core::Container::global().get<MetronomeController>(); }

// A new phase restarts the engine. Of the settings only accent and meter count; others are just
// remembered, so that changing them does not restart the beats. Both stored values are updated
// before restartEngine runs.
void MetronomeController::onTransport(const PlaybackTransportState& t) {
  if (t.phase != lastPhase_) {
    lastPhase_ = t.phase;
    restartEngine();
  }
  const auto& n = t.settings;
  if (lastSettings_ && lastSettings_->metronomeAccentEnabled == n.metronomeAccentEnabled &&
      lastSettings_->metronomeTimeSignatureNumerator == n.metronomeTimeSignatureNumerator &&
      lastSettings_->metronomeTimeSignatureDenominator == n.metronomeTimeSignatureDenominator) {
    lastSettings_ = n;
    return;
  }
  lastSettings_ = n;
  auto s = state();
  s.accent = n.metronomeAccentEnabled;
  s.beatsPerBar = static_cast<int>(n.beatsPerBar());
  s.beatUnit = static_cast<int>(n.beatUnit());
  set(s);
  restartEngine();
}

// The state changes first, then the preference, then the engine, because restartEngine reads the
// state. A call that changes nothing returns before a use is counted.
void MetronomeController::setEnabled(bool on) {
  if (on == state().enabled) return;
  auto s = state();
  s.enabled = on;
  set(s);
  if (preferences_.state().metronomeEnabled != on) {
    core::spawn(preferences_.set(&settings::AppPreferences::metronomeEnabled, on), "persistMetronomeEnabled", "metronome");
  }
  if (on && usageStats_) core::spawn(diagnostics::FeatureUsage::recordUse(*usageStats_, "metronome"), "count a metronome use", "usage");
  restartEngine();
}

void MetronomeController::setVolume(double volume) {
  // NaN would pass through the clamp and the comparison below, so it is refused first.
  if (std::isnan(volume)) return;
  volume = std::clamp(volume, 0.0, 1.0);
  if (std::abs(state().volume - volume) < 0.000001) return;
  auto s = state();
  s.volume = volume;
  set(s);
  core::spawn(preferences_.set(&settings::AppPreferences::metronomeVolume, volume), "setMetronomeVolume", "metronome");
  // A running loop is told directly. In timer mode the new state reaches the next click through
  // the click plan.
  if (loopRunning_) sound_.setLoopVolume(volume);
}

// Each tap is recorded even when no tempo follows from the taps yet. The new tempo is in the state
// before the restart, which reads it from there. The tap itself sounds as an unaccented click, or
// starts loading the samples when they are missing.
void MetronomeController::tapTempo() {
  auto s = state();
  s.taps = appendTapInstant(s.taps, clock_.wallNow());
  const auto bpm = tempoFromTaps(s.taps);
  if (bpm) s.bpm = *bpm;
  set(s);
  if (bpm) {
    core::spawn(preferences_.set(&settings::AppPreferences::metronomeLastBpm, *bpm), "setMetronomeLastBpm", "metronome");
    restartAtNewTempo();
  }
  if (!sound_.ready()) {
    core::spawn(sound_.ensureClickSamples(), "metronome click samples", "metronome");
  } else {
    sound_.playClick(false, state().volume);
  }
}

// Restarts on beat 0 at once instead of waiting for the bar line as syncEngineToState does.
// Clearing the aligned instant makes rearmLoop start from now. A metronome that is not sounding
// stays silent.
void MetronomeController::restartAtNewTempo() {
  if (!audioLoopMode_) {
    if (beatTimerActive_) startBeatTimer();
    return;
  }
  if (!loopRunning_) return;
  barAlign_.cancel();
  alignedRestartMs_.reset();
  chainStart([this] { return rearmLoop(); });
}

// Saves the tempo as the last one used, which setTempo does not do.
void MetronomeController::setPanelBpm(int bpm) {
  bpm = clampBpm(bpm);
  if (bpm == state().bpm) return;
  auto s = state();
  s.bpm = bpm;
  set(s);
  core::spawn(preferences_.set(&settings::AppPreferences::metronomeLastBpm, bpm), "setMetronomeLastBpm", "metronome");
  syncEngineToState();
}

void MetronomeController::setMeter(int beatsPerBar, int beatUnit) {
  // Fewer than one beat per bar is refused, since beat positions are taken modulo this number.
  if (beatsPerBar < 1 || (beatsPerBar == state().beatsPerBar && beatUnit == state().beatUnit)) return;
  auto s = state();
  s.beatsPerBar = beatsPerBar;
  s.beatUnit = beatUnit;
  set(s);
  const auto settings = transport_.state().settings.copyWith(
      {.metronomeTimeSignatureNumerator = beatsPerBar, .metronomeTimeSignatureDenominator = beatUnit});
  transport_.setTiming(settings);
  // Written into the song only when there is a current song and a writer for it. A failure is
  // signalled through songWriteFailed_ and does not undo the change here.
  if (song_ && songWriter_.saveMeter) {
    lifetime_.spawn(guardedSongWrite(songWriter_.saveMeter(song_->id, beatUnit, beatsPerBar, settings)), "saveMeterToSong",
                    "metronome");
  }
  syncEngineToState();
}

// No value counts as off. The accent is part of the rendered loop, so syncEngineToState has to
// build a new one.
void MetronomeController::setAccent(std::optional<bool> on) {
  const bool value = on.value_or(false);
  if (value == state().accent) return;
  auto s = state();
  s.accent = value;
  set(s);
  const auto settings = transport_.state().settings.copyWith({.metronomeAccentEnabled = value});
  transport_.setTiming(settings);
  if (song_ && songWriter_.savePlaybackSettings) {
    lifetime_.spawn(guardedSongWrite(songWriter_.savePlaybackSettings(song_->id, settings)), "saveSongPlaybackSettings",
                    "metronome");
  }
  syncEngineToState();
}

// A song without a tempo counts as different, so its tempo can be saved; without a song there is
// nothing to differ from.
bool MetronomeController::songTempoDiffers() const {
  return song_ && (!song_->tempo || *song_->tempo != state().bpm);
}

core::Task<void> MetronomeController::saveTempoToSong(std::string songId) {
  if (!songWriter_.saveTempo) co_return;
  co_await guardedSongWrite(songWriter_.saveTempo(std::move(songId), state().bpm));
}

// Awaiting the write inside the try block catches its failure here, whatever its type. The caller
// sees a normal end, and listeners learn of the failure from songWriteFailed_.
core::Task<void> MetronomeController::guardedSongWrite(core::Task<void> write) {
  try {
    co_await std::move(write);
  } catch (...) {
    core::ignoreFailure("metronome", "writing into the song");
    songWriteFailed_.emit();
  }
}

void MetronomeController::restartEngine() {
  // Tells the start posted by the constructor that the engine has already been brought to the
  // state.
  engineApplied_ = true;
  if (audioLoopMode_) {
    // A step queued before an earlier one fell back to timer mode finds the timer started (or
    // stopped) by that step: it never tries the engine again nor restarts those beats.
    if (!state().enabled) {
      // The mode and the running flag are read when the step runs, not when it is queued, because
      // steps ahead of it may change both.
      chainStart([this]() -> core::Task<void> {
        if (!audioLoopMode_) {
          stopBeatTimer();
        } else if (loopRunning_) {
          co_await stopAudioLoop();
        }
      });
    } else {
      chainStart([this]() -> core::Task<void> {
        if (!audioLoopMode_) {
          if (!beatTimerActive_) startBeatTimer();
        } else if (!loopRunning_) {
          co_await startAudioLoop(0);
        }
      });
    }
    return;
  }
  if (!state().enabled) {
    stopBeatTimer();
  } else {
    // In timer mode this starts over at beat 0 even when the beats are already running.
    startBeatTimer();
  }
}

// A missing unit or beat count keeps the present one, and a given one is raised to at least 1.
// Nothing is written to the preferences, the transport or the song.
void MetronomeController::setTempo(int bpm, std::optional<int> beatUnit, std::optional<int> beatsPerBar) {
  bpm = clampBpm(bpm);
  auto s = state();
  const int unit = beatUnit ? std::max(*beatUnit, 1) : s.beatUnit;
  const int beats = beatsPerBar ? std::max(*beatsPerBar, 1) : s.beatsPerBar;
  if (bpm == s.bpm && unit == s.beatUnit && beats == s.beatsPerBar) return;
  s.bpm = bpm;
  s.beatUnit = unit;
  s.beatsPerBar = beats;
  set(s);
  syncEngineToState();
}

// In timer mode running beats restart at once. A loop is a rendered click track, so it is replaced
// only when its tempo, meter or accent differs from the state, and then on its next bar line.
// Volume is not compared because setVolume applies it to the playing loop.
void MetronomeController::syncEngineToState() {
  if (!audioLoopMode_) {
    if (beatTimerActive_) startBeatTimer();
    return;
  }
  if (!loopRunning_) return;
  const auto& s = state();
  if (loopBpm_ == s.bpm && loopBeatsPerBar_ == s.beatsPerBar && loopBeatUnit_ == s.beatUnit &&
      loopAccent_ == s.accent) {
    return;
  }
  alignToSharedStart();
}

void MetronomeController::alignToSharedStart() {
  if (!anchor_) return;
  barAlign_.cancel();
  // The old loop's tempo and meter are used, because that loop sounds until the bar line.
  const double beatsPerSecond = loopBpm_ / 60.0;
  const double f = static_cast<double>(monotonicMs() - *anchor_) / 1000.0 * beatsPerSecond;
  const auto whole = static_cast<std::int64_t>(std::floor(f));
  // The second modulo keeps the beat in range before the anchor, where whole is negative: -1 with
  // four beats gives 3.
  const auto beatInBar = ((whole % loopBeatsPerBar_) + loopBeatsPerBar_) % loopBeatsPerBar_;
  // Beats left in the bar. At 120 with four beats, 2750 ms after the anchor, f is 5.5 and the beat
  // in the bar is 1, so 2.5 beats or 1250 ms remain. The instant computed below is the anchor plus
  // 4000 ms, the same bar line.
  double r = loopBeatsPerBar_ - static_cast<double>(beatInBar) - (f - static_cast<double>(whole));
  if (r <= 0) r += loopBeatsPerBar_;
  const auto us = std::llround(r / beatsPerSecond * 1000000.0);
  // The bar line on the anchor's grid; the restart keeps to it however late it sounds.
  alignedRestartMs_ = *anchor_ + std::llround(static_cast<double>(whole - beatInBar + loopBeatsPerBar_) / beatsPerSecond * 1000.0);
  barAlign_.start(
      milliseconds((us + 999) / 1000),
      [this] { chainStart([this] { return rearmLoop(); }); }, clock_);
}

core::Task<void> MetronomeController::rearmLoop() {
  // Taken out before stopAudioLoop, which clears the member.
  const auto at = std::exchange(alignedRestartMs_, std::nullopt);
  if (!loopRunning_) co_return;
  co_await stopAudioLoop();
  if (at) {
    // The planned instant is passed on, so the time spent stopping and rendering does not shift
    // the beats.
    co_await startAudioLoopAt(*at);
  } else {
    co_await startAudioLoop(0);
  }
}

// Moves the anchor so that the reported phase falls on the reported instant. At 120 with four
// beats, half a bar and a quarter beat are 2.25 beats or 1125 ms, so a local instant of 10000 puts
// the anchor at 8875. The offset is remembered for calls that bring none.
void MetronomeController::correctDrift(std::int64_t leaderStartServerMs, double barPhase, double beatPhase,
                                       std::optional<std::int64_t> serverOffsetMs) {
  if (serverOffsetMs) serverOffsetMs_ = serverOffsetMs;
  if (!anchor_ || !serverOffsetMs_) return;
  const auto local = leaderStartServerMs - *serverOffsetMs_;
  const auto& s = state();
  const auto expected = std::llround((beatPhase + barPhase * s.beatsPerBar) * 60000.0 / s.bpm);
  const auto diff = std::llabs(*anchor_ + expected - local);
  // Up to 30 ms is left alone, and more than one beat is not corrected. Only the anchor moves, and
  // with it the beat display and the next bar line; the sounding loop is not touched.
  if (diff > 30 && diff <= 60000 / s.bpm) anchor_ = local - expected;
}

// startMs is an instant on the monotonicMs clock. The state is switched on directly instead of
// through setEnabled, so the saved preference stays as it is and restartEngine does not start a
// loop of its own.
void MetronomeController::startAt(std::int64_t startMs) {
  scheduledStart_.cancel();
  // The start replaces a pending restart on the bar line (a tempo change the leader announced).
  barAlign_.cancel();
  alignedRestartMs_.reset();
  const auto delay = startMs - monotonicMs();
  const auto& s = state();
  auto enable = [this] {
    if (state().enabled) return;
    auto next = state();
    next.enabled = true;
    set(next);
  };
  if (delay < 1) {
    const auto late = -delay;
    // A late start is joined in progress if it is less than two bars old, which is 4000 ms at 120
    // with four beats. An older one is dropped and leaves the metronome as it was.
    if (late < 2LL * s.beatsPerBar * (60000 / s.bpm)) {
      enable();
      chainStart([this, startMs] { return startAudioLoopAt(startMs); });
    }
    return;
  }
  enable();
  scheduledStart_.start(
      milliseconds(delay), [this, startMs] { chainStart([this, startMs] { return startAudioLoopAt(startMs); }); },
      clock_);
}

// Both numbers count from zero. At 120 with four beats, 5250 ms after the anchor are 10 whole
// beats, so bar 2, beat 2. There is no result without an anchor or before its instant.
std::optional<MetronomeController::BarAndBeat> MetronomeController::barAndBeatNow() const {
  const auto now = monotonicMs();
  if (!anchor_ || *anchor_ > now) return std::nullopt;
  const auto& s = state();
  const auto beats = static_cast<std::int64_t>(std::floor(static_cast<double>(now - *anchor_) * s.bpm / 60000.0));
  return BarAndBeat{beats / s.beatsPerBar, beats % s.beatsPerBar};
}

void MetronomeController::stopShared() {
  // Cancelled even when the metronome is already off, so a planned start cannot sound after the
  // stop.
  scheduledStart_.cancel();
  if (!state().enabled) return;
  auto s = state();
  s.enabled = false;
  set(s);
  restartEngine();
}

core::Task<void> MetronomeController::prepareLoop() {
  co_await sound_.ensureClickSamples();
  if (!sound_.ready()) co_return;
  // A copy, because the state may change during the wait, and preloaded_ must describe the track
  // that was rendered.
  const auto s = state();
  const bool ok = co_await sound_.preloadLoop(buildClickTrack(s.accent, s.bpm, s.beatsPerBar).wav);
  preloaded_ = ok ? Preloaded{true, s.bpm, s.beatsPerBar, s.beatUnit, s.accent} : Preloaded{};
}

// Timer mode.

void MetronomeController::startBeatTimer() {
  beatTimer_.cancel();
  preciseBeat_.cancel();
  beatThread_.stop();
  {
    std::lock_guard lock(beatMutex_);
    beatCounter_ = 0;
  }
  beatsSinceStart_ = 0;
  // In microseconds, to keep rounding small: 140 beats per minute give 428,571.
  beatInterval_ = microseconds(std::llround(60000000.0 / state().bpm));
  beatTimerActive_ = true;
  timerStart_ = clock_.now();
  const bool realClock = dynamic_cast<core::RealClock*>(&clock_) != nullptr;
  // The main loop takes the beats on time also on a busy machine (see ShortSchedulerSlice).
  if (!shortSlice_ && realClock && preciseBeat_.available()) shortSlice_.emplace();
  // Beat 0 sounds here and now; the thread or timer below takes over one interval later.
  beatTick();
  // On the real clock each later click sounds at its instant from the beat thread, whatever the
  // main loop is doing; the beat is shown on the main loop after it.
  if (realClock && beatThreadAllowed_ &&
      beatThread_.start(timerStart_ + beatInterval_, beatInterval_, [this] { return soundBeat(); },
                        [this](int beat) { showBeat(beat); }))
    return;
  armNextBeat();
}

// The beat thread takes meter, accent and volume from this locked copy, so it never reads the
// state, which belongs to the main loop.
void MetronomeController::updateClickPlan() {
  const auto& s = state();
  std::lock_guard lock(beatMutex_);
  clickPlan_ = ClickPlan{s.beatsPerBar, s.accent, s.volume};
}

void MetronomeController::armNextBeat() {
  ++beatsSinceStart_;
  // Counted from the first beat and not from the last one, so lateness does not add up. At 500 ms
  // per beat the third beat after the start is due at 1500 ms even if the second came 20 ms late.
  const auto due = timerStart_ + beatInterval_ * beatsSinceStart_;
  auto beat = [this] {
    beatTick();
    armNextBeat();
  };
  // On the main loop's clock the beat wakes at its instant, to the microsecond, on the thread's
  // short scheduler slice (startBeatTimer): a waking thread with a short slice preempts the one
  // running. No early wake and busy wait: a thread spinning on a short slice uses it up and is
  // preempted, and the beat comes late by others' slices. A test clock (and a system without
  // timer descriptors) fires on the clock's milliseconds, rounded up.
  if (dynamic_cast<core::RealClock*>(&clock_) && preciseBeat_.available()) {
    preciseBeat_.start(due, std::move(beat));
    return;
  }
  const auto wait = duration_cast<microseconds>(due - clock_.now());
  // A beat already overdue gets a wait of zero.
  beatTimer_.start(milliseconds(std::max<std::int64_t>(0, (wait.count() + 999) / 1000)), std::move(beat), clock_);
}

void MetronomeController::beatTick() { showBeat(soundBeat()); }

// Runs on the main loop or on the beat thread, so it touches only what beatMutex_ guards and the
// sound. It returns the beat for showBeat.
int MetronomeController::soundBeat() {
  std::lock_guard lock(beatMutex_);
  const int beat = static_cast<int>(beatCounter_ % std::max(clickPlan_.beatsPerBar, 1));
  // Storing the wrapped beat plus one keeps the counter small: with four beats it goes from 1 to
  // 4, and 4 wraps to beat 0.
  beatCounter_ = beat + 1;
  sound_.playClick(beat == 0 && clickPlan_.accent, clickPlan_.volume);  // silent until the samples load
  return beat;
}

// Main loop only: it changes watched state and starts coroutines. While the samples are missing,
// every beat asks for them again.
void MetronomeController::showBeat(int beat) {
  if (!sound_.ready()) core::spawn(sound_.ensureClickSamples(), "metronome click samples", "metronome");
  setBeatIndex(beat);
  announceBeat(beat);
}

void MetronomeController::stopBeatTimer() {
  // A beat still shown is cleared even when the timer is already off.
  if (!beatTimerActive_ && !beatIndex_.state()) return;
  beatThread_.stop();
  beatTimer_.cancel();
  preciseBeat_.cancel();
  shortSlice_.reset();
  beatTimerActive_ = false;
  {
    std::lock_guard lock(beatMutex_);
    beatCounter_ = 0;
  }
  setBeatIndex(std::nullopt);
}

// Audio-loop mode.

core::Task<void> MetronomeController::startAudioLoop(std::int64_t leadMs) { return startLoop(std::nullopt, leadMs); }

// startMs may lie in the past; the loop then joins at the place it would have reached.
core::Task<void> MetronomeController::startAudioLoopAt(std::int64_t startMs) { return startLoop(startMs, 0); }

// Plays a loop either with beat 0 at startMs or, without it, leadMs into the pattern. It runs as a
// step of the chain. If the samples or the loop cannot be had, the controller leaves audio-loop
// mode and the beat timer takes over.
core::Task<void> MetronomeController::startLoop(std::optional<std::int64_t> startMs, std::int64_t leadMs) {
  auto token = lifetime_.token();
  if (!sound_.ready()) co_await sound_.ensureClickSamples();
  // The controller may be destroyed during a wait, so the token is checked before any member is
  // touched again.
  if (!token) co_return;
  if (!sound_.ready()) {
    audioLoopMode_ = false;
    // The state is read again, because the metronome may have been switched off during the wait.
    if (state().enabled) startBeatTimer();
    co_return;
  }
  const auto s = state();
  bool started = false;
  // The prepared track is used only if tempo, meter and accent are still those it was rendered
  // with. It serves one attempt, whether or not that succeeds.
  if (preloaded_.valid && preloaded_.bpm == s.bpm && preloaded_.beatsPerBar == s.beatsPerBar &&
      preloaded_.beatUnit == s.beatUnit && preloaded_.accent == s.accent) {
    started = co_await sound_.startPreloadedLoop(s.volume, startMs);
    preloaded_.valid = false;
  }
  // Also reached when the prepared loop did not start.
  if (!started)
    started = co_await sound_.startLoop(buildClickTrack(s.accent, s.bpm, s.beatsPerBar).wav, s.volume, startMs);
  if (!token) co_return;
  if (started) {
    // Made and loaded, the loop plays with its beat 0 heard at the wanted instant, that is that
    // far into its pattern when the instant has passed.
    const auto now = monotonicMs();
    if (startMs) {
      // How late the start is; zero when startMs is still ahead.
      leadMs = std::max<std::int64_t>(0, now - *startMs);
    } else if (leadMs > 0) {
      sound_.seekLoop(milliseconds(leadMs));
    }
    // The values of the track that now sounds, taken from the copy. syncEngineToState compares the
    // state with them, and the beat display counts by them.
    loopBpm_ = s.bpm;
    loopBeatsPerBar_ = std::max(s.beatsPerBar, 1);
    loopBeatUnit_ = s.beatUnit;
    loopAccent_ = s.accent;
    // The instant of beat 0, from which the display, barAndBeatNow and the next bar line are
    // computed.
    anchor_ = startMs ? *startMs : now - leadMs;
    loopRunning_ = true;
    const int msPerBeat = 60000 / s.bpm;
    // 1300 ms into a loop at 120 is beat 2 of the bar.
    const int first = leadMs < msPerBeat ? 0 : static_cast<int>((leadMs / msPerBeat) % loopBeatsPerBar_);
    setBeatIndex(first);
    announceBeat(first);
    // The count is not wrapped to the bar, so the indicator's first tick does not announce the
    // same beat again.
    indicatorBeats_ = leadMs < msPerBeat ? 0 : leadMs / msPerBeat;
    startBeatIndicator();
    co_return;
  }
  audioLoopMode_ = false;
  if (state().enabled) startBeatTimer();
}

// Looks at the clock every 16 ms instead of counting ticks, so a late tick loses no position and
// an anchor moved by correctDrift shows at the next one.
void MetronomeController::startBeatIndicator() {
  beatIndicator_.cancel();
  beatIndicator_.startPeriodic(
      milliseconds(16),
      [this] {
        if (!anchor_) return;
        const double beats = std::floor(static_cast<double>(monotonicMs() - *anchor_) / 1000.0 * loopBpm_ / 60.0);
        const auto b = static_cast<std::int64_t>(beats);
        const int beat = static_cast<int>(((b % loopBeatsPerBar_) + loopBeatsPerBar_) % loopBeatsPerBar_);
        setBeatIndex(beat);
        // A new beat, even when its index equals the last one's (one beat per bar).
        if (b != indicatorBeats_) {
          indicatorBeats_ = b;
          announceBeat(beat);
        }
      },
      clock_);
}

// Everything that marks the loop as running is cleared before the wait, so code that runs during
// it already sees the loop as stopped.
core::Task<void> MetronomeController::stopAudioLoop() {
  barAlign_.cancel();
  alignedRestartMs_.reset();
  scheduledStart_.cancel();
  beatIndicator_.cancel();
  anchor_.reset();
  loopRunning_ = false;
  co_await sound_.stopLoop();
  setBeatIndex(std::nullopt);
}

// Steps run one after another, so a stop cannot overtake a start that is still loading. The flag
// is set before the chain is spawned, so a step that queues another only appends it.
void MetronomeController::chainStart(std::function<core::Task<void>()> step) {
  chain_.push_back(std::move(step));
  if (chainRunning_) return;
  chainRunning_ = true;
  lifetime_.spawn(runChain(), "metronome start/stop chain", "metronome");
}

core::Task<void> MetronomeController::runChain() {
  while (!chain_.empty()) {
    // Held in a local until the step ends, because a coroutine lambda reads its captures from the
    // function object.
    auto step = std::move(chain_.front());
    chain_.pop_front();
    try {
      co_await step();
    } catch (...) {
      // A failed step is reported and the following ones still run.
      core::ignoreFailure("metronome", "a metronome start or stop step");
    }
  }
  chainRunning_ = false;
  // Moved out first, so a waiter that resumes and calls idle() again joins a fresh list instead of
  // the one being walked.
  auto waiters = std::move(idleWaiters_);
  for (auto& w : waiters) w.complete();
}

// Completes once the chain has run dry, including steps queued during the wait.
core::Task<void> MetronomeController::idle() {
  if (!chainRunning_) co_return;
  core::Completer<void> done;
  idleWaiters_.push_back(done);
  auto future = done.future();
  done = core::Completer<void>();
  co_await future;
}

// Songs.

void MetronomeController::setCurrentSong(std::optional<MetronomeSong> song) {
  // Compared with the incoming song, not with song_, which may lag behind until the deferred write
  // has run.
  if (song == incomingSong_) return;
  // The deferred write reads the newest song when it runs: a second change in the same frame is
  // merged into the write already queued.
  incomingSong_ = std::move(song);
  core::applyOutsideBuild(
      [this, token = lifetime_.token()] {
        if (!token) return;
        const auto& song = incomingSong_;
        const std::optional<std::string> id = song ? std::optional<std::string>(song->id) : std::nullopt;
        song_ = song;
        // The tempo is applied only when another song arrives. An edit to the same song does not
        // overwrite a tempo the user has set meanwhile.
        if (id != lastSongId_) {
          lastSongId_ = id;
          applySongTempo(song_);
        }
        onSongChanged();
        songChanged_.emit();
      },
      core::StateWriteKey{this, "song"});
}

// Without a song the last saved tempo returns. A song with no usable tempo keeps the present one,
// and a song at 500 is held to 300.
void MetronomeController::applySongTempo(const std::optional<MetronomeSong>& song) {
  auto s = state();
  if (!song) {
    s.bpm = clampBpm(preferences_.state().metronomeLastBpm);
  } else if (!song->tempo || *song->tempo < 1) {
    return;
  } else {
    s.bpm = clampBpm(*song->tempo);
  }
  set(s);
}

// A song change does not start the beats by itself. Switched off, the engine is brought to a stop;
// switched on but silent, the case is only logged; running beats are left alone.
void MetronomeController::onSongChanged() {
  if (!state().enabled) {
    restartEngine();
    return;
  }
  const bool running = audioLoopMode_ ? loopRunning_ : beatTimerActive_;
  if (running) return;
  diagnostics::logToChannel("metronome", "song-change start suppressed", nullptr,
                            {{"enabled", state().enabled},
                             {"song_present", song_.has_value()},
                             {"phase", std::string(core::enumName(transport_.state().phase))}});
}

}  // namespace qzv::audio
