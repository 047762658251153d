// The change-password dialog: it checks first that the local library is complete enough to be
// re-encrypted under the new password (checking, warn or block views), then takes the passwords
// (the form), runs the change through the auth service and reports the outcome (done, or a snack
// bar after a recovery link). Also the reset-link question the account page shares with it.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <optional>
#include <string>

#include "cloud/account/auth_service.h"
#include "settings/state_holders.h"
#include "cloud/account/password_rules.h"
#include "cloud/ui/busy_button.h"
#include "cloud/ui/error_colour.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::cloud::ui {

enum class PasswordDialogMode { askCurrent, recovery };

class ChangePasswordDialog : public Gtk::Dialog {
 public:
  ChangePasswordDialog(core::Container& services, PasswordDialogMode mode);
  ~ChangePasswordDialog() override;

  // The view shown: "checking", "warn", "block", "form" or "done".
  std::string view() const;
  bool busy() const { return busy_; }
  Gtk::Entry& currentField() { return current_; }
  Gtk::Entry& newField() { return new_; }
  Gtk::Entry& confirmField() { return confirm_; }
  Gtk::Button& submitButton() { return submit_; }
  Gtk::Button& forgotButton() { return forgot_; }
  Gtk::Button& continueAnywayButton() { return continueAnyway_; }
  Gtk::Button& syncNowButton() { return syncNow_; }
  Gtk::Label& errorText() { return error_; }
  void submit();
  // Shows the plan as the provider answered it (the dialog asks for it when it opens).
  void showPlan(std::optional<PasswordChangePlan> plan);

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_delete_event(GdkEventAny* event) override;

 private:
  void build();
  void buildForm();
  void render();
  void sendResetLink();
  void close(bool passwordUpdated = false);

  core::Container& services_;
  PasswordDialogMode mode_;
  std::optional<PasswordChangePlan> plan_;
  bool busy_ = false;
  bool done_ = false;
  bool acknowledged_ = false;
  std::optional<std::string> errorText_;
  std::optional<std::string> shownUserId_;  // the signed-in account the fields were typed for
  Gtk::Stack views_;
  Gtk::Box checking_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Box problem_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label problemTitle_, problemDetail_;
  Gtk::Button problemCancel_, continueAnyway_, syncNow_;
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Entry current_, new_, confirm_;
  Gtk::Button forgot_;
  Gtk::Label error_;
  Gtk::Label progress_;
  Gtk::Button cancel_;
  BusyButton submit_;
  Gtk::Box doneView_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label* doneText_ = nullptr;
  ErrorColour errorColour_{&error_};
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Opens the dialog over the context's navigator; completes when it closes.
core::Task<void> showChangePasswordDialog(core::Container& services, Gtk::Widget& context, PasswordDialogMode mode);
// Whether the dialog opened by the link handler is still open.
bool recoveryPasswordDialogOpen();

// The question before a reset e-mail is sent; true for "send".
core::Task<bool> askResetQuestion(Gtk::Widget& context);

// The re-encryption progress line ("… (done/total)") while a pass runs; empty otherwise.
std::string rekeyProgressLine(const l10n::AppLocalizations& catalog, const settings::SyncState& sync);

}  // namespace qzv::cloud::ui
