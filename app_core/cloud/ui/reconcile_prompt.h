// The questions after a sign-in about library rows of another account and about a restored
// library's rows (each through the reconcile dialog), what the answers do, the chain that runs the
// sign-in prompts one after another, and the invisible control of the root screen that queues a
// run once per newly signed-in account, on every reconcile request and after the push parked rows
// of another account.
#pragma once

#include <gtkmm/box.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/push/foreign_rows.h"
#include "cloud/ui/reconcile_dialog.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/seams.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud::ui {

// A 4-second snack bar over the root screen; nothing while the root screen is not shown.
void showReconcileNotice(const std::string& text);

// The reconcile dialog over the root screen for a question of its own: once no recovery link is
// being handled, with the title and the message (given the number of listed rows) built from the
// root screen's catalog; nothing without a root screen. Gives the choice.
using ReconcileText = std::function<std::string(const l10n::AppLocalizations&, std::int64_t listed)>;
core::Task<std::optional<ReconcileChoice>> openReconcileDialog(core::Container& container, ReconcileScanResult rows,
                                                               std::string userId, ReconcileText title,
                                                               ReconcileText message);

// What a run of the sign-in prompts does for a user (the library reconcile's run).
class SignInPrompts {
 public:
  static constexpr std::string_view kSeamName = "cloud::ui::SignInPrompts";
  virtual ~SignInPrompts() = default;
  virtual core::Task<void> runSignInPrompts(std::string userId) = 0;
};

// What the library reconcile does with the choice of the reconcile dialog (upload the rows as the
// account's, or delete them on this device); the leave choice is the dialog run's own.
class ReconcileAnswerActions {
 public:
  static constexpr std::string_view kSeamName = "cloud::ui::ReconcileAnswerActions";
  virtual ~ReconcileAnswerActions() = default;
  virtual core::Task<void> apply(ReconcileChoice choice, ReconcileScanResult rows, std::string userId) = 0;
};

// The program's: an upload makes the rows the account's and sends them with a cycle (rows sealed
// under another key stay), a delete removes them from this device; the outcome in a snack bar.
class LibraryReconcileActions final : public ReconcileAnswerActions {
 public:
  explicit LibraryReconcileActions(core::Container& container) : container_(container) {}
  core::Task<void> apply(ReconcileChoice choice, ReconcileScanResult rows, std::string userId) override;

 private:
  core::Container& container_;
};

// The program's run: when the prompt about another account's rows is due (its marker), stores the
// marker of the current state, then asks and hands the answer on; a legacy marker is rewritten.
// Then the rows a restore of a device backup brought back, once per account.
class ForeignAccountPrompts final : public SignInPrompts {
 public:
  explicit ForeignAccountPrompts(core::Container& container) : container_(container) {}
  core::Task<void> runSignInPrompts(std::string userId) override;

 private:
  core::Task<void> runForeignPrompt(std::string userId);
  core::Container& container_;
};

// The seams above, which the composition root registers and checks at start-up.
std::vector<core::SeamKey> reconcileSeams();

// Runs the queued prompt runs one after another; a failed run is logged and the chain goes on.
class SignInPromptHost {
 public:
  using Run = std::function<core::Task<void>(std::string)>;
  explicit SignInPromptHost(Run run);
  void queueSignInPrompts(std::string userId);
  bool idle() const { return !running_ && pending_.empty(); }
  int runsStarted() const { return started_; }

 private:
  core::Task<void> drain();
  Run run_;
  std::deque<std::string> pending_;
  bool running_ = false;
  int started_ = 0;
  core::Lifetime lifetime_;
};

// The invisible control of the root screen (no size). It queues the sign-in prompts when an
// account signs in (not when the session of the account already signed in here comes back at
// start), and on every reconcile request.
class AccountReconcileWatcher : public Gtk::Box {
 public:
  // `run` defaults to the registered `SignInPrompts`.
  explicit AccountReconcileWatcher(core::Container& services, SignInPromptHost::Run run = {});
  ~AccountReconcileWatcher() override;
  SignInPromptHost& host() { return host_; }

 protected:
  void on_map() override;

 private:
  void userChanged();
  void queueAfterFrame(std::string id);
  core::Task<void> queueIfSignedIn(std::string id);
  void queueForSignedInUser();
  std::optional<std::string> seen_;
  bool waitingForMap_ = false;
  SignInPromptHost host_;
  core::Container& services_;
  core::Lifetime lifetime_;
  core::Connections watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qzv::cloud::ui
