// The receive-only lock: whether this device refuses local edits of the library because its sync
// direction only receives. The test is cheap and synchronous; it reads what the sync engine has
// published and never opens the database or starts the engine.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/signal.h>

#include "core/notifier.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::core {
class Container;
class StartupSteps;
}

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::cloud {

// What the sync engine publishes for the lock: its state and the account's sync flag (true when no
// account is signed in or the signed-in account is not anonymous). The sync engine puts it into
// the state container when it is created; until then the lock is off.
//
// Built through the container, it follows the signed-in account: after a change of the user (on
// the main loop's next turn, while it is alive) it keeps `loaded` only for the same user id, sets
// the receive-only effect back to undecided, reads the new account's stored direction and effect
// (loaded again once read) and then tells `accountSettled`, where the receive-only effect is
// settled from the account's devices.
class SyncEngineState {
 public:
  SyncEngineState();
  ~SyncEngineState();
  static std::shared_ptr<SyncEngineState> create(core::Container& container);

  core::Notifier<settings::SyncState> state;
  core::Notifier<bool> accountSyncFlag{true};
  // A discard of the receive-only device's temporary changes was deferred without completing;
  // cleared by the next discard that completes.
  core::Notifier<bool> receiveOnlyResetDeferred{false};
  // Told after an account change once that account's stored settings are read.
  sigc::signal<void()> accountSettled;

 private:
  class AccountFollower;
  std::unique_ptr<AccountFollower> account_;
};

// The edits a receive-only library refuses (each names its refusal in the notice).
enum class ReceiveOnlyLock { band, createSong, importSongs, permanentDelete, syncedPrefs };
// The catalog's text for a refused edit: creating and importing songs share one.
std::string receiveOnlyLockMessage(ReceiveOnlyLock lock, const l10n::AppLocalizations& catalog);

// What the sync engine does for the receive-only notices and the status bar's dialog; it installs
// these when it is created (until then nothing is installed).
struct ReceiveOnlyLinks {
  std::function<core::Task<void>(settings::SyncInterval)> setSyncInterval;
  std::function<core::Task<void>(settings::SyncDirection)> setSyncDirection;
  // The reset of the temporary changes with the reason "explicit", then the baseline (forced
  // when the reset answered a count above 0).
  std::function<core::Task<void>()> discardTemporaryChanges;
  static std::shared_ptr<ReceiveOnlyLinks> create(core::Container&) { return std::make_shared<ReceiveOnlyLinks>(); }
};

// The direction in force: bidirectional while a stored receive-only direction is paused.
settings::SyncDirection effectiveSyncDirection(const settings::SyncState& state);
// True exactly when the flag is set, the engine has loaded its settings and the direction in force
// is receive-only.
bool isReceiveOnlyEffective(const settings::SyncState& state, bool syncFlag);
// False while the container holds no sync engine state; else `isReceiveOnlyEffective` of its
// current values, read once.
bool isLibraryLockedReceiveOnly(core::Container& container);
// The sync engine's current state (the empty state while the container holds none).
settings::SyncState currentSyncState(core::Container& container);

// The sync state this installation has stored: app_meta "sync_direction" (an unknown or missing
// text reads as bidirectional) and, for a signed-in account, its "receive_only_effect:<user id>"
// ("active" or "paused", anything else undecided); marked loaded.
core::Task<settings::SyncState> readStoredSyncState(database::LibraryDatabase& database,
                                                    std::optional<std::string> userId);

// Once the library is open, the lock answers from what is stored: unless the sync engine has put
// its state into the container already, this puts a `SyncEngineState` there with the stored
// state, whose account flag is set while an account is signed in; a change of account reads that
// account's effect again. The read is started, not awaited; a failed read logs and leaves the lock
// off.
void publishStoredSyncState(core::Container& container);

// Adds the step that publishes the stored sync state, after the library is reachable.
void registerReceiveOnlyLockStartup(core::StartupSteps& startup);

}  // namespace qzv::cloud
