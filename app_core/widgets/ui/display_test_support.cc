// Test helper for display tests: GTK start-up and settling (see the header).
#include "widgets/ui/display_test_support.h"

#include <gtkmm/main.h>
#include <gtkmm/widget.h>

#include "core/task.h"

namespace qzv::widgets::testing {

// Starts GTK for a test and turns the main loop by hand; the waits poll their condition between
// such turns against a monotonic deadline, and a destroy callback reports a widget's end.
void DisplayTest::SetUp() {
  Gtk::Main::init_gtkmm_internals();
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
}

void settle(int rounds) {
  // Work done in one round may queue more for the next, hence several rounds; an iteration with
  // false never blocks.
  for (int i = 0; i < rounds; ++i) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    core::drainMainLoop();
  }
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  settle(1);
  while (!done() && g_get_monotonic_time() < end) {
    g_usleep(5000);
    settle(1);
  }
  // Asked once more, so a condition met during the last settling counts even past the deadline.
  return done();
}

std::shared_ptr<const bool> destroyedFlag(Gtk::Widget& widget) {
  auto flag = std::make_shared<bool>(false);
  // The callback owns this heap copy of the pointer and deletes it, so the flag outlives whichever
  // side goes first.
  widget.add_destroy_notify_callback(new std::shared_ptr<bool>(flag), [](void* data) -> void* {
    auto* held = static_cast<std::shared_ptr<bool>*>(data);
    **held = true;
    delete held;
    return nullptr;
  });
  return flag;
}

void DisplayTest::settle() { testing::settle(); }

void DisplayTest::settleFrames(int ms) {
  const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < end) {
    settle();
    g_usleep(5000);
  }
}

void DisplayTest::settleUntil(const std::function<bool()>& done, int timeoutMs) {
  settle();
  const gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
  while (!done() && g_get_monotonic_time() < end) {
    g_usleep(5000);
    settle();
  }
}

}  // namespace qzv::widgets::testing
