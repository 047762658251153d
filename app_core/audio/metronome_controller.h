// The metronome: its settings (on/off, tempo, meter, volume, accent), the beat that sounded last,
// and the two ways it sounds. Normally a click track of one to eight bars loops on the audio
// engine with every beat placed to the sample; after the engine failed once, a timer plays one
// click a beat instead. It follows the song on screen (tempo, meter, accent) but does not start
// or stop with playback. A shared start (a live session's) places the loop on a common bar line.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/metronome_sound.h"
#include "audio/playback_transport.h"
#include "audio/tap_tempo.h"
#include "audio/precise_timer.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}
namespace qzv::diagnostics {
class UsageStatsStore;
}
namespace qzv::settings {
class PreferencesNotifier;
class PersistedFlag;
}  // namespace qzv::settings

namespace qzv::audio {

struct MetronomeSettings {
  bool enabled = false;
  int bpm = 120;
  int beatsPerBar = 4;
  int beatUnit = 4;
  double volume = 0.8;
  bool accent = true;
  std::vector<TapInstant> taps;
  bool operator==(const MetronomeSettings&) const = default;
};

int clampBpm(int bpm);

// Milliseconds on the process's monotonic clock (the container's clock).
std::int64_t monotonicMs();

// The song on screen as the metronome reads it.
struct MetronomeSong {
  std::string id;
  std::optional<int> tempo;
  bool operator==(const MetronomeSong&) const = default;
};

// The tempo at which a song's linked audio plays (30..400), and the count-in interval it gives.
int effectiveSongBpm(const chordpro::MediaLink& link, const std::optional<MetronomeSong>& song, int metronomeBpm);
int countInIntervalMs(const chordpro::MediaLink& link, const std::optional<MetronomeSong>& song, int metronomeBpm);

class MetronomeController : public core::Notifier<MetronomeSettings> {
 public:
  static std::shared_ptr<MetronomeController> create(core::Container&);
  // Each switch-on counts as a use of the feature "metronome" in `usageStats` (when given).
  MetronomeController(core::Clock& clock, PlaybackTransport& transport, MetronomeSound& sound,
                      settings::PreferencesNotifier& preferences, settings::PersistedFlag& featureToggle,
                      diagnostics::UsageStatsStore* usageStats = nullptr);
  ~MetronomeController() override;

  // The beat of the bar that sounded last; none while stopped.
  core::Notifier<std::optional<int>>& beatIndex() { return beatIndex_; }
  // Told of every beat as it sounds (the beat of the bar), also when it equals the last one.
  sigc::signal<void(int)>& beatSounded() { return beatSounded_; }

  // Where the song on screen is written (its owner installs it): the tempo directive, the time
  // signature, the playback settings. Without one, changes reach only the metronome and the
  // transport.
  struct SongWriter {
    std::function<core::Task<void>(std::string songId, int bpm)> saveTempo;
    std::function<core::Task<void>(std::string songId, int beatUnit, int beatsPerBar, chordpro::PlaybackSettings)>
        saveMeter;
    std::function<core::Task<void>(std::string songId, chordpro::PlaybackSettings)> savePlaybackSettings;
  };
  void setSongWriter(SongWriter writer) { songWriter_ = std::move(writer); }
  // Told when a write into the song failed (the metronome and the transport keep the new value).
  sigc::signal<void()>& songWriteFailed() { return songWriteFailed_; }
  // Told when the song on screen (or its tempo) changed.
  sigc::signal<void()>& songChanged() { return songChanged_; }
  // Whether "Save tempo to song" has something to save.
  bool songTempoDiffers() const;
  core::Task<void> saveTempoToSong(std::string songId);

  // The panel's operations.
  void tapTempo();
  void restartAtNewTempo();
  void setPanelBpm(int bpm);
  void setMeter(int beatsPerBar, int beatUnit);
  void setAccent(std::optional<bool> on);

  void setEnabled(bool on);
  bool isEnabled() const { return state().enabled; }
  void toggle() { setEnabled(!state().enabled); }
  void restartEngine();
  void setTempo(int bpm, std::optional<int> beatUnit = std::nullopt, std::optional<int> beatsPerBar = std::nullopt);
  void setVolume(double volume);
  void syncEngineToState();

  // The song on screen changed (none: no song).
  void setCurrentSong(std::optional<MetronomeSong> song);
  const std::optional<MetronomeSong>& currentSong() const { return song_; }
  void applySongTempo(const std::optional<MetronomeSong>& song);

  // Shared starts and drift (what live sessions use). `startAt`: the loop starts at that
  // monotonic ms (`monotonicMs`); up to two bars late it starts at once that far into its pattern,
  // later nothing starts. `barAndBeatNow`: the bar and beat of the shared start's grid now (none
  // before the anchor). `stopShared`: cancels a pending start and switches off. `prepareLoop`:
  // renders and preloads the loop for the current settings. `rearmLoop`: restarts a running loop,
  // on the bar line `alignToSharedStart` picked when it comes from there. A start or restart for a
  // given instant keeps to it: when the loop sounds later (its track made, the main loop busy), it
  // starts that far into its pattern, so the clicks stay on the grid.
  void startAt(std::int64_t startMs);
  void correctDrift(std::int64_t leaderStartServerMs, double barPhase, double beatPhase,
                    std::optional<std::int64_t> serverOffsetMs);
  void alignToSharedStart();
  // The monotonic ms of the bar line on which a pending aligned restart falls; none without one.
  std::optional<std::int64_t> alignedRestartMs() const { return alignedRestartMs_; }
  struct BarAndBeat {
    std::int64_t bar;
    std::int64_t beat;
  };
  std::optional<BarAndBeat> barAndBeatNow() const;
  void stopShared();
  core::Task<void> prepareLoop();
  core::Task<void> rearmLoop();

  // Timer mode and audio-loop mode (public for the engine's tests).
  void startBeatTimer();
  void stopBeatTimer();
  core::Task<void> startAudioLoop(std::int64_t leadMs = 0);
  // Starts the loop so that its beat 0 falls on `startMs` (monotonic ms), however late it sounds.
  core::Task<void> startAudioLoopAt(std::int64_t startMs);
  core::Task<void> stopAudioLoop();
  void chainStart(std::function<core::Task<void>()> step);
  // Completes when every chained step has run.
  core::Task<void> idle();

  bool audioLoopMode() const { return audioLoopMode_; }
  bool loopRunning() const { return loopRunning_; }
  bool beatTimerRunning() const { return beatTimerActive_; }
  // On the real clock timer mode sounds its beats from a thread of their own (see BeatThread);
  // off, they wake on the main loop (the benchmark compares the two). Takes effect at the next start.
  void setBeatThreadAllowed(bool allowed) { beatThreadAllowed_ = allowed; }
  bool beatThreadRunning() const { return beatThread_.running(); }
  bool beatThreadRealtime() const { return beatThread_.realtime(); }
  std::optional<std::int64_t> anchorMs() const { return anchor_; }
  std::chrono::microseconds beatInterval() const { return beatInterval_; }

 private:
  void beatTick();
  void armNextBeat();
  void startBeatIndicator();
  void setBeatIndex(std::optional<int> beat) { beatIndex_.set(beat); }
  void announceBeat(int beat) { beatSounded_.emit(beat); }
  void onTransport(const PlaybackTransportState& s);
  void onSongChanged();
  core::Task<void> runChain();
  core::Task<void> startLoop(std::optional<std::int64_t> startMs, std::int64_t leadMs);

  core::Clock& clock_;
  PlaybackTransport& transport_;
  MetronomeSound& sound_;
  settings::PreferencesNotifier& preferences_;
  settings::PersistedFlag& featureToggle_;
  diagnostics::UsageStatsStore* usageStats_;
  core::Notifier<std::optional<int>> beatIndex_{std::nullopt};
  sigc::signal<void(int)> beatSounded_;
  std::int64_t indicatorBeats_ = -1;
  SongWriter songWriter_;
  sigc::signal<void()> songWriteFailed_;
  sigc::signal<void()> songChanged_;
  core::Task<void> guardedSongWrite(core::Task<void> write);

  // Timer mode: beats fall on start + n x interval, so rounding each wait to the clock's
  // milliseconds never adds up. A beat has two halves: sounded (the beat of the bar and its click,
  // on the beat thread when it runs) and shown (the beat index and the beat told, on the main loop).
  int soundBeat();
  void showBeat(int beat);
  // What the sounding half reads of the settings, kept up to date by the main thread.
  struct ClickPlan {
    int beatsPerBar = 4;
    bool accent = true;
    double volume = 0.8;
  };
  void updateClickPlan();
  std::mutex beatMutex_;  // the plan and the beat counter
  ClickPlan clickPlan_;
  core::Timer beatTimer_;
  bool beatTimerActive_ = false;
  std::int64_t beatCounter_ = 0;
  std::int64_t beatsSinceStart_ = 0;
  core::Clock::TimePoint timerStart_{};
  std::chrono::microseconds beatInterval_{500000};
  // On the main loop's real clock the beats wake to the microsecond.
  PreciseTimer preciseBeat_;
  std::optional<ShortSchedulerSlice> shortSlice_;  // while the precise beats run
  BeatThread beatThread_;
  bool beatThreadAllowed_ = true;

  bool audioLoopMode_ = true;
  bool engineApplied_ = false;  // restartEngine ran (the posted first start is then not needed)
  bool loopRunning_ = false;
  std::optional<std::int64_t> anchor_;
  std::optional<std::int64_t> serverOffsetMs_;
  core::Timer scheduledStart_;
  core::Timer beatIndicator_;
  core::Timer barAlign_;
  std::optional<std::int64_t> alignedRestartMs_;
  int loopBpm_ = 0, loopBeatsPerBar_ = 1, loopBeatUnit_ = 4;
  bool loopAccent_ = true;
  struct Preloaded {
    bool valid = false;
    int bpm = 0, beatsPerBar = 0, beatUnit = 0;
    bool accent = false;
  } preloaded_;

  std::deque<std::function<core::Task<void>()>> chain_;
  bool chainRunning_ = false;
  std::vector<core::Completer<void>> idleWaiters_;

  std::optional<MetronomeSong> song_;
  std::optional<MetronomeSong> incomingSong_;
  std::optional<std::string> lastSongId_;
  std::optional<chordpro::PlaybackSettings> lastSettings_;
  PlaybackPhase lastPhase_ = PlaybackPhase::stopped;
  core::Connections connections_;
  core::Lifetime lifetime_;
};

MetronomeController& metronomeController();

}  // namespace qzv::audio
