// Rendering, fades, chases, the refresh tick and cue dispatch.
#include "lighting/dmx_engine.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::lighting {

namespace {
constexpr std::int64_t kFrameSlots = static_cast<std::int64_t>(artnet::kDmxFrameSize);
}

// ---- Universe ----

void UniverseState::startFade(std::int64_t fadeMs, std::int64_t nowMs) {
  if (current == target) {
    fading = false;
    return;
  }
  if (fadeMs > 0) {
    fadeFrom = current;
    fadeDurationMs = fadeMs;
    fadeStartMs = nowMs;
    fading = true;
    return;
  }
  current = target;
  fading = false;
  dirty = true;
}

bool UniverseState::advance(std::int64_t nowMs) {
  if (dirty) {
    dirty = false;
    if (!fading) return true;
  }
  if (!fading) return false;
  const std::int64_t elapsed = nowMs - fadeStartMs;
  if (elapsed < fadeDurationMs) {
    const double t = std::clamp(static_cast<double>(elapsed) / static_cast<double>(fadeDurationMs), 0.0, 1.0);
    for (std::size_t i = 0; i < current.size(); ++i) {
      const double level = fadeFrom[i] + (static_cast<double>(target[i]) - fadeFrom[i]) * t;
      current[i] = static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L));
    }
    return true;
  }
  current = target;
  fading = false;
  return true;
}

// ---- Cue references ----

std::string DmxCueRef::storageText() const { return (kind == DmxCueKind::scene ? "scene:" : "chase:") + id; }

std::optional<DmxCueRef> parseDmxCueRef(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const auto colon = text->find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text->size()) return std::nullopt;
  const std::string kind = text->substr(0, colon);
  if (kind == "scene") return DmxCueRef{DmxCueKind::scene, text->substr(colon + 1)};
  if (kind == "chase") return DmxCueRef{DmxCueKind::chase, text->substr(colon + 1)};
  return std::nullopt;
}

// ---- Engine ----

DmxEngine::DmxEngine(std::shared_ptr<artnet::DmxFrameSink> sender, core::Clock& clock)
    : sender_(std::move(sender)), clock_(clock) {}

DmxEngine::~DmxEngine() = default;

std::int64_t DmxEngine::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
}

void DmxEngine::start() {
  if (disposed_) throw core::StateError("DmxEngine is disposed; create a new instance");
  if (refreshTimer_.active()) return;
  nextTickAt_ = clock_.now() + std::chrono::milliseconds(kTickMs);
  armTick();
  diagnostics::logBasic("dmx", "engine started");
}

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
    armTick();
    tick();  // may stop the engine
  }, clock_);
}

void DmxEngine::stop() {
  if (!refreshTimer_.active()) return;
  refreshTimer_.cancel();
  diagnostics::logBasic("dmx", "engine stopped");
}

core::Task<void> DmxEngine::dispose() {
  if (disposed_) co_return;
  disposed_ = true;
  stop();
  co_await sender_->dispose();
}

void DmxEngine::setLibrary(std::vector<DmxFixture> fixtures, const std::vector<DmxScene>& scenes) {
  fixtures_ = std::move(fixtures);
  scenesById_.clear();
  for (const auto& scene : scenes) scenesById_.insert_or_assign(scene.id, scene);
  diagnostics::logAdvanced("dmx", "library updated",
                           {{"fixtures", static_cast<std::int64_t>(fixtures_.size())},
                            {"scenes", static_cast<std::int64_t>(scenes.size())}});
}

void DmxEngine::render(const DmxScene& scene, int u, DmxFrame& target) const {
  for (const auto& fixture : fixtures_) {
    if (fixture.universe != u) continue;
    const auto levels = scene.values.find(fixture.id);
    for (std::int64_t j = 0; j < fixture.channelCount; ++j) {
      const std::int64_t address = fixture.baseAddress + j;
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
  const std::int64_t fade = fadeMs ? *fadeMs : scene.fadeInMs ? *scene.fadeInMs : defaultFadeMs_;
  const std::int64_t now = nowMs();
  for (int u = 1; u <= kUniverseCount; ++u) {
    auto& state = universe(u);
    render(scene, u, state.target);
    state.startFade(fade, now);
  }
  diagnostics::logBasic("dmx", "apply scene", {{"scene_id", scene.id}, {"fade_ms", fade}, {"universes", kUniverseCount}});
}

void DmxEngine::showScene(const DmxScene& scene) {
  stopChase();
  applyScene(scene);
}

void DmxEngine::playChase(const DmxChase& chase) {
  std::vector<ResolvedChaseStep> steps;
  std::int64_t dangling = 0;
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
    return;
  }
  diagnostics::logBasic("dmx", "play chase",
                        {{"chase_id", chase.id},
                         {"steps", static_cast<std::int64_t>(steps.size())},
                         {"dangling", dangling},
                         {"loop", chase.loop}});
  const std::int64_t now = nowMs();
  ChaseRun run{chase, std::move(steps), 0, 0};
  run.nextStepDueMs = now + run.steps.front().stepMs;
  chaseRun_ = std::move(run);
  const auto first = chaseRun_->steps.front();
  applyScene(first.scene, first.fadeMs);
}

std::optional<ResolvedChaseStep> DmxEngine::advanceChase(std::int64_t now) {
  auto& run = *chaseRun_;
  if (now < run.nextStepDueMs) return std::nullopt;
  if (run.index >= run.steps.size()) return std::nullopt;  // a finished run that does not loop
  std::size_t index = run.index + 1;
  if (index >= run.steps.size()) {
    if (!run.chase.loop) {
      run.index = run.steps.size();
      return std::nullopt;
    }
    index = 0;
  }
  run.index = index;
  run.nextStepDueMs = now + run.steps[index].stepMs;
  return run.steps[index];
}

core::Task<void> DmxEngine::sendFrame(DmxFrame frame, int u) {
  try {
    co_await sender_->send(frame, u - 1);
  } catch (...) {
    // The sender has counted and logged it.
  }
}

void DmxEngine::tick() {
  if (disposed_) return;
  const std::int64_t now = nowMs();
  if (chaseRun_) {
    if (auto step = advanceChase(now)) applyScene(step->scene, step->fadeMs);
  }
  for (int u = 1; u <= kUniverseCount; ++u) {
    const bool changed = universe(u).advance(now);
    const auto last = lastSendMs_.find(u);
    const bool keepalive = last == lastSendMs_.end() || now - last->second >= kKeepaliveMs;
    if (!changed && !keepalive) continue;
    lastSendMs_[u] = now;
    if (!outputEnabled_) continue;
    bool sent = true;
    try {
      sent = sender_->trySendNow(universe(u).current, u - 1);
    } catch (...) {
      // The sender has counted and logged it.
    }
    if (!sent) lifetime_.spawn(sendFrame(universe(u).current, u), "dmx frame", "dmx");
  }
}

core::Task<void> DmxEngine::blackout() {
  diagnostics::logBasic("dmx", "blackout snap");
  stopChase();
  for (auto& state : universes_) {
    state.current.fill(0);
    state.target.fill(0);
    state.fadeFrom.fill(0);
    state.fading = false;
    state.dirty = false;
  }
  auto sender = sender_;  // kept while the sends run
  for (int u = 1; u <= kUniverseCount; ++u) {
    try {
      co_await sender->send(DmxFrame{}, u - 1);
    } catch (...) {
      diagnostics::logBasic("dmx", "blackout send failed",
                            {{"universe", u}, {"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
    lastSendMs_[u] = nowMs();
  }
}

// ---- Dispatch ----

void dispatchCue(const ChaseResolver& resolveChase, DmxEngine* engine, const std::optional<std::string>& cueText,
                 const SceneResolver& resolveScene) {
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
