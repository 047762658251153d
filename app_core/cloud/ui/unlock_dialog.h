// The dialog that unlocks the account's encrypted data on this device with the account's e-mail and
// password, and the rule that shows it at most once at a time: a request while one is open shows no
// second, the same episode of the need (the sync state's encryption lock) is asked once unless the
// user cancelled, and nothing is asked while a recovery link is being handled.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>

#include "cloud/ui/busy_button.h"
#include "cloud/ui/error_colour.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/container.h"
#include "core/task.h"

namespace qzv::cloud::ui {

class UnlockEncryptionDialog : public Gtk::Dialog {
 public:
  UnlockEncryptionDialog(core::Container& services, std::string email);
  ~UnlockEncryptionDialog() override;
  Gtk::Entry& emailField() { return email_; }
  Gtk::Entry& passwordField() { return password_; }
  Gtk::Button& unlockButton() { return unlock_; }
  Gtk::Button& cancelButton() { return cancel_; }
  Gtk::Label& errorLine() { return error_; }
  bool busy() const { return busy_; }
  // The Unlock button and Enter in the password field.
  void submitUnlockDialog();

 private:
  void render();
  void close(bool unlocked);
  core::Container& services_;
  Gtk::Entry email_, password_;
  Gtk::Label error_;
  Gtk::Button cancel_;
  BusyButton unlock_{14};
  bool busy_ = false;
  bool closing_ = false;
  std::optional<std::string> errorText_;
  std::optional<std::string> openedFor_;  // the signed-in user id at opening
  ErrorColour errorColour_{&error_};
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Shows the dialog over the context's navigator (the root navigator without one); true when the
// account was unlocked.
core::Task<bool> showUnlockDialog(core::Container& services, Gtk::Widget* context, std::string email);

// The process's prompt state.
struct UnlockPromptState {
  bool handled = false;  // asked (or answered) in this episode of the need
  bool open = false;     // a dialog shows
};

// Schedules the dialog after the current frame when the need is there, nothing asked yet in this
// episode and no recovery link runs; returns at once.
void scheduleStartupPromptOnce(core::Container& services, Gtk::Widget* context, std::optional<std::string> email);
// Shows the dialog unless one is open; completes when it closed.
core::Task<void> showGuardedPromptOnce(core::Container& services, Gtk::Widget* context,
                                       std::optional<std::string> email);
// The sync state asks for the unlock (its encryption lock).
bool unlockNeeded(core::Container& services);

// The sync status's tap: clears the episode's mark; when the unlock is needed and no cycle runs,
// shows the dialog and answers true; otherwise answers false (the tap then syncs).
bool unlockFromSyncStatusTap(core::Container& services, Gtk::Widget& context);

// Over the root screen: offers the dialog whenever the sync state starts asking for the unlock, and
// ends the episode when it stops asking. Renders nothing.
class UnlockOfferWatcher {
 public:
  UnlockOfferWatcher(core::Container& services, Gtk::Widget& root);
  ~UnlockOfferWatcher();

 private:
  void evaluate();
  core::Container& services_;
  Gtk::Widget& root_;
  core::Connections watches_;
};

}  // namespace qzv::cloud::ui
