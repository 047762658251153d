// The shell's focus reclaimer.
#include "controls/ui/shell_focus_reclaimer.h"

#include <glibmm/main.h>

#include "diagnostics/log.h"

namespace qzv::controls {

ShellFocusReclaimer::ShellFocusReclaimer(Gtk::Window& window) : window_(window) {}

ShellFocusReclaimer::~ShellFocusReclaimer() { stop(); }

void ShellFocusReclaimer::start() {
  if (running_) return;
  running_ = true;
  // The window losing the keyboard: to one of the application's dialogs (followed until it
  // closes) or to another application (nothing to do).
  active_ = window_.property_is_active().signal_changed().connect([this] {
    if (!window_.is_active()) followActiveDialog();
  });
}

void ShellFocusReclaimer::stop() {
  running_ = false;
  active_.disconnect();
  follow_.disconnect();
  idle_.disconnect();
  checkPending_ = false;
  dialogHides_.disconnectAll();
  dialogHides_.clear();
}

void ShellFocusReclaimer::followActiveDialog() {
  // The dialog takes the keyboard just after the window gives it up: look once the loop is idle.
  follow_.disconnect();
  follow_ = Glib::signal_idle().connect([this] {
    dialogHides_.disconnectAll();
    dialogHides_.clear();
    for (auto* w : Gtk::Window::list_toplevels()) {
      if (w == &window_ || !w->get_visible()) continue;
      // A window of the application that has the keyboard when it closes hands it back.
      dialogHides_.push_back(w->signal_hide().connect([this, w] {
        if (w->is_active() || w->has_toplevel_focus()) scheduleCheck("dialog_closed");
      }));
    }
    return false;
  });
}

void ShellFocusReclaimer::scheduleCheck(const std::string& reason) {
  pendingReason_ = reason;
  if (checkPending_) return;  // changes before the check are folded into it
  checkPending_ = true;
  idle_ = Glib::signal_idle().connect([this] {
    checkPending_ = false;
    check();
    return false;
  });
}

void ShellFocusReclaimer::check() {
  dialogHides_.disconnectAll();
  dialogHides_.clear();
  if (!running_ || !window_.get_visible() || !window_.get_realized()) return;
  if (window_.is_active()) return;
  // Another of the application's windows has the keyboard: it is the user's choice.
  for (auto* w : Gtk::Window::list_toplevels()) {
    if (w != &window_ && w->get_visible() && w->is_active()) return;
  }
  ++reclaims_;
  diagnostics::logAdvanced("keyboard", "shell_focus_reclaimed", {{"reason", pendingReason_}});
  window_.present();
}

}  // namespace qzv::controls
