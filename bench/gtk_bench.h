// GTK for the benchmarks that draw on a display: started once per process, its pending events
// run between the measured steps, and the two parts of a frame timed.
#pragma once

#include <benchmark/benchmark.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>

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

// The two parts of a frame over a benchmark's rounds: the change that starts a rebuild, then the
// window's layout and drawing (with the events that follow it when asked); their means and sum as
// the counters build_ms, layout_draw_ms and frame_ms.
struct FrameTimes {
  double build = 0, draw = 0;
  template <class F>
  void time(Gtk::Window& window, F&& change, bool withPendingEvents = false) {
    const auto t0 = std::chrono::steady_clock::now();
    change();
    const auto t1 = std::chrono::steady_clock::now();
    gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    window.get_window()->process_updates(true);
    if (withPendingEvents) drainGtkEvents();
    build += std::chrono::duration<double, std::milli>(t1 - t0).count();
    draw += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
  }
  void report(benchmark::State& state) const {
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["build_ms"] = build / rounds;
    state.counters["layout_draw_ms"] = draw / rounds;
    state.counters["frame_ms"] = (build + draw) / rounds;
  }
};

}  // namespace qzv::bench
