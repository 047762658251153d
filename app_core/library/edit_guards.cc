// The receive-only lock.
#include "library/edit_guards.h"

#include "core/container.h"

namespace qzv::library {

using settings::ReceiveOnlyEffect;
using settings::SyncDirection;

// Decides whether local edits are refused: a paused receive-only direction is first turned into
// bidirectional, and what remains locks only together with loaded settings and a set sync flag.
SyncDirection effectiveSyncDirection(const settings::SyncState& state) {
  if (state.direction == SyncDirection::receiveOnly && state.receiveOnlyEffect == ReceiveOnlyEffect::paused)
    return SyncDirection::bidirectional;
  return state.direction;
}

bool isReceiveOnlyEffective(const settings::SyncState& state, bool syncFlag) {
  return syncFlag && state.loaded && effectiveSyncDirection(state) == SyncDirection::receiveOnly;
}

bool isLibraryLockedReceiveOnly(core::Container& container) {
  // Asking first keeps this test from requesting an engine state that has not been put into the
  // container.
  if (!container.has<SyncEngineState>()) return false;
  auto& engine = container.get<SyncEngineState>();
  return isReceiveOnlyEffective(engine.state.state(), engine.accountSyncFlag.state());
}

}  // namespace qzv::library
