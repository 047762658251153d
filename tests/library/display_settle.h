// Lets a display test's screen catch up: GTK's events and the main loop's work, and, until a
// condition holds, the answers of the database thread.
#pragma once

#include <gtkmm/main.h>

#include <chrono>
#include <thread>

#include "core/task.h"

namespace qzv::library::ui::testing {

inline void settle() {
  for (int i = 0; i < 20; ++i) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    core::drainMainLoop();
  }
}

// Settles until `done` holds, for at most `limit`.
template <class P>
void settleUntil(P done, std::chrono::seconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  settle();
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    settle();
  }
}

}  // namespace qzv::library::ui::testing
