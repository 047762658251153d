// Display test of the dialog that tells the user their library was recovered at open.
#include "maintenance/ui/recovery_dialog.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "widgets/ui/accessibility_audit.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/screen_pixels.h"
#include "widgets/ui/window_events.h"

namespace qzv::maintenance {
namespace {

// Runs the recovery notice on a real display, or skips where there is none. Both tests put a
// navigator over a stack, show the notice, spawn a coroutine that sets a flag once the returned
// task completes, and then check the flag and the navigator's depth. The first test closes the
// notice by its button, the second by a delete event sent to the window behind it. Events and core
// tasks advance only while settle runs, so each action is followed by it before anything is
// checked.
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

// The program's window closes while the notice is up: the close passes the modal dialog, which
// closes first. Each notice that tells of a loss is looked at too.
TEST(RecoveryDialogTest, TheWindowClosesThroughTheNotice) {
  Gtk::Main::init_gtkmm_internals();
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const auto english = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  database::DbRecoveryNotice salvaged;
  salvaged.outcome = database::DbRecoveryOutcome::salvaged;
  salvaged.salvagedSongs = 493;
  salvaged.quarantinePath = "/home/me/Documents/Tamberlo Korvel/tamberlo.db.corrupt-20261219T231500";
  // Only the missing log is set here; the outcome keeps its default, so this notice is told apart
  // by logMissing alone.
  database::DbRecoveryNotice lostLog;
  lostLog.logMissing = true;
  database::DbRecoveryNotice reset;
  reset.outcome = database::DbRecoveryOutcome::resetToEmpty;
  reset.quarantinePath = salvaged.quarantinePath;
  // The name serves both as the trace label of a failure and as the name of the saved screen.
  const std::pair<const char*, database::DbRecoveryNotice> notices[] = {
      {"recovery-notice-salvaged", salvaged}, {"recovery-notice-lost-log", lostLog}, {"recovery-notice-reset", reset}};
  for (const auto& [name, notice] : notices) {
    SCOPED_TRACE(name);
    auto settle = [] {
      for (int i = 0; i < 20; ++i) {
        while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
        core::drainMainLoop();
        // The pause gives the window system time to answer between rounds; one settle sleeps for
        // 20 times 10 ms, about 0.2 s.
        g_usleep(10000);
      }
    };
    Gtk::Window window;
    window.set_default_size(900, 600);
    Gtk::Stack stack;
    Gtk::Label base("Library");
    stack.add(base, "base");
    window.add(stack);
    window.show_all();
    widgets::closeThroughModalDialogs(window);
    // Set only when a delete event gets as far as the handler below, which shows that the request
    // went on to the window after the notice.
    bool windowAskedToClose = false;
    window.signal_delete_event().connect([&](GdkEventAny*) {
      windowAskedToClose = true;
      return true;  // the test keeps the window
    });
    widgets::Navigator navigator(stack);
    widgets::Navigator::setRoot(&navigator);
    auto shown = showRecoveryNoticeDialog(base, *recoveryNoticeText(notice, false, *english));
    ASSERT_TRUE(shown);
    bool closed = false;
    // The task moves into the coroutine's frame, but `done` refers to the local `closed`, which
    // must therefore live until the wait is over.
    core::spawn([](core::Task<void> wait, bool& done) -> core::Task<void> {
      co_await std::move(wait);
      done = true;
    }(std::move(*shown), closed));
    settle();
    auto* dialog = dynamic_cast<RecoveryNoticeDialog*>(&navigator.top()->widget());
    ASSERT_NE(dialog, nullptr);
    widgets::testing::saveScreen(widgets::testing::WindowPixels::capture(*dialog), name);

    // The window system's close request for the program's window.
    GdkEvent* request = gdk_event_new(GDK_DELETE);
    // Freeing the event drops a reference to its window, so the event needs one of its own;
    // without it the window would lose a reference it still counts on.
    request->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    request->any.send_event = TRUE;
    // GDK queues a copy, which is why the event can be freed at once.
    gdk_event_put(request);
    gdk_event_free(request);
    // Closing takes several turns of the loop, so this settles up to ten times, about 2 s of sleep
    // at most, and stops early once the window was asked.
    for (int i = 0; i < 10 && !windowAskedToClose; ++i) settle();
    EXPECT_TRUE(closed);
    // The base label in the stack is not counted as a route, so depth 0 means that the notice is
    // gone.
    EXPECT_EQ(navigator.depth(), 0u);
    EXPECT_TRUE(windowAskedToClose);
    // The navigator is a local of this pass, so the root is cleared before it goes and the next
    // pass sets its own.
    widgets::Navigator::setRoot(nullptr);
  }
}

}  // namespace
}  // namespace qzv::maintenance
