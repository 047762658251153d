// The sync's schedule as the program runs it.
#include "sync_composition.h"

#include <nlohmann/json.hpp>

#include "cloud/auth_service.h"
#include "cloud/drafts_before_push.h"
#include "cloud/pull_cursors.h"
#include "cloud/supabase_bootstrap.h"
#include "cloud/sync_engine.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "cloud/sync_schedule/sync_hooks.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "cloud/backend_client.h"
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

namespace qzv::app {

namespace {

constexpr const char* kNeverAskPreference = "sync_manual_permission_never_ask_v1";

std::shared_ptr<cloud::BackendClient> backendClient(core::Container& c) {
  auto& bootstrap = c.get<cloud::SupabaseBootstrap>();
  return bootstrap.initialized() ? bootstrap.requireClient() : nullptr;
}

// The cycle's steps as the program carries them out today. Steps whose services are not part of the
// program answer as a library without them: no remote sign-out, no data key, no band chores, the
// direction plan from the stored direction.
class ProgramSyncCycleSteps final : public cloud::SyncCycleSteps {
 public:
  explicit ProgramSyncCycleSteps(core::Container& c) : c_(c) {}

  core::Task<void> ensureBackend() override {
    try {
      co_await c_.get<cloud::SupabaseBootstrap>().ensure();
    } catch (...) {
      diagnostics::logAdvanced("sync", "backend not set up", {{"kind", diagnostics::logErrorText(std::current_exception())}});
    }
  }
  std::optional<cloud::Session> currentSession() override {
    const auto client = backendClient(c_);
    if (!client) return std::nullopt;
    return client->auth().currentSession();
  }
  core::Task<bool> ensureSessionUsable() override {
    co_return cloud::hasUsableSession(currentSession(), c_.get<core::Clock>().wallNow());
  }
  bool libraryRepairRunning() override { return c_.get<core::LibraryRepairFlag>().state(); }
  core::Task<bool> checkRemoteSignOut() override { co_return false; }
  core::Task<bool> hasNoNetwork() override { co_return !c_.get<cloud::NetworkConnectivity>().online(); }
  void markOffline(bool) override {}
  core::Task<void> noteReceiveOnlyPendingChanges() override { co_return; }
  core::Task<cloud::SyncDirectionPlan> planDirection(std::string, cloud::SyncRunReason) override {
    const auto& s = c_.get<library::SyncEngineState>().state.state();
    co_return cloud::SyncDirectionPlan{library::effectiveSyncDirection(s) != settings::SyncDirection::receiveOnly, false};
  }
  core::Task<std::shared_ptr<cloud::e2ee::LibraryDataKey>> restoreKeyFromStorage() override { co_return nullptr; }
  std::shared_ptr<cloud::e2ee::LibraryDataKey> currentKey() override { return nullptr; }
  core::Task<void> resumeRekey() override { co_return; }
  core::Task<bool> rekeyPending(std::string) override { co_return false; }
  core::Task<cloud::AccountKeyProbe> probeAccountKey(std::string, std::shared_ptr<cloud::e2ee::LibraryDataKey>) override {
    co_return cloud::AccountKeyProbe::unknown;
  }
  core::Task<cloud::RemoteEncryption> probeRemoteEncryption(std::string) override {
    co_return cloud::RemoteEncryption::unknown;
  }
  core::Task<cloud::KeyVerification> verifyKeyAgainstRemote(std::shared_ptr<cloud::e2ee::LibraryDataKey>) override {
    co_return cloud::KeyVerification::unknown;
  }
  core::Task<void> ensureWrapInCycle(std::optional<cloud::AccountKeyProbe>) override { co_return; }
  core::Task<std::optional<std::int64_t>> fetchLibraryGeneration(std::string userId) override {
    const auto client = backendClient(c_);
    if (!client) co_return std::nullopt;
    co_return co_await cloud::LibraryGeneration::fetch(*client, std::move(userId));
  }
  core::Task<bool> receiveOnlyCatchUp(std::int64_t, std::string) override { co_return false; }
  core::Task<void> sharedPlaintextBackfill() override { co_return; }
  core::Task<void> receiveOnlyHandover(std::string) override { co_return; }
  core::Task<void> bandChoresAfterPush() override { co_return; }
  core::Task<std::vector<std::string>> missingBandKeyCheck(bool) override { co_return std::vector<std::string>{}; }
  core::Task<void> pullAllTables(std::vector<std::string>&, std::set<std::string>, std::set<std::string>&) override {
    co_return;
  }
  core::Task<void> reconcileSongsAfterRestore(std::set<std::string>) override { co_return; }
  core::Task<void> resetPullCursors(std::optional<std::string> userId) override {
    if (userId) co_await cloud::resetPullCursors(c_.get<database::LibraryDatabase>(), *userId);
  }
  core::Task<int> scrubUnreadableSongFields(std::shared_ptr<cloud::e2ee::LibraryDataKey>) override { co_return 0; }
  core::Task<void> healMirroredSongs(bool) override { co_return; }
  cloud::DecryptStats takeDecryptStats() override { return {}; }
  void announceChangedTables(const std::set<std::string>&) override {}
  void afterFirstCycleForUser(std::string, std::int64_t, std::string) override {}
  void afterUserCycle() override {}
  core::Task<void> pullBandImmediate(std::string bandId, bool, cloud::BandPullReason reason) override {
    diagnostics::logAdvanced("sync", "band pull skipped: bands do not sync",
                             {{"band_id", bandId}, {"reason", std::string(core::enumName(reason))}});
    co_return;
  }
  core::Task<nlohmann::json> fetchUserDevices(std::string userId) override {
    const auto client = backendClient(c_);
    if (!client) co_return nlohmann::json::array();
    co_return co_await client->from("user_devices").select().eq("user_id", userId).execute();
  }

 private:
  core::Container& c_;
};

// Everything of the schedule, alive for the process.
class ProgramSyncSchedule {
 public:
  explicit ProgramSyncSchedule(core::Container& c) : c_(c), steps_(c) {}
  ~ProgramSyncSchedule() {
    if (engine_) engine_->setCycles(nullptr);
  }

  void start(std::shared_ptr<core::PreferenceStore> prefs) {
    auto& c = c_;
    auto& engineState = c.get<library::SyncEngineState>();
    // Held, so that the engine outlives the cycles it was given.
    engine_ = c.getShared<cloud::SyncEngine>();
    auto& gate = c.get<cloud::ManualSyncGate>();
    cloud::SyncCycleRunner::Parts parts;
    parts.state = &engineState.state;
    parts.engine = engine_.get();
    parts.database = &c.get<database::LibraryDatabase>();
    parts.steps = &steps_;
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
    parts.writeNeverAskPreference = [prefs](bool value) -> core::Task<void> {
      return prefs ? prefs->setBool(kNeverAskPreference, value) : noWrite();
    };
    parts.signedInUser = signedInUser(c);
    parts.fireTrigger = [this](cloud::SyncTrigger t) { scheduler_->fire(std::move(t)); };
    runner_ = std::make_shared<cloud::SyncCycleRunner>(std::move(parts));
    engine_->setCycles(runner_);
    gate.setParts({[this] { return runner_->ensureStateLoaded(); },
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
    scheduler_ = std::make_unique<cloud::SyncScheduler>(std::move(schedulerParts));
    auto& links = c.get<cloud::SyncScheduleLinks>();
    links.scheduler = scheduler_.get();
    links.runner = runner_.get();
    // The receive-only notices and the account page change the interval through the engine.
    auto& receiveOnly = c.get<library::ReceiveOnlyLinks>();
    if (!receiveOnly.setSyncInterval)
      receiveOnly.setSyncInterval = [this](settings::SyncInterval i) { return runner_->setSyncInterval(i); };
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
        // A sign-in that waited for the account service syncs once its key is loaded; the program
        // has no data key yet.
        [] { return false; },
        signedInUser(c),
        [this] { return runner_->ensureStateLoaded(); },
        fire,
        {}});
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
    core::spawn(runner_->ensureStateLoaded(), "sync state load", "sync");
  }

 private:
  static core::Task<void> noWrite() { co_return; }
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
  std::shared_ptr<cloud::SyncEngine> engine_;
  std::shared_ptr<cloud::SyncCycleRunner> runner_;
  std::unique_ptr<cloud::SyncScheduler> scheduler_;
  std::unique_ptr<cloud::ConnectivityTriggerHook> connectivity_;
  std::unique_ptr<cloud::LocalWriteDebounce> localWrites_;
  std::unique_ptr<cloud::AuthSyncHook> auth_;
  core::Connections watches_;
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
