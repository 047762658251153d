// The maintenance tab of the settings panel: expandable cards, one open at a time, for backup and
// restore (with the automatic backups and the library database's path), display layouts,
// instruments, diagnostics, updates, the danger zone and, while a user is signed in, the devices. The cards keep their indices (backup 0,
// display 1, instruments 2, diagnostics 3, danger 4, updates 5, devices 6) for requests to open
// one. The page shows the progress and results of the backup/restore controller and of the
// maintenance controller while it is open; the work itself goes on when it closes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/seams.h"
#include "maintenance/backup_restore.h"
#include "settings/backup_name.h"
#include "settings/ui/settings_parts.h"
#include "settings/ui/settings_rows.h"
#include "widgets/ui/setting_fields.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {
class BackupProgressDialog;
}

namespace qzv::maintenance::ui {

enum class MaintenanceCard { backup = 0, display = 1, instruments = 2, diagnostics = 3, danger = 4, updates = 5, devices = 6 };

// A request from another screen to open one card when the page shows next (taken once).
class MaintenanceSectionRequest : public core::Notifier<std::optional<int>> {};

// The update check's tile, made by the update check's owner; the updates card is shown once one is
// registered.
class MaintenanceUpdateCheckTile {
 public:
  static constexpr std::string_view kSeamName = "maintenance::MaintenanceUpdateCheckTile";
  virtual ~MaintenanceUpdateCheckTile() = default;
  virtual Gtk::Widget* makeUpdateCheckTile() = 0;
};

// The library repair's tile, made by the library repair's owner; the backup card shows it once one
// is registered.
class MaintenanceLibraryRepairTile {
 public:
  static constexpr std::string_view kSeamName = "maintenance::MaintenanceLibraryRepairTile";
  virtual ~MaintenanceLibraryRepairTile() = default;
  virtual Gtk::Widget* makeLibraryRepairTile() = 0;
};

class MaintenancePage : public settings::SettingsPage {
 public:
  explicit MaintenancePage(core::Container& services);
  ~MaintenancePage() override;

  int openCard() const { return openCard_; }
  void setCardExpanded(MaintenanceCard card, bool expanded);
  widgets::SettingsSection* card(MaintenanceCard card);
  bool progressDialogShown() const { return progressDialog_ != nullptr; }
  cloud::BackupProgressDialog* progressDialog() const { return progressDialog_; }
  // Controls the tests reach by name.
  Gtk::Widget* control(const std::string& name);

  // The flows behind the rows, awaitable for tests.
  core::Task<void> runBackupFlow();
  core::Task<void> runRestoreFlow(std::optional<std::string> pickedPath = std::nullopt);
  core::Task<void> runWipeWithProgress();
  core::Task<void> runAppReset();
  core::Task<void> runSignOut();
  core::Task<void> runAutoRestore(settings::AutoBackupEntry entry);

  // Asks where a bundle goes (the desktop's save chooser); tests put in their own.
  std::function<core::Task<std::optional<std::filesystem::path>>(std::string suggestedName)> chooseBackupDestination;
  // Asks for a backup to restore (the desktop's open chooser); tests put in their own.
  std::function<core::Task<std::optional<std::string>>()> chooseBackupToRestore;

 private:
  core::Container& services_;
  void build();
  Gtk::Box& addCard(MaintenanceCard card, const std::string& title, const std::string& icon);
  void buildBackup(Gtk::Box& body);
  void buildDisplay(Gtk::Box& body);
  void buildInstruments(Gtk::Box& body);
  void buildDiagnostics(Gtk::Box& body);
  void buildDanger(Gtk::Box& body);
  void buildAutoBackups(Gtk::Box& body);
  void onBackupState(const BackupRestoreState& state);
  void onMaintenanceState();
  void onAutoBackupState();
  void closeProgressDialog();
  void showError(const std::string& area, const std::string& text);
  static bool signedIn();
  void name(const std::string& n, Gtk::Widget& w) { controls_[n] = &w; }

  int openCard_ = -1;
  bool applyingAccordion_ = false;
  bool wipeRunning_ = false;
  bool backupBusyShown_ = false;
  bool maintenanceBusyShown_ = false;
  bool signedInShown_ = false;
  std::map<MaintenanceCard, widgets::SettingsSection*> cards_;
  std::map<std::string, Gtk::Widget*> controls_;
  cloud::BackupProgressDialog* progressDialog_ = nullptr;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The settings panel's maintenance tab (registered by the composition root).
std::shared_ptr<settings::SettingsMaintenancePage> maintenancePagePart(core::Container& services);

}  // namespace qzv::maintenance::ui
