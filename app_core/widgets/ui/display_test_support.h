// Test helper for display tests: a fixture that starts GTK (or skips the test without a display)
// and the main-loop turns a test takes to let shown widgets, style changes and the database's
// answers settle.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace Gtk {
class Widget;
}

namespace qzv::widgets::testing {

// Runs pending GTK events and main-loop work, `rounds` times.
void settle(int rounds = 20);
// Settles until `done` holds (work on other threads answers through the main loop), at most
// `timeoutMs`; whether it holds.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);
// Turns true when `widget`'s C++ object is destroyed. The flag is shared with the widget, so that
// one destroyed after the test (or never: a leak) writes into no test's frame.
std::shared_ptr<const bool> destroyedFlag(Gtk::Widget& widget);

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs pending GTK events and main-loop work, twenty rounds.
  static void settle();
  // Settles for `ms` milliseconds of real time: style changes of shown widgets are applied on the
  // next frames of the frame clock.
  static void settleFrames(int ms = 300);
  // Settles until `done` holds (work on other threads answers through the main loop), at most
  // `timeoutMs`.
  static void settleUntil(const std::function<bool()>& done, int timeoutMs = 5000);
};

}  // namespace qzv::widgets::testing
