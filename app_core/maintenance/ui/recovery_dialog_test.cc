// Display test of the dialog that tells the user their library was recovered at open.
#include "maintenance/ui/recovery_dialog.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/navigator.h"

namespace qzv::maintenance {
namespace {

TEST(RecoveryDialogTest, ShowsTheNoticeUntilItIsClosed) {
  Gtk::Main::init_gtkmm_internals();
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  auto settle = [] {
    for (int i = 0; i < 20; ++i) {
      while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
      core::drainMainLoop();
    }
  };
  Gtk::Window window;
  Gtk::Stack stack;
  Gtk::Label base("Library");
  stack.add(base, "base");
  window.add(stack);
  window.show_all();
  {
    widgets::Navigator navigator(stack);
    widgets::Navigator::setRoot(&navigator);
    auto shown = showRecoveryNoticeDialog(base, {"Library was reset", "It had to be reset."});
    ASSERT_TRUE(shown);
    bool closed = false;
    core::spawn([](core::Task<void> wait, bool& done) -> core::Task<void> {
      co_await std::move(wait);
      done = true;
    }(std::move(*shown), closed));
    settle();
    auto* dialog = dynamic_cast<RecoveryNoticeDialog*>(&navigator.top()->widget());
    ASSERT_NE(dialog, nullptr);
    widgets::testing::expectEveryControlNamed(*dialog);
    dialog->closeButton().clicked();
    settle();
    EXPECT_TRUE(closed);
    EXPECT_EQ(navigator.depth(), 0u);
    widgets::Navigator::setRoot(nullptr);
  }
}

}  // namespace
}  // namespace qzv::maintenance
