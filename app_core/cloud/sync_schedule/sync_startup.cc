// What the sync engine keeps up from start-up on.
#include "cloud/sync_schedule/sync_startup.h"

#include "cloud/keys/rekey_sweep.h"
#include "cloud/engine/synced_table.h"
#include "cloud/push/drafts_before_push.h"
#include "cloud/sync_schedule/band_cycle_steps.h"
#include "cloud/pull/local_purges.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine_host.h"
#include "cloud/sync_schedule/sync_schedule.h"
#include "cloud/sync_schedule/band_key_chores.h"
#include "cloud/sync_schedule/sync_schedule.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/push/sync_song_text.h"
#include "cloud/engine/unknown_column_registry.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "core/lifetime.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

// Records each signed-in account in the owners ledger as it signs in (one recording at a time,
// in the order the accounts came).
class OutboxAccountFollower {
 public:
  explicit OutboxAccountFollower(core::Container& container) : container_(container) {}
  // The slot captures this and a sigc::connection does not disconnect itself, so without this line
  // a later account change would call into a destroyed follower.
  ~OutboxAccountFollower() { watch_.disconnect(); }

  void start() {
    if (watch_.connected()) return;
    auto& users = container_.get<CurrentUserProvider>();
    // Watching comes before reading the present state, so an account that is already signed in is
    // handled too. If both report the same account, the check against recorded_ in follow drops
    // the second.
    watch_ = users.watch([this](const std::optional<AuthUser>& user) { follow(user); });
    follow(users.state());
  }

 private:
  void follow(const std::optional<AuthUser>& user) {
    // Runs before the early return below, so a sign-out reaches the registry as well, as nullopt.
    UnknownColumnRegistry::instance().reset(user ? std::optional(user->id) : std::nullopt);
    // A sign-out leaves recorded_ as it is: the sequence A, none, A records A once, while A, B, A
    // records three times.
    if (!user || user->id == recorded_) return;
    // Set before the task has finished, so a repeated report during the recording spawns no second
    // one.
    recorded_ = user->id;
    lifetime_.spawn(record(user->id), "record the outbox account", "sync");
  }
  // The account is taken by value because the coroutine can outlive the reference that follow was
  // given.
  core::Task<void> record(std::string account) {
    try {
      co_await recordOutboxAccount(container_.get<database::LibraryDatabase>(), account);
    } catch (...) {
      // Forgets the account after a failure, so that its next report tries again. Nothing here
      // retries without such a report.
      recorded_.reset();
      diagnostics::logToChannel("sync", "receive_only effect refresh failed", std::current_exception(),
                                {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }

  core::Container& container_;
  sigc::connection watch_;
  std::optional<std::string> recorded_;
  // Declared last and therefore destroyed first, while the fields its tasks use still exist.
  core::Lifetime lifetime_;
};

}  // namespace

void registerSyncStartupSteps(core::StartupSteps& startup) {
  startup.add({"follow the signed-in account in the outbox owners ledger", core::startup_order::outboxOwners,
               [](core::StartupContext&) -> core::Task<void> {
                 // The step returns once the follower is started; it does not await the recording
                 // that follow spawns.
                 core::Container::global().get<OutboxAccountFollower>().start();
                 co_return;
               }});
}

std::vector<core::SeamKey> syncSeams() {
  return {core::seamKey<LocalSongPurge>(), core::seamKey<SongTextWrites>(), core::seamKey<DraftsBeforePush>(),
          core::seamKey<BandPullBeforeDrafts>(), core::seamKey<BandCycleSteps>(), core::seamKey<BandKeyChores>(),
          core::seamKey<SheetPointerWrites>(),
          core::seamKey<SyncEngineHost>(), core::seamKey<SyncedTables>(), core::seamKey<SyncScheduleHost>(),
          core::seamKey<e2ee::RekeySheetFiles>(), core::seamKey<LanSyncSchedule>()};
}

}  // namespace qzv::cloud
