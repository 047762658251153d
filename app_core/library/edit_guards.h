// The receive-only lock: whether this device refuses local edits of the library because its sync
// direction only receives. The test is cheap and synchronous; it reads what the sync engine has
// published and never opens the database or starts the engine.
#pragma once

#include "core/notifier.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
}

namespace qzv::library {

// What the sync engine publishes for the lock: its state and the account's sync flag (true when no
// account is signed in or the signed-in account is not anonymous). The sync engine puts it into
// the state container when it is created; until then the lock is off.
class SyncEngineState {
 public:
  core::Notifier<settings::SyncState> state;
  core::Notifier<bool> accountSyncFlag{true};
  // A discard of the receive-only device's temporary changes was deferred without completing;
  // cleared by the next discard that completes.
  core::Notifier<bool> receiveOnlyResetDeferred{false};
};

// The direction in force: bidirectional while a stored receive-only direction is paused.
settings::SyncDirection effectiveSyncDirection(const settings::SyncState& state);
// True exactly when the flag is set, the engine has loaded its settings and the direction in force
// is receive-only.
bool isReceiveOnlyEffective(const settings::SyncState& state, bool syncFlag);
// False while the container holds no sync engine state; else `isReceiveOnlyEffective` of its
// current values, read once.
bool isLibraryLockedReceiveOnly(core::Container& container);

}  // namespace qzv::library
