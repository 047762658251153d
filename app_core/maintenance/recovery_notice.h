// The notice after a damaged library was recovered at open (restored from the newest healthy
// backup, or reset to empty): read once from the file the recovery wrote beside the database,
// and shown once after the first frame.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/task.h"
#include "database/library_database.h"
#include "database/library_open.h"

namespace qzv::l10n {
class AppLocalizations;
}

namespace qzv::maintenance {

// `readRecoveryNotice`: the notice beside the database, or none. The file is deleted once read; a
// damaged one is deleted too and logged ("Recovery marker unreadable; ignored").
std::optional<database::DbRecoveryNotice> readRecoveryNotice(const std::filesystem::path& databasePath);

struct RecoveryNoticeText {
  std::string title;
  std::string body;
  bool lossPossible = false;  // shown with a warning, not a mark of success
  bool operator==(const RecoveryNoticeText&) const = default;
};

// The date of a backup in the locale's medium form ("Mar 5, 2026" in English).
std::string backupDateText(database::WallTime time, const std::string& localeName);

// The dialog's texts: a reset tells a signed-in user that synced songs come back, anyone else
// where to restore a backup; a restore names the backup's date ("—" without one); a salvage says
// how many songs were read back, how many came from the backup, and whether anything could not be. Where a damaged copy was set
// aside, the body says where; a log lost after an unclean stop is told on its own or added.
std::optional<RecoveryNoticeText> recoveryNoticeText(const database::DbRecoveryNotice& notice, bool signedIn,
                                                     const l10n::AppLocalizations& catalog);

// The root screen's invisible host of the notice (`DbRecoveryNoticeHost`).
class DbRecoveryNoticeHost {
 public:
  using AccountSource = std::function<bool()>;  // whether a user is signed in
  // Shows the dialog and completes once it is closed; none when the screen has no navigator.
  using ShowDialog = std::function<std::optional<core::Task<void>>(RecoveryNoticeText)>;

  DbRecoveryNoticeHost(database::LibraryDatabase& database, std::filesystem::path databasePath,
                       const l10n::AppLocalizations& catalog, AccountSource signedIn, ShowDialog show);

  // `showDbRecoveryNoticeOnce` (after the first frame): opens the library so that its recovery has
  // run, then shows its notice once. Failures are logged ("recovery notice failed").
  core::Task<void> showDbRecoveryNoticeOnce();
  bool looked() const { return looked_; }

 private:
  database::LibraryDatabase& database_;
  std::filesystem::path databasePath_;
  const l10n::AppLocalizations& catalog_;
  AccountSource signedIn_;
  ShowDialog show_;
  bool looked_ = false;
};

}  // namespace qzv::maintenance
