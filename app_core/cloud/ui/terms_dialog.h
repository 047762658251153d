// The terms of use before the account shares with other accounts: the dialog that records the
// acceptance and shows the full licence text, and the gate that shows it when needed.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cloud/ui/busy_button.h"
#include "cloud/ui/error_colour.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::cloud::ui {

// Where the licence asset is read from (the application's data folder); set by the composition.
void setLegalDataFolder(std::filesystem::path folder);

class SharingTermsDialog : public Gtk::Dialog {
 public:
  SharingTermsDialog();
  Gtk::Button& acceptButton() { return accept_; }
  Gtk::Button& licenceButton() { return licence_; }
  Gtk::Label& errorText() { return error_; }
  bool busy() const { return busy_; }
  void accept();
  void showLicenceText();

 private:
  void render();
  Gtk::Label error_;
  Gtk::Button licence_, cancel_;
  BusyButton accept_;
  bool busy_ = false;
  bool failed_ = false;
  ErrorColour errorColour_{&error_};
  core::Lifetime lifetime_;
};

// Shows the dialog; true when the terms were accepted.
core::Task<bool> showTermsDialog(Gtk::Widget& context);
// The gate before sharing: true at once while nobody is signed in or when accepted; a failed read
// is logged ("terms status unknown" on "safety") and then, as for a not yet accepted version, the
// dialog decides.
core::Task<bool> checkTermsStatus(Gtk::Widget& context);

}  // namespace qzv::cloud::ui
