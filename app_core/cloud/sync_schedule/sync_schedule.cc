// The sync's schedule as the program runs it.
#include "cloud/sync_schedule/sync_schedule.h"

#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/keys/data_key.h"
#include "cloud/keys/rekey_sweep.h"
#include "cloud/keys/session_keys.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/push/drafts_before_push.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/sync_schedule/program_cycle_steps.h"
#include "cloud/sync_schedule/sync_direction.h"
#include "cloud/sync_schedule/sync_hooks.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "cloud/sync_schedule/sync_watchdog.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "database/library_database.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

constexpr const char* kNeverAskPreference = "sync_manual_permission_never_ask_v1";

}  // namespace

std::shared_ptr<SyncSchedule> SyncSchedule::create(core::Container& container) {
  return std::make_shared<SyncSchedule>(container, container.get<core::Seams>().get<SyncScheduleHost>());
}

SyncSchedule::SyncSchedule(core::Container& container, SyncScheduleHost& host) : container_(container), host_(host) {}

SyncSchedule::~SyncSchedule() {
  if (engine_) engine_->setCycles(nullptr);
}

void SyncSchedule::start(std::shared_ptr<core::PreferenceStore> preferences) {
  auto& c = container_;
  // Held, so that the engine outlives the cycles it was given.
  engine_ = c.getShared<SyncEngine>();
  steps_ = std::make_unique<ProgramCycleSteps>(c, host_.directionControl(), *engine_);
  keys_ = std::make_unique<e2ee::CycleKeys>(c);
  auto& gate = c.get<ManualSyncGate>();
  SyncCycleRunner::Parts parts;
  parts.state = &host_.syncState();
  parts.engine = engine_.get();
  parts.database = &c.get<database::LibraryDatabase>();
  parts.steps = steps_.get();
  parts.keys = keys_.get();
  parts.gate = &gate;
  parts.clocks.suspendedSince = [this](core::Clock::WallTime start) { return host_.suspendedSince(start); };
  parts.clocks.flushLogs = [] { diagnostics::flushSuppressedRepeats(); };
  parts.push = [this](std::vector<std::string>& errors, std::set<std::string> skip, std::set<std::string>& changed) {
    return push(errors, std::move(skip), changed);
  };
  parts.neverAskPreference = [preferences] {
    return preferences && preferences->getBool(kNeverAskPreference).value_or(false);
  };
  parts.writeNeverAskPreference = [this](bool value) { return host_.directionControl().setManualSyncNeverAsk(value); };
  parts.signedInUser = [this] { return signedInUser(); };
  parts.fireTrigger = [this](SyncTrigger t) { scheduler_->fire(std::move(t)); };
  runner_ = std::make_shared<SyncCycleRunner>(std::move(parts));
  engine_->setCycles(runner_);
  gate.setParts({[this] { return runner_->ensureLoaded(); },
                 [this]() -> const settings::SyncState& { return runner_->state(); },
                 [this] { return anyoneSignedIn(); },
                 [this](const std::string& bandId) { return bandPassesManualGate(bandId, host_.manualGateBands()); }});
  SyncScheduler::Parts schedulerParts;
  schedulerParts.runner = runner_.get();
  schedulerParts.steps = steps_.get();
  schedulerParts.gate = &gate;
  schedulerParts.syncBlocked = [this] { return host_.syncBlocked(); };
  schedulerParts.refreshConnections = [this](const SyncTrigger&) {
    // Below the sync gate's minimum version nothing is refreshed.
    if (host_.syncBlocked()) return;
    lifetime_.spawn([](SyncEngine& engine) -> core::Task<void> { co_await engine.pullConnectionsOnly(); }(*engine_),
                    "connections refresh", "sync");
  };
  scheduler_ = std::make_unique<SyncScheduler>(std::move(schedulerParts));
  auto& links = c.get<SyncScheduleLinks>();
  links.scheduler = scheduler_.get();
  links.runner = runner_.get();
  connectDirectionControl();
  connectDataKey();
  connectHooks();
  // The permission prompt of manual mode.
  host_.startManualSyncPrompt();
  // Wi-Fi sync follows the completed cycles.
  c.get<core::Seams>().get<LanSyncSchedule>().start(runner_->completedCycles());
  lifetime_.spawn(runner_->ensureLoaded(), "sync state load", "sync");
}

// The direction control's links that the scheduler and the engine provide.
void SyncSchedule::connectDirectionControl() {
  auto& links = host_.directionControl().links();
  links.requestManualSync = [this] { scheduler_->fire(SyncTrigger::manual()); };
  links.sendPendingChanges = [this]() -> core::Task<void> {
    if (const auto blocked = host_.syncBlocked()) {
      diagnostics::logBasic("sync_engine", "pending changes not sent: version gate",
                            {{"current_version", blocked->first}, {"min_supported_version", blocked->second}});
      co_return;
    }
    co_await engine_->syncNow(SyncRunReason::userInitiated);
  };
  links.setSyncInterval = [this](settings::SyncInterval i) { return runner_->setSyncInterval(i); };
  links.ensureLoaded = [this] { return runner_->ensureLoaded(); };
  links.dataKey = [&c = container_] { return c.get<e2ee::DataKeyProvider>().state(); };
}

// The data key: the sheet transfers read the provider's; a key that arrives asks for the unlock's
// sync; the status button's unlock opens the unlock prompt.
void SyncSchedule::connectDataKey() {
  auto& c = container_;
  c.get<SheetAttachment>().setKeySource([&c] { return c.get<e2ee::DataKeyProvider>().state(); });
  // The password change's sync before its re-key: a cycle of the user's own, awaited.
  c.get<e2ee::RekeySyncNow>().syncNow = [this]() -> core::Task<void> { co_await scheduler_->trigger(SyncTrigger::manual()); };
  c.get<e2ee::EncryptionUnlockSync>().request = [this](bool always) {
    const auto& s = runner_->state();
    if (always || s.encryptionLocked || s.syncing) scheduler_->fire(SyncTrigger::encryptionUnlock());
  };
  auto& links = c.get<SyncScheduleLinks>();
  // The status button's tap: the unlock over the root screen (it checks again that the key is
  // needed and no cycle runs); any tap ends the episode in which the prompt was already offered.
  links.openUnlockPrompt = [this] { host_.openUnlockPrompt(); };
  links.clearUnlockPromptMark = [this] { host_.clearUnlockPromptMark(); };
}

// The hooks that fire triggers: the network back, local writes, a sign-in.
void SyncSchedule::connectHooks() {
  auto& c = container_;
  auto fire = [this](SyncTrigger t) { scheduler_->fire(std::move(t)); };
  auto signedIn = [this] { return anyoneSignedIn(); };
  connectivity_ = std::make_unique<ConnectivityTriggerHook>(c.get<NetworkConnectivity>(), signedIn, fire);
  auto& database = c.get<database::LibraryDatabase>();
  localWrites_ = std::make_unique<LocalWriteDebounce>(
      database,
      [&database] {
        return database.state() == database::LibraryDatabase::State::closing ||
               database.state() == database::LibraryDatabase::State::closed;
      },
      fire);
  auth_ = std::make_unique<AuthSyncHook>(AuthSyncHook::Parts{
      // A sign-in that waited for the account service syncs once its key is loaded.
      [&c] { return c.get<e2ee::DataKeyProvider>().state() != nullptr; },
      [this] { return signedInUser(); },
      [this] { return runner_->ensureLoaded(); },
      fire,
      [this, &c] {
        lifetime_.spawn([](core::Container& c) -> core::Task<void> { co_await c.get<SheetAttachment>().uploadAll(); }(c),
                        "sheet uploads after sign-in", "sync");
      }});
  watches_.push_back(c.get<CurrentUserProvider>().watch([this](const std::optional<AuthUser>& u) {
    const auto id = u ? std::optional(u->id) : std::nullopt;
    runner_->signedInUserChanged(id);
    auth_->onUser(id);
  }));
  watches_.push_back(
      c.get<AuthService>().watch([this](const AuthOperationState& s) { auth_->onServiceState(s.busy(), s.failed()); }));
  const auto& user = c.get<CurrentUserProvider>().state();
  runner_->signedInUserChanged(user ? std::optional(user->id) : std::nullopt);
  auth_->onUser(user ? std::optional(user->id) : std::nullopt);
}

bool SyncSchedule::anyoneSignedIn() const { return container_.get<CurrentUserProvider>().state().has_value(); }

// The signed-in user (the current user provider's; none without one or with an empty id).
std::optional<std::string> SyncSchedule::signedInUser() const {
  const auto& user = container_.get<CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

core::Task<void> SyncSchedule::push(std::vector<std::string>& errors, std::set<std::string> skip,
                                    std::set<std::string>& changed) {
  auto& seams = container_.get<core::Seams>();
  co_await engine_->flushDraftsBeforePush(seams.get<DraftsBeforePush>(), seams.get<BandPullBeforeDrafts>());
  co_await engine_->pushOutbox(errors, std::move(skip), changed);
}

void SyncSchedule::pauseTriggers(std::string reason) {
  if (scheduler_) scheduler_->pause(std::move(reason));
}

void SyncSchedule::resumeTriggers() {
  if (scheduler_) scheduler_->resume();
}

}  // namespace qzv::cloud
