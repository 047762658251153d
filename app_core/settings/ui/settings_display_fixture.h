// The display tests' fixture of the settings screens: a window whose page stack is the root
// navigator (dialogs open over it), a temporary home, and the wait for preference writes still
// running when a test ends.
#pragma once

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <memory>

#include "core/temp_home.h"
#include "core/worker.h"
#include "widgets/ui/display_test_support.h"
#include "widgets/ui/navigator.h"

namespace qzv::settings {

class SettingsDisplayFixture : public widgets::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    core::installTempHome();
    window = std::make_unique<Gtk::Window>();
    stack = std::make_unique<Gtk::Stack>();
    base = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    window->add(*stack);
    stack->add(*base, "base");
    window->show_all();
    navigator = std::make_unique<widgets::Navigator>(*stack);
    widgets::Navigator::setRoot(navigator.get());
    settle();
  }
  void TearDown() override {
    finishWrites();
    if (navigator) widgets::Navigator::setRoot(nullptr);
    navigator.reset();
    base.reset();
    stack.reset();
    window.reset();
  }
  // Lets the preference writes the test started end before its services go.
  static void finishWrites() {
    for (int i = 0; i < 500; ++i) {
      settle();
      if (core::detail::pendingWorkerJobs() == 0) {
        settle();
        if (core::detail::pendingWorkerJobs() == 0) return;
      }
      g_usleep(1000);
    }
  }

  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Stack> stack;
  std::unique_ptr<Gtk::Box> base;  // the home page: the context that opens dialogs
  std::unique_ptr<widgets::Navigator> navigator;
};

}  // namespace qzv::settings
