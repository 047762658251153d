// Test helpers of the chord screens' display tests: running the GTK and main loops until work
// settles or a condition holds.
#pragma once

#include <glib.h>
#include <gtkmm/main.h>

#include "core/task.h"

namespace qzv::chords::testing {

inline void settle(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    core::drainMainLoop();
  }
}

// Runs the loops until the condition holds, at most about two seconds.
template <class F>
bool waitFor(F condition) {
  for (int i = 0; i < 400 && !condition(); ++i) {
    settle(1);
    g_usleep(5000);
  }
  return condition();
}

}  // namespace qzv::chords::testing
