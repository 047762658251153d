// The account deletion's screens: the danger card of the account page that starts the flow, the
// flow itself (warning, new band owners, typed confirmation, request, sign-out), the owner-transfer
// dialog with one row per band, the typed confirmation, and the pending-deletion dialog that the
// root screen's watcher shows while the signed-in account is scheduled for deletion.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/dialog.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/account/account_deletion.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "widgets/ui/confirm_dialogs.h"
#include "cloud/ui/account_page.h"

namespace qzv::widgets {
class Navigator;
}

namespace qzv::cloud::ui {

// The last confirmation: the account's e-mail typed again (compared trimmed and lower-cased).
class TypedDeletionConfirmDialog : public widgets::TypeToConfirmDialog {
 public:
  explicit TypedDeletionConfirmDialog(const std::string& email);
};
// Shows it over the context's navigator; true only when the user confirmed.
core::Task<bool> confirmTypedDeletion(Gtk::Widget& context, const std::string& email);

// Reads the candidates of a band (the deletion service's by default).
using CandidateLoader = std::function<core::Task<std::vector<TransferCandidate>>(std::string bandId)>;

// One band of the owner-transfer dialog: its name, then a thin progress bar while the band's
// members are read, the band's error text when that failed, else a drop-down of the members whose
// choice goes to `changed`.
class BandTransferRow : public Gtk::Box {
 public:
  enum class Shown { loading, failed, choices };
  BandTransferRow(BandTransferNeed band, std::string chosen, std::function<void(const std::string&)> changed,
                  CandidateLoader load = {});
  Shown shown() const { return shown_; }
  Gtk::ComboBoxText& choices() { return choices_; }
  const std::vector<TransferCandidate>& candidates() const { return candidates_; }
  const BandTransferNeed& band() const { return band_; }

 private:
  core::Task<void> load(CandidateLoader loader);
  BandTransferNeed band_;
  std::string chosen_;
  std::function<void(const std::string&)> changed_;
  Shown shown_ = Shown::loading;
  std::vector<TransferCandidate> candidates_;
  Gtk::Label name_;
  Gtk::Stack state_;
  Gtk::ProgressBar progress_;
  Gtk::Label error_;
  Gtk::ComboBoxText choices_;
  bool filling_ = false;
  core::Lifetime lifetime_;
};

// The new owner of every band the account owns with other members; answers the chosen map, or
// nothing when cancelled.
class BandOwnerTransferDialog : public Gtk::Dialog {
 public:
  BandOwnerTransferDialog(std::vector<BandTransferNeed> bands, Transfers initial, CandidateLoader load = {});
  const Transfers& transfers() const { return transfers_; }
  const std::vector<BandTransferRow*>& rows() const { return rows_; }
  Gtk::Button& continueButton() { return *continue_; }

 private:
  Transfers transfers_;
  Gtk::Label explanation_;
  Gtk::ScrolledWindow scroll_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 0};
  std::vector<BandTransferRow*> rows_;
  Gtk::Button* continue_ = nullptr;
};
core::Task<std::optional<Transfers>> chooseNewBandOwners(Gtk::Widget& context, std::vector<BandTransferNeed> bands,
                                                        Transfers initial);

// The deletion from the account page, for the account's e-mail; ends when the flow ends.
core::Task<void> deleteAccountFlow(Gtk::Widget& context, std::string email);

// The danger card of the account page: icon, title and explanation, and the button that runs
// `deleteAccountFlow` for the e-mail.
class AccountDeletionCard : public Gtk::Box {
 public:
  explicit AccountDeletionCard(std::string email);
  Gtk::Button& button() { return button_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void restyle();
  std::string email_;
  Gtk::Image icon_;
  Gtk::Box text_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_, explanation_;
  Gtk::Button button_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  sigc::connection themeWatch_;
  core::Lifetime lifetime_;
};

// Stands in front of the application while the account is scheduled for deletion: the date, a
// sign-out and a restore button. Only its buttons close it; while one of them runs both are
// disabled and the restore button shows a spinner.
class PendingDeletionDialog : public Gtk::Dialog {
 public:
  // What the buttons do: by default the deletion service's restore and the account's sign-out.
  struct Actions {
    std::function<core::Task<void>()> restore;
    std::function<core::Task<void>()> signOut;
  };
  explicit PendingDeletionDialog(AccountDeletionStatus status, Actions actions = {});
  ~PendingDeletionDialog() override;
  // Called when the dialog goes (however it was closed).
  // Told once when the dialog is gone; an empty function stops telling.
  void onGone(std::function<void()> gone) { gone_ = gone ? std::move(gone) : [] {}; }

  // The restore button: restores, tells the user and closes; on failure the dialog is usable again
  // and a snack bar that stays until dismissed says why.
  core::Task<void> restoreScheduledAccount();
  // The sign-out button: signs out and closes; on failure the dialog is usable again and says why.
  core::Task<void> signOutFromDeletionNotice();

  bool busy() const { return busy_; }
  Gtk::Button& restoreButton() { return restore_; }
  Gtk::Button& signOutButton() { return signOut_; }
  std::string message() const { return message_.get_text(); }

 private:
  void setBusy(bool busy);
  void reportFailure(const std::string& logText, std::exception_ptr error, bool restoring);
  Actions actions_;
  std::function<void()> gone_ = [] {};
  bool busy_ = false;
  Gtk::Label message_;
  Gtk::Button signOut_, restore_;
  Gtk::Stack restoreFace_;
  Gtk::Label restoreLabel_;
  Gtk::Spinner spinner_;
  core::Lifetime lifetime_;
};

// Shows the pending-deletion dialog over the root navigator while the account deletion status
// carries a deletion time (after the current frame, once), and closes it when the status is empty.
class PendingDeletionWatcher {
 public:
  explicit PendingDeletionWatcher(widgets::Navigator& root);
  ~PendingDeletionWatcher();
  PendingDeletionDialog* dialog() const { return dialog_; }

 private:
  void follow(const AsyncRead<AccountDeletionStatus>& status);
  widgets::Navigator& root_;
  PendingDeletionDialog* dialog_ = nullptr;
  bool opening_ = false;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

// The deletion card as the account page's deletion section (registered by the composition root).
std::shared_ptr<AccountDeletionSection> accountDeletionSectionPart();

}  // namespace qzv::cloud::ui
