// The receive-only lock.
#include "cloud/sync_schedule/edit_guards.h"

#include <sigc++/connection.h>

#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/enums.h"
#include "core/lifecycle_steps.h"
#include "core/lifetime.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "l10n/messages/account_devices.h"

namespace qzv::cloud {

// Decides whether the library is locked against local edits, and keeps the stored sync direction
// and effect published in the shared engine state. At start-up a follower reads both from app_meta
// and copies them into that state; later the state's own account follower reads them again when
// the current user changes. The lock tests look only at the published state, so they answer
// without a database read and report no lock until it is loaded.
std::string receiveOnlyLockMessage(ReceiveOnlyLock lock, const l10n::AppLocalizations& catalog) {
  const l10n::AccountDevicesMessages m(catalog);
  switch (lock) {
    case ReceiveOnlyLock::band: return std::string(m.receiveOnlyLockBand());
    case ReceiveOnlyLock::permanentDelete: return std::string(m.receiveOnlyLockPermanentDelete());
    case ReceiveOnlyLock::syncedPrefs: return std::string(m.receiveOnlyEditRefused());
    case ReceiveOnlyLock::createSong:
    // Both leave the switch for the shared message below. Without a default label, the compiler
    // can warn about an enumerator that has no case.
    case ReceiveOnlyLock::importSongs: break;
  }
  return std::string(m.receiveOnlyLockCreateImport());
}

using settings::ReceiveOnlyEffect;
using settings::SyncDirection;

SyncDirection effectiveSyncDirection(const settings::SyncState& state) {
  // Only a paused effect lifts receive-only. While the effect is undecided, receive-only still
  // holds, so edits stay locked until the user's choice is known.
  if (state.direction == SyncDirection::receiveOnly && state.receiveOnlyEffect == ReceiveOnlyEffect::paused)
    return SyncDirection::bidirectional;
  return state.direction;
}

bool isReceiveOnlyEffective(const settings::SyncState& state, bool syncFlag) {
  return syncFlag && state.loaded && effectiveSyncDirection(state) == SyncDirection::receiveOnly;
}

bool isLibraryLockedReceiveOnly(core::Container& container) {
  // Asking about the lock must not bring the state into being: its presence is what tells the
  // start-up follower that someone else has published.
  if (!container.has<SyncEngineState>()) return false;
  auto& engine = container.get<SyncEngineState>();
  return isReceiveOnlyEffective(engine.state.state(), engine.accountSyncFlag.state());
}

settings::SyncState currentSyncState(core::Container& container) {
  return container.has<SyncEngineState>() ? container.get<SyncEngineState>().state.state() : settings::SyncState{};
}

namespace {

constexpr const char* kSyncChannel = "sync";

std::optional<std::string> signedInUserId(core::Container& container) {
  const auto& user = container.get<cloud::CurrentUserProvider>().state();
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

// Publishes the stored account flag and effect at start, until the sync engine speaks for itself
// (the state's own account watch reads them again for each account).
// The stored direction and effect of the signed-in account (if any) into the engine's state, now loaded.
void applyStoredSyncState(SyncEngineState& engine, const settings::SyncState& stored, bool signedIn) {
  engine.state.update([&](settings::SyncState s) {
    s.direction = stored.direction;
    s.receiveOnlyEffect = stored.receiveOnlyEffect;
    s.loaded = true;
    return s;
  });
  // Set after the state update, so whoever reacts to the flag finds the direction and effect
  // already in place.
  engine.accountSyncFlag.set(signedIn);
}

class StoredSyncStateFollower {
 public:
  explicit StoredSyncStateFollower(core::Container& container) : container_(container) {}

  void start() { lifetime_.spawn(refresh(), "publish stored sync state", kSyncChannel); }

  core::Task<void> refresh() {
    auto userId = signedInUserId(container_);
    // The shared pointer keeps the database alive while the read is suspended.
    auto database = container_.getShared<database::LibraryDatabase>();
    settings::SyncState stored;
    try {
      stored = co_await readStoredSyncState(*database, userId);
    } catch (...) {
      diagnostics::logWarning(kSyncChannel, "stored sync state not read", std::current_exception());
      co_return;
    }
    // The engine may have published its own state meanwhile: it speaks for itself from then on.
    if (container_.has<SyncEngineState>() && !owned_) co_return;
    auto& engine = container_.get<SyncEngineState>();
    // Marks the state as published from here, so a later refresh is not stopped by the check
    // above.
    owned_ = true;
    applyStoredSyncState(engine, stored, userId.has_value());
  }

 private:
  core::Container& container_;
  bool owned_ = false;
  core::Lifetime lifetime_;
};

}  // namespace

// Lives inside the state it updates and reloads the stored settings on each report from the user
// provider, even when the user id is the same.
class SyncEngineState::AccountFollower {
 public:
  AccountFollower(SyncEngineState& owner, core::Container& container)
      : owner_(owner), container_(container), userId_(signedInUserId(container)) {
    userWatch_ = container.get<cloud::CurrentUserProvider>().watch([this](const std::optional<cloud::AuthUser>&) {
      // Never inside the change's own notification: on the loop's next turn, while still alive.
      core::detail::postToMainLoop([this, alive = lifetime_.token()] {
        if (alive) accountChanged();
      });
    });
  }
  // The watch's callback captures `this`, so it must be cut before the fields go.
  ~AccountFollower() { userWatch_.disconnect(); }

 private:
  void accountChanged() {
    auto userId = signedInUserId(container_);
    const bool sameUser = userId == userId_;
    userId_ = userId;
    owner_.state.update([&](settings::SyncState s) {
      // A different user makes the old settings void, which lifts the lock until the reload. For
      // the same user `loaded` stays as it was, so a receive-only lock does not drop out
      // meanwhile.
      if (!sameUser) s.loaded = false;
      s.receiveOnlyEffect = ReceiveOnlyEffect::undecided;
      return s;
    });
    // The number marks this reload as the newest. If two changes start reloads 1 and 2, and 1
    // finishes last, it finds 2 in `generation_` and drops its result.
    lifetime_.spawn(reload(std::move(userId), ++generation_), "reload the account's sync settings", kSyncChannel);
  }

  // The id is taken by value because a reference could dangle once the coroutine suspends.
  core::Task<void> reload(std::optional<std::string> userId, int generation) {
    if (container_.has<database::LibraryDatabase>()) {
      auto database = container_.getShared<database::LibraryDatabase>();
      try {
        const auto stored = co_await readStoredSyncState(*database, userId);
        // A later change reads its own account's settings.
        if (generation != generation_) co_return;
        applyStoredSyncState(owner_, stored, userId.has_value());
      } catch (...) {
        diagnostics::logWarning(kSyncChannel, "stored sync state not read", std::current_exception());
        co_return;
      }
    }
    // Without a database the account still settles, with nothing loaded; after a failed read this
    // line is not reached.
    if (generation == generation_) owner_.accountSettled.emit();
  }

  SyncEngineState& owner_;
  core::Container& container_;
  std::optional<std::string> userId_;
  int generation_ = 0;
  sigc::connection userWatch_;
  // Declared last, so it is destroyed first, while the fields its tasks use still exist.
  core::Lifetime lifetime_;
};

// Defined here, where the follower's type is complete, as destroying the owned follower requires.
SyncEngineState::SyncEngineState() = default;
SyncEngineState::~SyncEngineState() = default;

std::shared_ptr<SyncEngineState> SyncEngineState::create(core::Container& container) {
  auto holder = std::make_shared<SyncEngineState>();
  // The follower gets a plain reference to its owner; a shared pointer would form a cycle and keep
  // both alive forever.
  holder->account_ = std::make_unique<AccountFollower>(*holder, container);
  return holder;
}

core::Task<settings::SyncState> readStoredSyncState(database::LibraryDatabase& database,
                                                    std::optional<std::string> userId) {
  database::AppMetaDao meta(database);
  settings::SyncState state;
  const auto direction = co_await meta.getValue("sync_direction");
  // A missing or unknown name falls back to bidirectional, so unreadable text cannot lock the
  // library.
  state.direction = direction ? core::enumFromWireName<SyncDirection>(*direction).value_or(SyncDirection::bidirectional)
                              : SyncDirection::bidirectional;
  if (userId) {
    // The effect is stored per user, the direction once for the installation.
    const auto effect = co_await meta.getValue("receive_only_effect:" + *userId);
    // A missing value equals neither text and leaves the default effect.
    if (effect == "active") state.receiveOnlyEffect = ReceiveOnlyEffect::active;
    else if (effect == "paused") state.receiveOnlyEffect = ReceiveOnlyEffect::paused;
  }
  state.loaded = true;
  co_return state;
}

void publishStoredSyncState(core::Container& container) {
  // An existing state is left alone, so its values are not overwritten by stored ones.
  if (container.has<SyncEngineState>()) return;
  container.get<StoredSyncStateFollower>().start();
}

void registerReceiveOnlyLockStartup(core::StartupSteps& startup) {
  // Started, not awaited: the read is short and the rest of the start-up need not wait for it.
  startup.add({"publish the stored sync direction", core::startup_order::storedSyncState,
               [](core::StartupContext&) -> core::Task<void> {
                 publishStoredSyncState(core::Container::global());
                 co_return;
               }});
}

}  // namespace qzv::cloud
