// The offer to sign the same account in again after a sign-out the user did not ask for (an
// expired or revoked session): an invisible checker that the root screen places, which asks once
// per such sign-out and e-mail, and the small dialog that signs in (bounded by 45 s; a late
// success still closes it).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <chrono>
#include <optional>
#include <string>

#include "cloud/ui/busy_button.h"
#include "cloud/ui/error_colour.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::cloud::ui {

class SignInAgainDialog : public Gtk::Dialog {
 public:
  static constexpr std::chrono::seconds kSignInLimit{45};
  explicit SignInAgainDialog(std::string email);
  ~SignInAgainDialog() override;
  Gtk::Entry& emailField() { return email_; }
  Gtk::Entry& passwordField() { return password_; }
  Gtk::Button& signInButton() { return signIn_; }
  Gtk::Button& dismissButton() { return dismiss_; }
  Gtk::Label& errorText() { return error_; }
  bool busy() const { return busy_; }
  void submit();

 private:
  void render();
  void close();
  Gtk::Entry email_, password_;
  Gtk::Label error_;
  Gtk::Button dismiss_;
  BusyButton signIn_;
  bool busy_ = false;
  std::optional<std::string> errorText_;
  ErrorColour errorColour_{&error_};
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// Shows the dialog over the context's navigator and completes when it closes.
core::Task<void> showSignInAgainDialog(Gtk::Widget& context, std::string email);

// Renders nothing; once auth has settled it checks, once, whether to offer the sign-in again.
class SignedOutPromptChecker : public Gtk::Box {
 public:
  explicit SignedOutPromptChecker(core::Container& services);
  ~SignedOutPromptChecker() override;
  bool done() const { return done_; }

 private:
  void evaluate();
  core::Task<void> check();
  core::Container& services_;
  bool done_ = false;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::cloud::ui
