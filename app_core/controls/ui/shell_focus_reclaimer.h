// Gives the keyboard back to the shell's window. The window's key handler sees every key before
// the focused control, so inside the window no key is lost to focus; what loses the pedal is
// the window itself losing the keyboard: a dialog of the application that had the keyboard
// closes and nothing gives it back (without a window manager, or under one that does not
// re-focus the parent). The reclaimer then brings the window back to the front and logs
// "shell_focus_reclaimed". A dialog that closes while the user works in another application
// (it did not have the keyboard) leaves the focus alone.
#pragma once

#include "core/connections.h"

#include <gtkmm/window.h>

#include <string>
#include <vector>

namespace qzv::controls {

class ShellFocusReclaimer {
 public:
  explicit ShellFocusReclaimer(Gtk::Window& window);
  ~ShellFocusReclaimer();
  ShellFocusReclaimer(const ShellFocusReclaimer&) = delete;
  ShellFocusReclaimer& operator=(const ShellFocusReclaimer&) = delete;

  // Starts listening (a second start does nothing); `stop` ends it until the next start.
  void start();
  void stop();
  bool running() const { return running_; }
  // How often the keyboard was given back so far.
  int reclaims() const { return reclaims_; }

 private:
  void scheduleCheck(const std::string& reason);
  void check();
  void followActiveDialog();

  Gtk::Window& window_;
  bool running_ = false;
  bool checkPending_ = false;
  std::string pendingReason_;
  int reclaims_ = 0;
  sigc::connection active_, follow_, idle_;
  core::Connections dialogHides_;
};

}  // namespace qzv::controls
