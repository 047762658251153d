// The sync's schedule as the program runs it.
#include "sync_composition.h"

#include <nlohmann/json.hpp>

#include "cloud/account/auth_service.h"
#include "cloud/push/drafts_before_push.h"
#include "cloud/pull/pull_cursors.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "cloud/sync_schedule/sync_hooks.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "cloud/backend/backend_client.h"
#include "cloud/push/dead_letters.h"
#include "cloud/e2ee/data_key.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/e2ee/rekey_bookkeeping.h"
#include "cloud/e2ee/session_keys.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/engine/sync_tables.h"
#include "cloud/engine/device_registry.h"
#include "cloud/sync_schedule/engine_cycle_steps.h"
#include "cloud/ui/sync_direction_dialogs.h"
#include "cloud/ui/unlock_dialog.h"
#include "core/lifetime.h"
#include "database/app_meta.h"
#include "cloud/ui/manual_sync_prompt.h"
#include "cloud/ui/sync_status_button.h"
#include "commands/commands.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "core/preference_store.h"
#include "core/seams.h"
#include "database/library_database.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/log.h"
#include "library/edit_guards.h"
#include "shell/monitors.h"
#include "shell/notices.h"
#include "song_view/ui/status_bar.h"
#include "widgets/ui/navigator.h"

namespace qzv::app {

namespace {

constexpr const char* kNeverAskPreference = "sync_manual_permission_never_ask_v1";

// The backend client once the backend is set up (none before).
std::shared_ptr<cloud::BackendClient> readBackendClient(core::Container& c) {
  auto& bootstrap = c.get<cloud::BackendBootstrap>();
  return bootstrap.initialized() ? bootstrap.requireClient() : nullptr;
}

// The cycle's steps as the program carries them out: the engine's pull, catch-up and heals, the
// direction control's plan and device checks (the data key's steps are the session keys'). Bands do
// not sync: their steps answer as a library without bands.
class ProgramSyncCycleSteps final : public cloud::SyncCycleSteps {
 public:
  explicit ProgramSyncCycleSteps(core::Container& c) : c_(c) {}

  void setEngine(cloud::SyncEngine* engine) {
    engine_ = engine;
    engineSteps_.setEngine(engine);
  }

  core::Task<void> ensureBackend() override {
    try {
      co_await c_.get<cloud::BackendBootstrap>().ensure();
    } catch (...) {
      diagnostics::logAdvanced("sync", "backend not set up", {{"kind", diagnostics::logErrorText(std::current_exception())}});
    }
  }
  std::optional<cloud::Session> currentSession() override {
    const auto client = readBackendClient(c_);
    if (!client) return std::nullopt;
    return client->auth().currentSession();
  }
  core::Task<bool> ensureSessionUsable() override {
    co_return cloud::hasUsableSession(currentSession(), c_.get<core::Clock>().wallNow());
  }
  bool libraryRepairRunning() override { return c_.get<core::LibraryRepairFlag>().state(); }
  core::Task<bool> checkRemoteSignOut() override {
    co_return co_await cloud::ui::syncDirectionControl().checkRemoteSignOut();
  }
  core::Task<bool> hasNoNetwork() override { co_return !c_.get<cloud::NetworkConnectivity>().online(); }
  void markOffline(bool offline) override { c_.get<cloud::SyncProviders>().recordCycleEnd(!offline); }
  core::Task<void> noteReceiveOnlyPendingChanges() override {
    co_await cloud::ui::syncDirectionControl().noteReceiveOnlyPendingChanges();
  }
  core::Task<cloud::SyncDirectionPlan> planDirection(std::string userId, cloud::SyncRunReason reason) override {
    const auto plan = co_await cloud::ui::syncDirectionControl().planDirection(
        std::move(userId), reason == cloud::SyncRunReason::scheduledOrAutomatic);
    co_return cloud::SyncDirectionPlan{plan.push, plan.handover};
  }
  core::Task<std::optional<std::int64_t>> fetchLibraryGeneration(std::string userId) override {
    const auto client = readBackendClient(c_);
    if (!client) co_return std::nullopt;
    co_return co_await cloud::LibraryGeneration::fetch(*client, std::move(userId));
  }
  core::Task<bool> receiveOnlyCatchUp(std::int64_t generation, std::string userId) override {
    return engineSteps_.receiveOnlyCatchUp(generation, std::move(userId));
  }
  core::Task<void> sharedPlaintextBackfill() override { return engineSteps_.sharedPlaintextBackfill(); }
  core::Task<void> receiveOnlyHandover(std::string userId) override {
    co_await cloud::ui::syncDirectionControl().handOverReceiveOnly(std::move(userId));
  }
  core::Task<void> bandChoresAfterPush() override { co_return; }
  core::Task<std::vector<std::string>> missingBandKeyCheck(bool) override { co_return std::vector<std::string>{}; }
  core::Task<void> pullAllTables(std::vector<std::string>& errors, std::set<std::string> skip,
                                 std::set<std::string>& changed) override {
    return engineSteps_.pullAllTables(errors, std::move(skip), changed);
  }
  core::Task<void> reconcileSongsAfterRestore(std::set<std::string> changed) override {
    return engineSteps_.reconcileSongsAfterRestore(std::move(changed));
  }
  core::Task<void> resetPullCursors(std::optional<std::string> userId) override {
    if (userId) co_await cloud::resetPullCursors(c_.get<database::LibraryDatabase>(), *userId);
  }
  core::Task<int> scrubUnreadableSongFields(std::shared_ptr<cloud::e2ee::LibraryDataKey>) override {
    return engineSteps_.scrubUnreadableSongFields();
  }
  core::Task<void> healMirroredSongs(bool pushEnabled) override { return engineSteps_.healMirroredSongs(pushEnabled); }
  // The loaded key's statistics of the cycle, then cleared: per table, and the fields whose sealed
  // values did not open (each field once, its repeats counted as suppressed; the eight most).
  cloud::DecryptStats takeDecryptStats() override {
    cloud::DecryptStats out;
    const auto key = cloud::e2ee::readCurrentDataKey();
    if (!key) return out;
    std::int64_t failures = 0;
    for (const auto& [field, count] : key->unchangedCounts()) {
      ++out.unique;
      failures += count;
    }
    out.suppressed = static_cast<int>(failures - out.unique);
    for (const auto& [field, count] : cloud::takeUnchangedFieldStats(*key))
      out.topFields.push_back(field + " (" + std::to_string(count) + ")");
    for (const auto& [table, stats] : cloud::takeDecryptStatsByTable(*key))
      out.tables.push_back({table, static_cast<int>(stats.rows), static_cast<int>(stats.fields), static_cast<int>(stats.failed)});
    return out;
  }
  void announceChangedTables(const std::set<std::string>& tables) override {
    if (!tables.empty()) c_.get<database::LibraryDatabase>().announceTablesChanged(tables);
  }
  void afterFirstCycleForUser(std::string userId, std::int64_t, std::string) override {
    if (engine_) lifetime_.spawn(engine_->tidyServerRowsOnce(userId), "seed fingerings clean-up", "sync");
    cloud::ui::syncDirectionControl().heartbeatAfterCycle(heartbeatUser_);
  }
  void afterUserCycle() override { lifetime_.spawn(offerStrandedCount(), "stranded rows count", "sync"); }
  core::Task<void> pullBandImmediate(std::string bandId, bool, cloud::BandPullReason reason) override {
    diagnostics::logAdvanced("sync", "band pull skipped: bands do not sync",
                             {{"band_id", bandId}, {"reason", std::string(core::enumName(reason))}});
    co_return;
  }
  core::Task<nlohmann::json> fetchUserDevices(std::string userId) override {
    const auto client = readBackendClient(c_);
    if (!client) co_return nlohmann::json::array();
    co_return co_await client->from("user_devices").select("*").eq("user_id", userId).execute();
  }

 private:
  // The rows marked pending that no unsynced outbox entry carries, offered for review when any.
  core::Task<void> offerStrandedCount() {
    const auto count = co_await c_.get<database::LibraryDatabase>().run([](database::Connection& db) {
      std::int64_t n = 0;
      for (const auto table : cloud::syncedTables()) n += static_cast<std::int64_t>(cloud::strandedPendingRowsOn(db, table).size());
      return n;
    });
    c_.get<cloud::SyncProviders>().strandedCountOffered.set(count > 0 ? std::optional(count) : std::nullopt);
  }

  core::Container& c_;
  cloud::SyncEngine* engine_ = nullptr;
  cloud::EngineCycleSteps engineSteps_;
  std::optional<std::string> heartbeatUser_;
  core::Lifetime lifetime_;
};

// Everything of the schedule, alive for the process.
class ProgramSyncSchedule {
 public:
  explicit ProgramSyncSchedule(core::Container& c) : c_(c), steps_(c), keys_(c) {}
  ~ProgramSyncSchedule() {
    if (engine_) engine_->setCycles(nullptr);
  }

  void start(std::shared_ptr<core::PreferenceStore> prefs) {
    auto& c = c_;
    auto& engineState = c.get<library::SyncEngineState>();
    // Held, so that the engine outlives the cycles it was given.
    engine_ = c.getShared<cloud::SyncEngine>();
    steps_.setEngine(engine_.get());
    auto& gate = c.get<cloud::ManualSyncGate>();
    cloud::SyncCycleRunner::Parts parts;
    parts.state = &engineState.state;
    parts.engine = engine_.get();
    parts.database = &c.get<database::LibraryDatabase>();
    parts.steps = &steps_;
    parts.keys = &keys_;
    parts.gate = &gate;
    parts.clocks.suspendedSince = [](core::Clock::WallTime start) {
      auto& monitor = shell::stallMonitor();
      monitor.checkLateTick();
      std::vector<cloud::SuspendGap> gaps;
      for (const auto& g : monitor.gaps()) gaps.push_back({g.at, g.gap});
      return cloud::mergedSuspendedTime(gaps, monitor.backgroundSince(), start, core::clock().wallNow());
    };
    parts.clocks.flushLogs = [] { diagnostics::flushSuppressedRepeats(); };
    parts.push = [this](std::vector<std::string>& errors, std::set<std::string> skip,
                        std::set<std::string>& changed) { return push(errors, std::move(skip), changed); };
    parts.neverAskPreference = [prefs] { return prefs && prefs->getBool(kNeverAskPreference).value_or(false); };
    parts.writeNeverAskPreference = [](bool value) -> core::Task<void> {
      return cloud::ui::syncDirectionControl().setManualSyncNeverAsk(value);
    };
    parts.signedInUser = signedInUser(c);
    parts.fireTrigger = [this](cloud::SyncTrigger t) { scheduler_->fire(std::move(t)); };
    runner_ = std::make_shared<cloud::SyncCycleRunner>(std::move(parts));
    engine_->setCycles(runner_);
    gate.setParts({[this] { return runner_->ensureLoaded(); },
                   [this]() -> const settings::SyncState& { return runner_->state(); },
                   [&c] { return c.get<cloud::CurrentUserProvider>().state().has_value(); },
                   {}});
    cloud::SyncScheduler::Parts schedulerParts;
    schedulerParts.runner = runner_.get();
    schedulerParts.steps = &steps_;
    schedulerParts.gate = &gate;
    schedulerParts.syncBlocked = [&c]() -> std::optional<std::pair<std::string, std::string>> {
      const auto decision = shell::serviceGateFor(c, shell::GatedService::sync);
      if (!decision.blocked) return std::nullopt;
      return std::make_pair(decision.blocked->currentVersion, decision.blocked->minimumVersion);
    };
    schedulerParts.refreshConnections = [this, &c](const cloud::SyncTrigger&) {
      // Below the sync gate's minimum version nothing is refreshed.
      if (shell::serviceGateFor(c, shell::GatedService::sync).blocked) return;
      lifetime_.spawn([](cloud::SyncEngine& engine) -> core::Task<void> { co_await engine.pullConnectionsOnly(); }(*engine_),
                      "connections refresh", "sync");
    };
    scheduler_ = std::make_unique<cloud::SyncScheduler>(std::move(schedulerParts));
    auto& links = c.get<cloud::SyncScheduleLinks>();
    links.scheduler = scheduler_.get();
    links.runner = runner_.get();
    connectDirectionControl();
    connectDataKey();
    // The hooks.
    auto fire = [this](cloud::SyncTrigger t) { scheduler_->fire(std::move(t)); };
    auto signedIn = [&c] { return c.get<cloud::CurrentUserProvider>().state().has_value(); };
    connectivity_ = std::make_unique<cloud::ConnectivityTriggerHook>(c.get<cloud::NetworkConnectivity>(), signedIn, fire);
    auto& database = c.get<database::LibraryDatabase>();
    localWrites_ = std::make_unique<cloud::LocalWriteDebounce>(
        database,
        [&database] {
          return database.state() == database::LibraryDatabase::State::closing ||
                 database.state() == database::LibraryDatabase::State::closed;
        },
        fire);
    auth_ = std::make_unique<cloud::AuthSyncHook>(cloud::AuthSyncHook::Parts{
        {},
        // A sign-in that waited for the account service syncs once its key is loaded.
        [&c] { return c.get<cloud::e2ee::DataKeyProvider>().state() != nullptr; },
        signedInUser(c),
        [this] { return runner_->ensureLoaded(); },
        fire,
        [this, &c] {
          lifetime_.spawn([](core::Container& c) -> core::Task<void> {
            co_await c.get<cloud::SheetAttachment>().uploadAll();
          }(c), "sheet uploads after sign-in", "sync");
        }});
    watches_.push_back(c.get<cloud::CurrentUserProvider>().watch([this](const std::optional<cloud::AuthUser>& u) {
      const auto id = u ? std::optional(u->id) : std::nullopt;
      runner_->signedInUserChanged(id);
      auth_->onUser(id);
    }));
    watches_.push_back(c.get<cloud::AuthService>().watch(
        [this](const cloud::AuthOperationState& s) { auth_->onServiceState(s.busy(), s.failed()); }));
    const auto& user = c.get<cloud::CurrentUserProvider>().state();
    runner_->signedInUserChanged(user ? std::optional(user->id) : std::nullopt);
    auth_->onUser(user ? std::optional(user->id) : std::nullopt);
    // The permission prompt of manual mode.
    c.get<cloud::ui::ManualSyncPrompt>().start();
    core::spawn(runner_->ensureLoaded(), "sync state load", "sync");
  }

 private:
  // The direction control's links that the scheduler and the engine provide.
  void connectDirectionControl() {
    auto& links = cloud::ui::syncDirectionControl().links();
    links.requestManualSync = [this] { scheduler_->fire(cloud::SyncTrigger::manual()); };
    links.sendPendingChanges = [this]() -> core::Task<void> {
      if (const auto gate = shell::serviceGateFor(c_, shell::GatedService::sync); gate.blocked) {
        diagnostics::logBasic("sync_engine", "pending changes not sent: version gate",
                              {{"current_version", gate.blocked->currentVersion},
                               {"min_supported_version", gate.blocked->minimumVersion}});
        co_return;
      }
      co_await engine_->syncNow(cloud::SyncRunReason::userInitiated);
    };
    links.setSyncInterval = [this](settings::SyncInterval i) { return runner_->setSyncInterval(i); };
    links.ensureLoaded = [this] { return runner_->ensureLoaded(); };
    links.dataKey = [&c = c_] { return c.get<cloud::e2ee::DataKeyProvider>().state(); };
  }

  // The data key: the sheet transfers read the provider's (the engine's is set with the engine); a key that arrives asks
  // for the unlock's sync; the status button's unlock opens the unlock dialog.
  void connectDataKey() {
    auto& c = c_;
    const auto key = [&c] { return c.get<cloud::e2ee::DataKeyProvider>().state(); };
    c.get<cloud::SheetAttachment>().setKeySource(key);
    c.get<cloud::e2ee::EncryptionUnlockSync>().request = [this](bool always) {
      const auto& s = runner_->state();
      if (always || s.encryptionLocked || s.syncing) scheduler_->fire(cloud::SyncTrigger::encryptionUnlock());
    };
    auto& links = c.get<cloud::SyncScheduleLinks>();
    // The status button's tap: the unlock over the root screen (it checks again that the key is
    // needed and no cycle runs); any tap ends the episode in which the prompt was already offered.
    links.openUnlockPrompt = [] {
      if (auto* root = widgets::Navigator::root()) cloud::ui::unlockFromSyncStatusTap(root->context());
    };
    links.clearUnlockPromptMark = [&c] { c.get<cloud::ui::UnlockPromptState>().handled = false; };
  }

  static std::function<std::optional<std::string>()> signedInUser(core::Container& c) {
    return [&c]() -> std::optional<std::string> {
      const auto& user = c.get<cloud::CurrentUserProvider>().state();
      if (!user || user->id.empty()) return std::nullopt;
      return user->id;
    };
  }

  core::Task<void> push(std::vector<std::string>& errors, std::set<std::string> skip, std::set<std::string>& changed) {
    auto& seams = c_.get<core::Seams>();
    co_await engine_->flushDraftsBeforePush(seams.get<cloud::DraftsBeforePush>(), seams.get<cloud::BandPullBeforeDrafts>());
    co_await engine_->pushOutbox(errors, std::move(skip), changed);
  }

  core::Container& c_;
  ProgramSyncCycleSteps steps_;
  cloud::e2ee::CycleKeys keys_;
  std::shared_ptr<cloud::SyncEngine> engine_;
  std::shared_ptr<cloud::SyncCycleRunner> runner_;
  std::unique_ptr<cloud::SyncScheduler> scheduler_;
  std::unique_ptr<cloud::ConnectivityTriggerHook> connectivity_;
  std::unique_ptr<cloud::LocalWriteDebounce> localWrites_;
  std::unique_ptr<cloud::AuthSyncHook> auth_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace

void registerSyncSchedule(core::Container& container, core::StartupSteps& startup, commands::CommandRegistry& commands) {
  cloud::ui::registerSyncCommands(commands);
  container.get<song_view::StatusBarSyncSlot>().makeSyncButton = [] {
    return Gtk::make_managed<cloud::ui::SyncStatusButton>();
  };
  startup.add({"sync schedule", core::startup_order::syncSchedule, [](core::StartupContext& context) -> core::Task<void> {
                 core::Container::global().get<ProgramSyncSchedule>().start(context.preferences);
                 co_return;
               }});
}

}  // namespace qzv::app
