// How the window's situation maps onto the application's lifecycle state:
//
//   detached  the window is gone (destroyed) or was never there
//   hidden    the window exists but is not on screen: not shown yet, hidden, or minimised
//   inactive  the window is on screen but another window has the keyboard focus
//   resumed   the window is on screen and has the keyboard focus
//   paused    not produced here: a desktop window out of sight still runs (it is "hidden"); the
//             process ends only through teardown, and the session end is told over the
//             lifecycle channel
#pragma once

#include "engine/engine.h"

namespace qzv::engine {

struct WindowSituation {
  bool exists = false;     // realised and not destroyed
  bool mapped = false;     // shown by the window manager
  bool minimised = false;  // iconified
  bool focused = false;    // the window is the active top-level
};

LifecycleState lifecycleStateFor(const WindowSituation& w);

}  // namespace qzv::engine
