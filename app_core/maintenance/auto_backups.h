// The automatic backups that a start after a version change writes (settings/backup_name.h): their
// list for the maintenance page and the restore of one of them over the live library.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "settings/backup_name.h"

namespace qzv::core {
class Container;
}

namespace qzv::maintenance {

struct AutoBackupListState {
  enum class Kind { loaded, restoring, restored, failed };
  Kind kind = Kind::loaded;
  std::vector<settings::AutoBackupEntry> entries;  // loaded: newest first
  std::string message;                             // restored, failed
  bool operator==(const AutoBackupListState&) const = default;
};

// The entries of the folder that parse, newest first by the time in their names.
std::vector<settings::AutoBackupEntry> readAutoBackupEntries(const std::filesystem::path& folder);
// "v1.2.3  —  2024-05-06 07:08".
std::string autoBackupRowText(const settings::AutoBackupEntry& entry);

class AutoBackupList : public core::Notifier<AutoBackupListState> {
 public:
  explicit AutoBackupList(core::Container& container) : container_(container) {}
  void refresh();
  // Copies the backup beside the database, checks it, arms the purge skip, then closes the live
  // library (bounded) and renames the copy over it; the live library stays as it was on any
  // fault before the close. One at a time (also with a bundle's backup or restore and the wipe).
  core::Task<void> autoRestoreFromBackup(settings::AutoBackupEntry entry);
  // For tests: a close that stands in for the library's.
  std::function<core::Task<bool>()> closeOverride;

 private:
  core::Container& container_;
};

}  // namespace qzv::maintenance
