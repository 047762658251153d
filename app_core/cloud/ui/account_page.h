// The account tab of the settings panel. Signed out it is the sign-in and sign-up form of the cloud
// account (with the confirmation wait, the resend with its cooldown and the forgotten password);
// signed in it shows the account with its artist name, this device's sync status and, folded away,
// the password change and the account deletion. It watches the current user, the auth service's
// state and the sync state, and every awaited step checks that the page is still shown.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/ui/busy_button.h"
#include "cloud/ui/error_colour.h"
#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/seams.h"
#include "core/task.h"
#include "settings/state_holders.h"
#include "settings/ui/settings_parts.h"

namespace qzv::core {
class Container;
}

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::cloud::ui {

// The account deletion section under the folded account management (made by the deletion
// feature; the page leaves its place empty while none is registered).
class AccountDeletionSection {
 public:
  static constexpr std::string_view kSeamName = "cloud::ui::AccountDeletionSection";
  virtual ~AccountDeletionSection() = default;
  virtual Gtk::Widget* makeDeletionSection(const std::string& email) = 0;
};

// The update notice under the sync status (made by the update check; none: no notice).
class AccountUpdateNotice {
 public:
  static constexpr std::string_view kSeamName = "cloud::ui::AccountUpdateNotice";
  virtual ~AccountUpdateNotice() = default;
  virtual Gtk::Widget* makeUpdateNotice() = 0;
};

// What the account page needs of the rooms above the cloud: the library's rows that carry the
// account's artist name, and the question about unsaved changes that a quit asks too.
class AccountPageLinks {
 public:
  static constexpr std::string_view kSeamName = "cloud::ui::AccountPageLinks";
  virtual ~AccountPageLinks() = default;
  // Gives the account's own library rows (its artists row, its band members' rows) the name.
  virtual core::Task<void> renameAccountRows(std::string userId, std::string name) = 0;
  // Before a sign-out: false when the user chose to stay (unsaved changes kept open).
  virtual core::Task<bool> mayLeaveUnsavedChanges() = 0;
};

// The seams above that the composition root registers and checks at start-up.
std::vector<core::SeamKey> accountPageSeams();

// "just now", "12s ago", "5m ago", "3h ago", else "5.3.2024 9:07" (local time).
std::string relativeSyncTime(const l10n::AppLocalizations& catalog, std::chrono::system_clock::time_point t,
                             std::chrono::system_clock::time_point now);

// Whole seconds of a remaining cooldown, rounded up.
int cooldownSeconds(std::chrono::milliseconds remaining);

// The Wi-Fi sync card of the signed-in panel (a managed widget), given by the composition root;
// until it is given, the panel has no such card.
struct AccountPageWifiSyncSlot {
  std::function<Gtk::Widget*()> makeCard = []() -> Gtk::Widget* { return nullptr; };
};

class AccountPage : public Gtk::ScrolledWindow {
 public:
  explicit AccountPage(core::Container& services);
  ~AccountPage() override;

  // For tests: the controls by role.
  Gtk::Entry& emailField() { return email_; }
  Gtk::Entry& passwordField() { return password_; }
  Gtk::Button& submitButton() { return submit_; }
  Gtk::Button& modeToggle() { return toggleMode_; }
  Gtk::Button& forgotButton() { return forgot_; }
  Gtk::Button& resendButton() { return unconfirmedResend_; }
  Gtk::Button& signOutButton() { return signOut_; }
  Gtk::Entry& artistNameField() { return artistName_; }
  Gtk::Label& statusText() { return statusText_; }
  Gtk::Label& errorText() { return error_; }
  Gtk::Button& advancedHeader() { return advancedHeader_; }
  Gtk::Button& changePasswordButton() { return changePassword_; }
  Gtk::Button& syncNowButton() { return syncNow_; }
  bool signUpMode() const { return signUpMode_; }
  bool confirmationSent() const { return confirmationSent_; }
  const std::optional<std::string>& unconfirmedEmail() const { return unconfirmedEmail_; }
  bool formShown() const { return form_.get_visible(); }
  // The page re-renders its last-synced text every 10 s while this is set.
  bool refreshTimerRunning() const { return refreshTimer_.active(); }

 private:
  core::Container& services_;
  void buildForm();
  void buildPanel();
  void buildManagement();
  void render();
  void renderForm();
  void renderPanel();
  void renderStatus(const settings::SyncState& sync);
  void prefill();
  void submit();
  void resend(std::string email);
  void forgotPassword();
  void toggleMode();
  void signOut();
  void loadArtistName(const std::string& userId);
  void saveDisplayName();
  void changeDirection(settings::SyncDirection direction);
  void openChangePassword();
  void syncNow();
  void restartRefresh();
  void snack(std::string text, std::chrono::milliseconds duration = std::chrono::seconds(4));
  std::shared_ptr<const l10n::AppLocalizations> catalog() const;

  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label title_;
  // The form.
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label description_;
  Gtk::Box returningNote_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label returningText_;
  Gtk::Label heading_;
  Gtk::Box fields_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Entry email_;
  Gtk::Entry password_;
  Gtk::Label error_;
  Gtk::Button unconfirmedResend_;
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  BusyButton submit_;
  Gtk::Button toggleMode_;
  Gtk::Button forgot_;
  Gtk::Box confirmation_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Label confirmationText_;
  Gtk::Label confirmationHelp_;
  Gtk::Button confirmationResend_;
  Gtk::Button backToSignIn_;
  // The panel.
  Gtk::Box panel_{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label accountEmail_;
  Gtk::Label accountSubtitle_;
  Gtk::Button signOut_;
  Gtk::Entry artistName_;
  Gtk::Spinner artistSpinner_;
  Gtk::Label syncTitle_;
  Gtk::Image statusIcon_;
  Gtk::Spinner statusSpinner_;
  Gtk::Label statusText_;
  Gtk::Button syncNow_;
  Gtk::Button advancedHeader_;
  Gtk::Label advancedLabel_;
  Gtk::Image advancedIcon_;
  Gtk::Box advanced_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Button changePassword_;
  Gtk::Box deletionPlace_{Gtk::ORIENTATION_VERTICAL, 0};

  bool signUpMode_ = false;
  bool confirmationSent_ = false;
  std::optional<std::string> unconfirmedEmail_;
  bool advancedExpanded_ = false;
  bool returningUserHint_ = false;
  bool prefillAttempted_ = false;
  bool savingArtistName_ = false;
  std::optional<std::string> loadedProfileUserId_;
  std::string lastSavedArtistName_;
  std::optional<std::string> shownUserId_;
  std::optional<std::string> deletionFor_;
  std::unique_ptr<ErrorColour> errorColour_;
  core::Timer refreshTimer_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The page as the settings panel's sync tab makes it.
std::shared_ptr<settings::SettingsAccountPage> accountPagePart(core::Container& services);

}  // namespace qzv::cloud::ui
