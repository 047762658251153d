// Rendering, fades, chases, the refresh tick and cue dispatch.
#include "lighting/dmx_engine.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::lighting {

namespace {
// The frame size as a signed number, so it can be compared with channel addresses, which are
// signed and may be below 1.
constexpr std::int64_t kFrameSlots = static_cast<std::int64_t>(artnet::kDmxFrameSize);
}

// ---- Universe ----

void UniverseState::startFade(std::int64_t fadeMs, std::int64_t nowMs) {
  // Nothing to move to, so a running fade ends here. dirty is left as it is: a snap that has not
  // been sent yet still has to go out.
  if (current == target) {
    fading = false;
    return;
  }
  if (fadeMs > 0) {
    // The fade starts from the level shown now, so a fade begun halfway through another continues
    // without a jump.
    fadeFrom = current;
    fadeDurationMs = fadeMs;
    fadeStartMs = nowMs;
    fading = true;
    return;
  }
  // A fade time of zero or less snaps. dirty makes the next advance() report a change, since no
  // fade is left to do so.
  current = target;
  fading = false;
  dirty = true;
}

// Moves the universe to its level at nowMs and tells whether a frame is due. It changes state and
// consumes dirty, so a caller that ignores a true result loses that change until the keepalive.
bool UniverseState::advance(std::int64_t nowMs) {
  if (dirty) {
    dirty = false;
    if (!fading) return true;
  }
  if (!fading) return false;
  const std::int64_t elapsed = nowMs - fadeStartMs;
  if (elapsed < fadeDurationMs) {
    // The lower clamp holds the start level if the clock reads earlier than the fade's start. From
    // 100 to 200 over 1000 ms, 250 ms in gives t = 0.25 and a level of 125.
    const double t = std::clamp(static_cast<double>(elapsed) / static_cast<double>(fadeDurationMs), 0.0, 1.0);
    for (std::size_t i = 0; i < current.size(); ++i) {
      const double level = fadeFrom[i] + (static_cast<double>(target[i]) - fadeFrom[i]) * t;
      current[i] = static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L));
    }
    return true;
  }
  // The last frame copies the target itself, so rounding or a late tick cannot leave the fade
  // short of it.
  current = target;
  fading = false;
  return true;
}

// ---- Cue references ----

std::string DmxCueRef::storageText() const { return (kind == DmxCueKind::scene ? "scene:" : "chase:") + id; }

// Splits at the first colon, so the id may contain more of them: "scene:a:b" gives the scene
// "a:b". An empty kind, an empty id ("scene:") or an unknown kind gives none.
std::optional<DmxCueRef> parseDmxCueRef(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const auto colon = text->find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text->size()) return std::nullopt;
  const std::string kind = text->substr(0, colon);
  if (kind == "scene") return DmxCueRef{DmxCueKind::scene, text->substr(colon + 1)};
  if (kind == "chase") return DmxCueRef{DmxCueKind::chase, text->substr(colon + 1)};
  return std::nullopt;
}

// ---- Output thread ----

// Runs `fn` every period on a grid of the monotonic clock that a timerfd keeps; periods it missed
// are not made up. Stopped and joined when destroyed.
class DmxEngine::OutputThread {
 public:
  OutputThread(std::chrono::milliseconds period, std::function<void()> fn)
      : timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC)) {
    if (timer_ < 0 || wake_ < 0) {
      // errno is saved first because closing the descriptors may overwrite it. They are closed by
      // hand because the destructor does not run when a constructor throws.
      const int error = errno;
      closeAll();
      throw std::system_error(error, std::generic_category(), "lighting output timer");
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(period).count();
    itimerspec spec{};
    // Seconds and nanoseconds are set apart because tv_nsec must stay below one billion: 1500 ms
    // becomes 1 s and 500000000 ns.
    spec.it_interval.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_interval.tv_nsec = static_cast<long>(ns % 1000000000);
    // The first expiry comes one period from now. A zero it_value would leave the timer disarmed.
    spec.it_value = spec.it_interval;
    timerfd_settime(timer_, 0, &spec, nullptr);
    // Started last, when both descriptors are ready for run() to poll.
    thread_ = std::thread([this, fn = std::move(fn)] { run(fn); });
  }
  // Waking the poll through the eventfd ends run(). The descriptors are closed after the join,
  // since the thread may use them until then. The join waits for an fn() in progress, so the
  // caller must not hold a lock that fn() takes.
  ~OutputThread() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    closeAll();
  }
  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;

 private:
  void run(const std::function<void()>& fn) {
    pthread_setname_np(pthread_self(), "dmx output");
    pollfd fds[2] = {{timer_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the timer, so a stop wins over a tick that is due at the same moment.
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        // The read clears the timer and gives the number of periods since the last read. After
        // three missed periods it yields 3, and fn still runs once.
        std::uint64_t expirations = 0;
        if (read(timer_, &expirations, sizeof expirations) == sizeof expirations) fn();
      }
    }
  }
  void closeAll() {
    if (timer_ >= 0) close(timer_);
    if (wake_ >= 0) close(wake_);
  }

  int timer_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

// ---- Engine ----

DmxEngine::DmxEngine(std::shared_ptr<artnet::DmxFrameSink> sender, core::Clock& clock, OutputPacing pacing)
    : sender_(std::move(sender)),
      clock_(clock),
      threaded_(pacing == OutputPacing::ownThread ||
                (pacing == OutputPacing::automatic && dynamic_cast<core::RealClock*>(&clock) != nullptr)) {}

DmxEngine::~DmxEngine() {
  *alive_ = false;
  // Joins the thread before the members it uses through threadTick() are destroyed.
  stopOutputThread();
}

// Universe numbers start at 1; a number out of range throws from at(). The result is a copy made
// under the lock, so it stays consistent while the output thread goes on.
UniverseState DmxEngine::universe(int u) const {
  std::lock_guard lock(outputMutex_);
  return universes_.at(static_cast<std::size_t>(u - 1));
}

// Puts the target in place at once and returns a copy of the frame, so the caller can send it
// without holding the lock. It sends nothing itself; markSent() notes the send afterwards.
DmxFrame DmxEngine::snapTo(int u, const DmxFrame& target) {
  const std::int64_t now = nowMs();
  std::lock_guard lock(outputMutex_);
  auto& state = at(u);
  state.target = target;
  state.startFade(0, now);
  return state.current;
}

// Restarts the keepalive period of this universe, so that sendDue() does not repeat an unchanged
// frame right after a direct send.
void DmxEngine::markSent(int u) {
  const std::int64_t now = nowMs();
  std::lock_guard lock(outputMutex_);
  lastSendMs_[u] = now;
}

void DmxEngine::startOutputThread() {
  if (outputThread_) return;
  outputThread_ = std::make_unique<OutputThread>(std::chrono::milliseconds(kTickMs), [this] { threadTick(); });
}

// Must not be called with outputMutex_ held: resetting joins the thread, and its tick may be
// waiting for that mutex.
void DmxEngine::stopOutputThread() { outputThread_.reset(); }

std::int64_t DmxEngine::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

// A second start while the timer is active does nothing; after dispose() it throws.
void DmxEngine::start() {
  if (disposed_) throw core::StateError("DmxEngine is disposed; create a new instance");
  if (refreshTimer_.active()) return;
  nextTickAt_ = clock_.now() + std::chrono::milliseconds(kTickMs);
  armTick();
  if (threaded_) startOutputThread();
  diagnostics::logBasic("dmx", "engine started");
}

// Waits until the next point of the grid instead of a full period, so delays do not add up. With a
// 10 ms period, a callback due at 100 that runs at 103 sets the next point to 110 and waits 7 ms.
void DmxEngine::armTick() {
  const auto now = clock_.now();
  const auto wait = std::max(core::Clock::Duration::zero(),
                             std::chrono::duration_cast<core::Clock::Duration>(nextTickAt_ - now));
  refreshTimer_.start(wait, [this] {
    constexpr auto period = std::chrono::milliseconds(kTickMs);
    nextTickAt_ += period;
    // A whole period behind (the loop was held up): the grid starts again from now, so that late
    // ticks are not made up in a burst.
    if (const auto at = clock_.now(); nextTickAt_ <= at) nextTickAt_ = at + period;
    // Armed before tick(), so that a stop() from inside tick() finds an active timer and cancels
    // it. Arming afterwards would set the engine going again.
    armTick();
    tick();  // may stop the engine
  }, clock_);
}

void DmxEngine::stop() {
  if (!refreshTimer_.active()) return;
  refreshTimer_.cancel();
  stopOutputThread();
  diagnostics::logBasic("dmx", "engine stopped");
}

core::Task<void> DmxEngine::dispose() {
  if (disposed_) co_return;
  // Set before the wait, so a second dispose() returns at once and start() is refused while the
  // sender is still closing.
  disposed_ = true;
  stop();
  co_await sender_->dispose();
}

// Does not change the levels on output; the new fixtures count from the next applyScene(). A
// running chase keeps the scene copies it resolved at its start. Of two scenes with the same id
// the later one wins.
void DmxEngine::setLibrary(std::vector<DmxFixture> fixtures, const std::vector<DmxScene>& scenes) {
  fixtures_ = std::move(fixtures);
  scenesById_.clear();
  for (const auto& scene : scenes) scenesById_.insert_or_assign(scene.id, scene);
  diagnostics::logAdvanced("dmx", "library updated",
                           {{"fixtures", static_cast<std::int64_t>(fixtures_.size())},
                            {"scenes", static_cast<std::int64_t>(scenes.size())}});
}

// Writes the scene into an existing target. Channels of a fixture that the scene does not mention
// go to 0, while slots outside this universe's fixtures keep what they had. Where fixtures
// overlap, the later one in the list wins.
void DmxEngine::render(const DmxScene& scene, int u, DmxFrame& target) const {
  for (const auto& fixture : fixtures_) {
    if (fixture.universe != u) continue;
    const auto levels = scene.values.find(fixture.id);
    for (std::int64_t j = 0; j < fixture.channelCount; ++j) {
      const std::int64_t address = fixture.baseAddress + j;
      // Slots past either end of the universe are skipped one by one, so a fixture at 510 with 4
      // channels still drives 510 to 512.
      if (address < 1 || address > kFrameSlots) continue;
      int level = 0;
      if (levels != scene.values.end()) {
        if (auto it = levels->second.find(j); it != levels->second.end()) level = it->second;
      }
      target[static_cast<std::size_t>(address - 1)] = static_cast<std::uint8_t>(std::clamp(level, 0, 255));
    }
  }
}

void DmxEngine::applyScene(const DmxScene& scene, std::optional<std::int64_t> fadeMs) {
  // The caller's fade time comes first, then the scene's own, then the default. An explicit 0
  // counts as a value and snaps.
  const std::int64_t fade = fadeMs ? *fadeMs : scene.fadeInMs ? *scene.fadeInMs : defaultFadeMs_;
  const std::int64_t now = nowMs();
  {
    // Both universes change under one lock, so the output thread cannot send one with the new
    // scene and the other with its old target.
    std::lock_guard lock(outputMutex_);
    for (int u = 1; u <= kUniverseCount; ++u) {
      auto& state = at(u);
      render(scene, u, state.target);
      state.startFade(fade, now);
    }
  }
  diagnostics::logBasic("dmx", "apply scene", {{"scene_id", scene.id}, {"fade_ms", fade}, {"universes", kUniverseCount}});
}

void DmxEngine::showScene(const DmxScene& scene) {
  // Stopped first, or the chase's next step would replace the scene.
  stopChase();
  applyScene(scene);
}

void DmxEngine::playChase(const DmxChase& chase) {
  std::vector<ResolvedChaseStep> steps;
  std::int64_t dangling = 0;
  // Steps are resolved once, into copies. A step whose scene is not in the library is left out and
  // counted for the log, and a step without its own time takes the chase's.
  for (const auto& step : chase.steps) {
    auto scene = scenesById_.find(step.sceneId);
    if (scene == scenesById_.end()) {
      ++dangling;
      continue;
    }
    steps.push_back({scene->second, step.stepMs.value_or(chase.stepTimeMs), step.fadeMs});
  }
  if (steps.empty()) {
    diagnostics::logBasic("dmx", "play chase skipped: no resolvable steps",
                          {{"chase_id", chase.id},
                           {"total_steps", static_cast<std::int64_t>(chase.steps.size())},
                           {"dangling", dangling}});
    // Returns before chaseRun_ is touched, so a chase already running goes on and the light stays
    // as it is.
    return;
  }
  diagnostics::logBasic("dmx", "play chase",
                        {{"chase_id", chase.id},
                         {"steps", static_cast<std::int64_t>(steps.size())},
                         {"dangling", dangling},
                         {"loop", chase.loop}});
  const std::int64_t now = nowMs();
  ChaseRun run{chase, std::move(steps), 0, 0};
  // The first step is applied below, so the due time is that of the second one.
  run.nextStepDueMs = now + run.steps.front().stepMs;
  chaseRun_ = std::move(run);
  const auto first = chaseRun_->steps.front();
  applyScene(first.scene, first.fadeMs);
}

// Gives the step to apply now, or none. The caller must have checked chaseRun_.
std::optional<ResolvedChaseStep> DmxEngine::advanceChase(std::int64_t now) {
  auto& run = *chaseRun_;
  if (now < run.nextStepDueMs) return std::nullopt;
  if (run.index >= run.steps.size()) return std::nullopt;  // a finished run that does not loop
  std::size_t index = run.index + 1;
  if (index >= run.steps.size()) {
    if (!run.chase.loop) {
      // An index equal to the number of steps marks the run as finished: with 3 steps it goes from
      // 2 to 3. The last step's scene stays lit.
      run.index = run.steps.size();
      return std::nullopt;
    }
    index = 0;
  }
  run.index = index;
  // Counted from now and not from the old due time, so after a delay each step still gets its full
  // time and no steps are rushed through.
  run.nextStepDueMs = now + run.steps[index].stepMs;
  return run.steps[index];
}

// The frame is taken by value because the task may run after the caller's copy is gone.
core::Task<void> DmxEngine::sendFrame(DmxFrame frame, int u) {
  try {
    co_await sender_->send(frame, u - 1);
  } catch (...) {
    // The sender has counted and logged it.
  }
}

template <class Send>
void DmxEngine::sendDue(std::int64_t now, Send&& send) {
  // Must run with outputMutex_ held. A frame is due when the levels changed or the keepalive time
  // has passed. Fades advance and send times are noted even with the output off; just the call of
  // send is left out.
  for (int u = 1; u <= kUniverseCount; ++u) {
    const bool changed = at(u).advance(now);
    const auto last = lastSendMs_.find(u);
    const bool keepalive = last == lastSendMs_.end() || now - last->second >= kKeepaliveMs;
    if (!changed && !keepalive) continue;
    lastSendMs_[u] = now;
    if (outputEnabled_) send(u, at(u).current);
  }
}

void DmxEngine::tick() {
  if (disposed_) return;
  const std::int64_t now = nowMs();
  if (chaseRun_) {
    // Done before the lock is taken below, since applyScene() locks outputMutex_ itself. Chase
    // steps stay on the main loop even when the output thread does the sending.
    if (auto step = advanceChase(now)) applyScene(step->scene, step->fadeMs);
  }
  if (outputThread_) return;  // the output thread sends
  // Sent after the lock is released: the sender's health report may reach code that reads the
  // universes.
  std::array<std::optional<DmxFrame>, kUniverseCount> due;
  {
    std::lock_guard lock(outputMutex_);
    sendDue(now, [&](int u, const DmxFrame& frame) { due[static_cast<std::size_t>(u - 1)] = frame; });
  }
  for (int u = 1; u <= kUniverseCount; ++u) {
    auto& frame = due[static_cast<std::size_t>(u - 1)];
    if (!frame) continue;
    bool sent = true;
    try {
      sent = sender_->trySendNow(*frame, u - 1);
    } catch (...) {
      // The sender has counted and logged it.
    }
    // False means the frame could not go out directly, so a task sends it. After an exception sent
    // is still true, and the frame is not tried again.
    if (!sent) lifetime_.spawn(sendFrame(*frame, u), "dmx frame", "dmx");
  }
}

// Runs on the output thread and leaves the chase and the tasks to the main loop.
void DmxEngine::threadTick() {
  const std::int64_t now = nowMs();
  std::array<std::optional<DmxFrame>, kUniverseCount> later;
  bool any = false;
  {
    // Sent under the lock, so that a frame taken before a blackout never goes out after it.
    std::lock_guard lock(outputMutex_);
    sendDue(now, [&](int u, const DmxFrame& frame) {
      bool sent = true;
      try {
        sent = sender_->sendFromOutputThread(frame, u - 1);
      } catch (...) {
        // Counted on the main loop.
      }
      if (!sent) {
        // Copied, because the frame passed in belongs to the universe state and may change once
        // the lock is released.
        later[static_cast<std::size_t>(u - 1)] = frame;
        any = true;
      }
    });
  }
  if (!any) return;
  // Nothing bound or resolved yet: the main loop's send does it.
  core::detail::postToMainLoop([alive = std::weak_ptr<bool>(alive_), this, later] {
    // The engine may have been destroyed or disposed between posting and running, so this is
    // checked before a member is used.
    if (alive.expired() || disposed_) return;
    for (int u = 1; u <= kUniverseCount; ++u)
      if (auto& frame = later[static_cast<std::size_t>(u - 1)]) lifetime_.spawn(sendFrame(*frame, u), "dmx frame", "dmx");
  });
}

core::Task<void> DmxEngine::blackout() {
  diagnostics::logBasic("dmx", "blackout snap");
  // Comes first, so that no chase step can raise the levels again while the sends are awaited.
  stopChase();
  {
    std::lock_guard lock(outputMutex_);
    for (auto& state : universes_) {
      // The target and the fade's start are cleared along with the current levels; otherwise a
      // fade in progress would bring the light back. dirty is cleared because the dark frame is
      // sent directly below.
      state.current.fill(0);
      state.target.fill(0);
      state.fadeFrom.fill(0);
      state.fading = false;
      state.dirty = false;
    }
  }
  auto sender = sender_;  // kept while the sends run
  for (int u = 1; u <= kUniverseCount; ++u) {
    try {
      // Goes straight to the sender, so the blackout is sent even while the output is off. A
      // failure is logged and the next universe still gets its frame.
      co_await sender->send(DmxFrame{}, u - 1);
    } catch (...) {
      diagnostics::logBasic("dmx", "blackout send failed",
                            {{"universe", u}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
    markSent(u);
  }
}

// ---- Dispatch ----

void dispatchCue(const ChaseResolver& resolveChase, DmxEngine* engine, const std::optional<std::string>& cueText,
                 const SceneResolver& resolveScene) {
  // An empty or malformed cue changes nothing: the current scene or chase simply goes on.
  const auto cue = parseDmxCueRef(cueText);
  if (!cue) {
    diagnostics::logAdvanced("dmx", "dispatch hold (no cue)");
    return;
  }
  if (!engine) {
    diagnostics::logAdvanced("dmx", "dispatch dropped: engine off",
                             {{"kind", cue->kind == DmxCueKind::scene ? "scene" : "chase"}});
    return;
  }
  if (cue->kind == DmxCueKind::chase) {
    // A missing resolver is treated like an unknown id. The engine is not called, so the light
    // holds.
    auto chase = resolveChase ? resolveChase(cue->id) : std::nullopt;
    if (!chase) {
      diagnostics::logBasic("dmx", "dispatch hold: dangling chase", {{"cue_id", cue->id}});
      return;
    }
    diagnostics::logBasic("dmx", "dispatch chase", {{"cue_id", cue->id}});
    engine->playChase(*chase);
    return;
  }
  auto scene = resolveScene ? resolveScene(cue->id) : std::nullopt;
  if (!scene) {
    diagnostics::logBasic("dmx", "dispatch hold: dangling scene", {{"cue_id", cue->id}});
    return;
  }
  diagnostics::logBasic("dmx", "dispatch scene", {{"cue_id", cue->id}});
  engine->showScene(*scene);
}

}  // namespace qzv::lighting
