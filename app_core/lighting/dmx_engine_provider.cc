// The engine provider, the output switch, cue dispatch from set lists and the lighting's
// start-up and quit steps.
#include "lighting/dmx_engine_provider.h"

#include "controls/control_actions.h"
#include "core/app_state.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "lighting/dmx_library.h"
#include "lighting/lifecycle_steps.h"
#include "settings/persisted_flag.h"
#include "settings/stored_settings.h"
#include "setlists/setlist_run.h"

namespace qzv::lighting {

namespace {

// A list that tests false (no contents held) becomes an empty vector, so `pushLibrary` can hand
// both lists to the engine without dereferencing nothing.
template <class T>
std::vector<T> contentsOf(const DmxList<T>& list) {
  return list ? *list : std::vector<T>{};
}

}  // namespace

// ---- Provider ----

std::shared_ptr<DmxEngineProvider> DmxEngineProvider::create(core::Container& c) {
  return std::make_shared<DmxEngineProvider>(
      c.get<settings::PersistedFlags>().flag(settings::flagkeys::kDmxEnabled), c.get<settings::ArtNetOutputSettingsHolder>(),
      c.get<DmxLibrary>(), c.get<DmxOutputStalled>(),
      [] { return std::make_shared<artnet::SystemConnectivityProbe>(); }, c.get<core::Clock>());
}

DmxEngineProvider::DmxEngineProvider(settings::PersistedFlag& toggle, settings::ArtNetOutputSettingsHolder& settings,
                                     DmxLibrary& library, core::Notifier<bool>& stalled, ProbeFactory makeProbe,
                                     core::Clock& clock)
    : toggle_(toggle),
      settings_(settings),
      library_(library),
      stalled_(stalled),
      makeProbe_(std::move(makeProbe)),
      clock_(clock) {
  // `follow` is also called directly, so a toggle that is already on when the provider is created
  // gets its engine without waiting for a change.
  toggleConnection_ = toggle_.watch([this](bool) { follow(); });
  follow();
}

DmxEngineProvider::~DmxEngineProvider() {
  toggleConnection_.disconnect();
  // The health callback holds a plain pointer to the stalled notifier and may live on inside a
  // sender that the engine still shares; clearing the flag mutes it.
  if (healthActive_) *healthActive_ = false;
}

// Lets one `reconcile` run at a time. A call during a run only sets `again_`, and the running loop
// then takes another pass.
void DmxEngineProvider::follow() {
  if (busy_) {
    again_ = true;
    return;
  }
  busy_ = true;
  // A fresh completer for each run, put in place before the spawn so that `settled` and the end of
  // `reconcile` use the same one.
  idle_ = core::Completer<void>();
  lifetime_.spawn(reconcile(), "lighting engine", "dmx");
}

// Compares the wanted state with the engine until no change came in during a pass. Example: the
// toggle goes off, then on again while the teardown waits. That pass still has `wanted` false and
// builds nothing; `again_` brings a second pass, which finds no engine and builds one.
core::Task<void> DmxEngineProvider::reconcile() {
  do {
    // Cleared before the toggle is read: a change during the teardown below sets it again and is
    // not lost.
    again_ = false;
    const bool wanted = toggle_.value() && !shutDown_;
    if (engine_.state() && !wanted) co_await teardown();
    if (!engine_.state() && wanted) build();
  } while (again_);
  // Cleared before the waiters are released, so that a `follow` from one of them starts a new run
  // instead of marking a loop that has already ended.
  busy_ = false;
  if (!idle_.isCompleted()) idle_.complete();
}

core::Task<void> DmxEngineProvider::settled() {
  if (!busy_) co_return;
  auto done = idle_.future();
  co_await std::move(done);
}

core::Task<void> DmxEngineProvider::shutDown() {
  // Nothing sets this back, so a later switch of the toggle to on builds no engine.
  shutDown_ = true;
  follow();
  co_await settled();
}

void DmxEngineProvider::build() {
  const auto s = settings_.state();
  diagnostics::logBasic("dmx", "engine provider building",
                        {{"destination", s.destinationIp},
                         {"port", s.port},
                         {"default_fade_ms", s.defaultFadeMs},
                         {"output_enabled", s.outputEnabled}});
  probe_ = makeProbe_();
  // Each engine gets its own flag: muting an old sender's reports leaves those of the next one
  // working.
  healthActive_ = std::make_shared<bool>(true);
  auto health = [active = healthActive_, stalled = &stalled_](int count) {
    if (*active) stalled->set(count > 0);
  };
  // An address that does not parse reaches the new sender as no destination; in `onSettings` such
  // an address leaves the existing target in place.
  sender_ = std::make_shared<artnet::ArtNetSender>(artnet::parseArtNetDestination(s.destinationIp), health, probe_,
                                                   s.port, clock_);
  auto engine = std::make_shared<DmxEngine>(sender_, clock_);
  engine->setDefaultFade(s.defaultFadeMs);
  engine->setOutputEnabled(s.outputEnabled);
  // The baseline that `onSettings` compares the next change with.
  applied_ = s;
  engineConnections_.push_back(settings_.watch([this](const settings::ArtNetOutputSettings& next) { onSettings(next); }));
  engineConnections_.push_back(library_.fixtures().watch([this](const auto&) { pushLibrary(); }));
  engineConnections_.push_back(library_.scenes().watch([this](const auto&) { pushLibrary(); }));
  engineConnections_.push_back(probe_->onChange([sender = sender_.get()] { sender->forgetTarget(); }));
  // Must come before `pushLibrary`, which finds the engine through `current()`; the start comes
  // last, so the first tick already has the settings and the library.
  engine_.set(engine);
  pushLibrary();
  engine->start();
}

void DmxEngineProvider::onSettings(const settings::ArtNetOutputSettings& next) {
  auto* engine = current();
  if (!engine || !sender_) return;
  // A copy, because the next line overwrites `applied_`. With only the fade changed from 500 to
  // 800, the engine gets 800 and the return below leaves the sender's target alone.
  const auto previous = applied_;
  applied_ = next;
  if (next.defaultFadeMs != previous.defaultFadeMs) engine->setDefaultFade(next.defaultFadeMs);
  if (next.outputEnabled != previous.outputEnabled) engine->setOutputEnabled(next.outputEnabled);
  if (next.destinationIp == previous.destinationIp && next.port == previous.port) return;
  if (auto address = artnet::parseArtNetDestination(next.destinationIp)) {
    sender_->updateTarget(*address, next.port);
  } else {
    diagnostics::logBasic("dmx", "invalid destination ip ignored", {{"ip", next.destinationIp}, {"kind", "format"}});
  }
}

void DmxEngineProvider::pushLibrary() {
  if (auto* engine = current())
    engine->setLibrary(contentsOf(library_.fixtures().state()), contentsOf(library_.scenes().state()));
}

core::Task<void> DmxEngineProvider::teardown() {
  // This reference keeps the engine alive for the blackout and the dispose after `engine_` is set
  // to null.
  auto engine = engine_.state();
  engineConnections_.disconnectAll();
  engineConnections_.clear();
  diagnostics::logBasic("dmx", "engine provider tearing down");
  // Muted before the stalled flag is cleared, otherwise a failed send during the blackout could
  // raise it again with no engine left to clear it.
  if (healthActive_) *healthActive_ = false;
  try {
    stalled_.set(false);
  } catch (...) {
    diagnostics::logBasic("dmx", "stall clear on teardown failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  // From here `current()` gives null, so cues arriving while the blackout is awaited do not reach
  // the outgoing engine.
  engine_.set(nullptr);
  try {
    // A failure is caught and logged so that the dispose below still runs.
    co_await engine->blackout();
  } catch (...) {
    diagnostics::logAdvanced("dmx", "teardown blackout failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  co_await engine->dispose();
  sender_.reset();
  probe_.reset();
}

// ---- Output switch and cues ----

core::Task<void> setDmxOutput(std::optional<bool> on) {
  auto& c = core::Container::global();
  if (!c.get<settings::PersistedFlags>().flag(settings::flagkeys::kDmxEnabled).value()) co_return;
  auto& holder = c.get<settings::ArtNetOutputSettingsHolder>();
  auto next = holder.state();
  next.outputEnabled = on.value_or(!next.outputEnabled);
  // The engine is not touched here: it gets the switch through its settings watch, in
  // `onSettings`.
  co_await holder.update(next);
}

namespace {

// The active entry's cue text of the selected set list; none when there is no such entry (yet).
std::optional<std::optional<std::string>> activeEntryCue(core::Container& c) {
  const auto setlistId = c.get<core::SelectedSetlistId>().state();
  const auto entryId = c.get<core::ActiveSetlistEntryId>().state();
  // The outer optional tells whether an entry was found, the inner one whether it has a cue.
  // Callers skip the dispatch only when the outer one is empty.
  if (!setlistId || !entryId) return std::nullopt;
  auto entries = c.get<setlists::SetlistEntries>().of(*setlistId);
  const auto snapshot = entries->current();
  if (!snapshot) return std::nullopt;
  for (const auto& e : *snapshot)
    if (e.entry.id == *entryId) return e.entry.dmxCueRef;
  return std::nullopt;
}

void dispatchWith(DmxEngine* engine, const std::optional<std::string>& cue) {
  dispatchCue([](const std::string& id) { return dmxChaseById(id); }, engine, cue,
              [](const std::string& id) { return dmxSceneById(id); });
}

// Plays each entry's cue when it becomes the active one (also without an engine, which is logged).
class SetlistCueFollower {
 public:
  static std::shared_ptr<SetlistCueFollower> create(core::Container& c) {
    return std::make_shared<SetlistCueFollower>(c);
  }
  explicit SetlistCueFollower(core::Container& c) : provider_(c.get<DmxEngineProvider>()) {
    auto& active = c.get<core::ActiveSetlistEntryId>();
    // The entry already active at creation counts as seen, so its cue is not played.
    last_ = active.state();
    connection_ = active.watch([this, &c](const std::optional<std::string>& next) {
      // Going from A to none and back to A plays A's cue again, since `last_` became none in
      // between; a repeated report of A does not.
      const bool fresh = next && !next->empty() && next != last_;
      last_ = next;
      if (!fresh) return;
      if (auto cue = activeEntryCue(c)) dispatchWith(provider_.current(), *cue);
    });
  }
  ~SetlistCueFollower() { connection_.disconnect(); }

 private:
  DmxEngineProvider& provider_;
  std::optional<std::string> last_;
  sigc::connection connection_;
};

}  // namespace

void applyCurrentEntryCue() {
  auto& c = core::Container::global();
  auto* engine = c.get<DmxEngineProvider>().current();
  // Returns before the dispatch, so unlike the follower this leaves no log line when there is no
  // engine.
  if (!engine) return;
  if (auto cue = activeEntryCue(c)) dispatchWith(engine, *cue);
}

void DmxControlActions::blackout() {
  if (auto engine = container_.get<DmxEngineProvider>().engine().state())
    core::spawn(engine->blackout(), "lighting blackout", "dmx");
}

void DmxControlActions::applyCurrentEntryCue() { lighting::applyCurrentEntryCue(); }

void DmxControlActions::setOutput(std::optional<bool> on) {
  core::spawn(setDmxOutput(on), "lighting output switch", "dmx");
}

void registerLifecycleSteps(core::StartupSteps& startup, core::ShutdownSteps& shutdown) {
  startup.add({"start the lighting", core::startup_order::lighting, [](core::StartupContext&) -> core::Task<void> {
                 auto& c = core::Container::global();
                 // Fetched for the effect alone: creating the provider starts it following the
                 // toggle, and creating the follower connects it to the active entry.
                 c.get<DmxEngineProvider>();
                 c.get<SetlistCueFollower>();
                 co_return;
               }});
  shutdown.add({"lighting", core::quit_order::lighting,
                []() -> core::Task<void> {
                  auto& c = core::Container::global();
                  // Without this check, `get` could create a provider at quit, and with it an
                  // engine, just to tear it down.
                  if (!c.has<DmxEngineProvider>()) co_return;
                  co_await c.get<DmxEngineProvider>().shutDown();
                },
                std::chrono::milliseconds(1000)});
}

}  // namespace qzv::lighting
