// How the window's situation maps onto the application's lifecycle state.
#include "engine/lifecycle.h"

namespace qzv::engine {

const char* lifecycleStateName(LifecycleState state) {
  switch (state) {
    case LifecycleState::detached: return "detached";
    case LifecycleState::resumed: return "resumed";
    case LifecycleState::inactive: return "inactive";
    case LifecycleState::hidden: return "hidden";
    case LifecycleState::paused: return "paused";
  }
  return "detached";
}

LifecycleState lifecycleStateFor(const WindowSituation& w) {
  if (!w.exists) return LifecycleState::detached;
  if (!w.mapped || w.minimised) return LifecycleState::hidden;
  return w.focused ? LifecycleState::resumed : LifecycleState::inactive;
}

}  // namespace qzv::engine
