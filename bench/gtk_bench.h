// GTK for the benchmarks that draw on a display: started once per process, and its pending
// events run between the measured steps.
#pragma once

#include <gtkmm/main.h>

#include "core/task.h"

namespace qzv::bench {

// Whether GTK could open the display (a benchmark without one skips itself).
inline bool gtkDisplayReady() {
  static const bool ready = [] {
    Gtk::Main::init_gtkmm_internals();
    return gtk_init_check(nullptr, nullptr) != 0;
  }();
  return ready;
}

// GTK's pending events, run until none is left.
inline void drainGtkEvents() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

// GTK's pending events, then the work queued on the program's own main loop.
inline void settle() {
  drainGtkEvents();
  core::drainMainLoop();
}

}  // namespace qzv::bench
