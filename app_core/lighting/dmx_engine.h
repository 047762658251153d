// The lighting output: two DMX universes that scenes from the fixture library are rendered into,
// fades between levels, chases stepping through scenes, blackout, and a 23 ms refresh tick that
// feeds the Art-Net output (a static universe is re-sent once a second). Fades and chase steps
// are timed on the monotonic clock, so a change of the wall clock neither freezes nor jumps them.
//
// On the real clock the frames go out from an output thread of their own, on a 23 ms timer of the
// kernel: the thread moves the fades on and sends, so that a main loop busy drawing a window does
// not delay the output. Everything else (scenes, chases, blackout, the sender's accounting) stays
// on the main loop, which hands the thread the universes' levels and fades under one lock.
//
// Cue references ("scene:<id>", "chase:<id>") connect set-list entries and control actions to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "lighting/artnet/artnet_sender.h"
#include "lighting/dmx_records.h"

namespace qzv::lighting {

using artnet::DmxFrame;

struct UniverseState {
  DmxFrame current{};
  DmxFrame target{};
  DmxFrame fadeFrom{};
  std::int64_t fadeDurationMs = 0;
  std::int64_t fadeStartMs = 0;
  bool fading = false;
  bool dirty = false;

  // A transition from `current` to `target`: none when they are equal (a running fade stops), a
  // fade over `fadeMs` when above 0, else at once (marked for sending).
  void startFade(std::int64_t fadeMs, std::int64_t nowMs);
  // Moves the levels on to `nowMs`; whether the frame must be sent. The last step of a fade
  // gives the exact target.
  bool advance(std::int64_t nowMs);
};

struct ResolvedChaseStep {
  DmxScene scene;
  std::int64_t stepMs = 0;
  std::optional<std::int64_t> fadeMs;
};

struct ChaseRun {
  DmxChase chase;
  std::vector<ResolvedChaseStep> steps;  // never empty
  std::size_t index = 0;
  std::int64_t nextStepDueMs = 0;
};

enum class DmxCueKind { scene, chase };

struct DmxCueRef {
  DmxCueKind kind = DmxCueKind::scene;
  std::string id;
  // "scene:<id>" or "chase:<id>", as set-list entries keep it.
  std::string storageText() const;
  bool operator==(const DmxCueRef&) const = default;
};

// "scene:<id>" or "chase:<id>" (the kind in lower case, a non-empty id that may hold further
// colons); anything else is none.
std::optional<DmxCueRef> parseDmxCueRef(const std::optional<std::string>& text);

// Where the frames are timed and sent: on the main loop (a test clock steps the time itself), or
// from the output thread; automatic takes the thread on the real clock.
enum class OutputPacing { automatic, mainLoop, ownThread };

class DmxEngine {
 public:
  static constexpr int kUniverseCount = 2;
  static constexpr std::int64_t kTickMs = 23;
  static constexpr std::int64_t kKeepaliveMs = 1000;

  explicit DmxEngine(std::shared_ptr<artnet::DmxFrameSink> sender, core::Clock& clock = core::clock(),
                     OutputPacing pacing = OutputPacing::automatic);
  ~DmxEngine();
  DmxEngine(const DmxEngine&) = delete;
  DmxEngine& operator=(const DmxEngine&) = delete;

  // Starts the refresh timer; fails with a state error once disposed. A second start does nothing.
  void start();
  void stop();
  // Stops for good and disposes the sender.
  core::Task<void> dispose();
  bool disposed() const { return disposed_; }
  bool running() const { return refreshTimer_.active(); }

  // The fixtures in library order and the scenes by id (a later scene with the same id wins).
  // Levels already output are not rendered again.
  void setLibrary(std::vector<DmxFixture> fixtures, const std::vector<DmxScene>& scenes);
  void setDefaultFade(std::int64_t ms) { defaultFadeMs_ = std::max<std::int64_t>(0, ms); }
  std::int64_t defaultFadeMs() const { return defaultFadeMs_; }
  void setOutputEnabled(bool enabled) { outputEnabled_.store(enabled); }
  bool outputEnabled() const { return outputEnabled_; }

  // Renders the scene into both universes and fades to it over `fadeMs`, else the scene's own
  // fade, else the default. A running chase goes on.
  void applyScene(const DmxScene& scene, std::optional<std::int64_t> fadeMs = std::nullopt);
  // Stops the chase, then applies the scene with its own fade or the default.
  void showScene(const DmxScene& scene);
  // Starts the chase at its first step; a chase without a step whose scene exists leaves the
  // running one as it is.
  void playChase(const DmxChase& chase);
  void stopChase() { chaseRun_.reset(); }
  const std::optional<ChaseRun>& chaseRun() const { return chaseRun_; }
  // Zero on every slot at once, sent to both universes even while the output is off.
  core::Task<void> blackout();
  // One refresh: the chase's due step, then (unless the output thread sends) each universe's
  // changed or keepalive frame.
  void tick();
  bool outputThreadRunning() const { return outputThread_ != nullptr; }

  // Universe 1 or 2, as it is now.
  UniverseState universe(int u) const;
  // Sets the universe's levels at once (marked for sending); the levels now output.
  DmxFrame snapTo(int u, const DmxFrame& target);
  void markSent(int u);
  artnet::DmxFrameSink& sender() { return *sender_; }
  core::Clock& clock() { return clock_; }
  std::int64_t nowMs() const;

 private:
  void render(const DmxScene& scene, int u, DmxFrame& target) const;
  std::optional<ResolvedChaseStep> advanceChase(std::int64_t now);
  core::Task<void> sendFrame(DmxFrame frame, int u);
  UniverseState& at(int u) { return universes_.at(static_cast<std::size_t>(u - 1)); }
  // Under `outputMutex_`: moves each universe on to `now` and gives the frames due (changed, or
  // the keepalive) to `send`, when the output is on.
  template <class Send>
  void sendDue(std::int64_t now, Send&& send);
  // The output thread's refresh.
  void threadTick();
  void startOutputThread();
  void stopOutputThread();

  std::shared_ptr<artnet::DmxFrameSink> sender_;
  core::Clock& clock_;
  bool threaded_ = false;
  // The universes and their last sends are shared with the output thread.
  mutable std::mutex outputMutex_;
  std::array<UniverseState, kUniverseCount> universes_{};
  std::map<int, std::int64_t> lastSendMs_;
  std::vector<DmxFixture> fixtures_;
  std::map<std::string, DmxScene> scenesById_;
  std::int64_t defaultFadeMs_ = 0;
  std::atomic<bool> outputEnabled_{true};
  std::optional<ChaseRun> chaseRun_;
  // The ticks keep to a 23 ms grid from the start: a tick the loop ran late does not push the
  // later ones back.
  void armTick();
  core::Clock::TimePoint nextTickAt_{};
  core::Timer refreshTimer_;
  class OutputThread;
  std::unique_ptr<OutputThread> outputThread_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool disposed_ = false;
  core::Lifetime lifetime_;
};

using ChaseResolver = std::function<std::optional<DmxChase>(const std::string& id)>;
using SceneResolver = std::function<std::optional<DmxScene>(const std::string& id)>;

// Plays the cue: nothing for no cue or a record not in the library (logged), nothing but a log
// line without an engine.
void dispatchCue(const ChaseResolver& resolveChase, DmxEngine* engine, const std::optional<std::string>& cueText,
                 const SceneResolver& resolveScene);

}  // namespace qzv::lighting
