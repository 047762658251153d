// The manual backup and its restore, run one at a time through the one `BackupRestoreController`,
// and the peek into a backup before the user confirms its restore.
//
// A restore is staged whole beside the live library (the database as
// "tamberlo.db.restore_pending.part", each replaced folder as "<folder>.restore_staged", the
// preferences as "tamberlo.db.restore_prefs.json.part"), checked, given this device's identity and
// the sync flags, and only then named as staged. The live library is then closed (bounded) and the
// staged restore swapped in (database/restore_swap.h); when the close does not finish in time the
// staged restore stays for the next start. Any fault before the close leaves the live library as it
// was and nothing staged behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <array>
#include <map>
#include <utility>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "core/notifier.h"
#include "core/seams.h"
#include "core/task.h"
#include "maintenance/bundle_reader.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}
namespace qzv::settings {
class PreferencesNotifier;
}

namespace qzv::maintenance {

struct BackupRestoreState {
  enum class Kind { idle, preparing, progress, succeeded, failed };
  Kind kind = Kind::idle;
  bool isBackup = false;      // progress
  std::int64_t done = 0;      // progress
  std::int64_t total = 0;     // progress
  std::string phase;          // progress: "database", "attachments" or "audio"
  std::string message;        // succeeded, failed
  std::string warning;        // succeeded: what the restore left out (the preferences) and why
  bool operator==(const BackupRestoreState&) const = default;
};

// The one work that replaces or copies the whole library at a time: a backup, a restore, the
// restore of an automatic backup, the wipe. `tryBegin` gives a token that ends it when dropped.
class LibraryWorkGate {
 public:
  class Token {
   public:
    Token() = default;
    explicit Token(LibraryWorkGate* gate) : gate_(gate) {}
    Token(Token&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Token& operator=(Token&& o) noexcept {
      release();
      gate_ = std::exchange(o.gate_, nullptr);
      return *this;
    }
    ~Token() { release(); }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    void release() {
      if (gate_) gate_->busy_ = false;
      gate_ = nullptr;
    }
    LibraryWorkGate* gate_ = nullptr;
  };
  Token tryBegin() {
    if (busy_) return Token();
    busy_ = true;
    return Token(this);
  }
  bool busy() const { return busy_; }

 private:
  bool busy_ = false;
};

class BackupRestoreController : public core::Notifier<BackupRestoreState> {
 public:
  explicit BackupRestoreController(core::Container& container);
  // preparing or progress: the backup rows are disabled.
  bool busy() const;
  void reset() { set(BackupRestoreState{}); }

  // Makes a bundle in a temporary folder, then asks `chooseDestination` (given the suggested
  // file name) where it goes and copies it there as "<dest>.part" renamed over the destination.
  using DestinationChooser = std::function<core::Task<std::optional<std::filesystem::path>>(std::string suggestedName)>;
  core::Task<void> createBackupBundle(bool includeAudio, bool includeDeleted, DestinationChooser chooseDestination);

  // Restores a bundle or a legacy ".db" file.
  core::Task<void> restoreBackup(bool includeDeleted, bool restorePreferences, std::filesystem::path path);

  // The limits bundles are read within; for tests, a hook told each swap step and a close that
  // stands in for the library's.
  BundleLimits limits;
  std::function<void(std::string_view)> swapStepHook;
  std::function<core::Task<bool>()> closeOverride;

 private:
  void setProgress(bool isBackup, std::int64_t done, std::int64_t total, std::string_view phase);
  core::Container& container_;
};

// The server's purge head for a restore: none while signed out or while the program has no sync
// engine. Implemented by the sync engine's owner and registered by the composition root.
class RestorePurgeHead {
 public:
  static constexpr std::string_view kSeamName = "maintenance::RestorePurgeHead";
  virtual ~RestorePurgeHead() = default;
  // At most 5 s; none on failure or time-out.
  virtual core::Task<std::optional<std::int64_t>> readPurgeHead() = 0;
};
// The application's version written into a bundle's manifest ("" when it cannot be read); the
// shell reads it from the build manifest.
class BackupAppVersion {
 public:
  static constexpr std::string_view kSeamName = "maintenance::BackupAppVersion";
  virtual ~BackupAppVersion() = default;
  virtual core::Task<std::string> appVersion() = 0;
};
std::vector<core::SeamKey> maintenanceSeams();

// How a restore takes the live library away and gives it back. The production handoff marks the
// library closing (every library-bound holder then stays away: `libraryReplacementInProgress`),
// drops the holders and closes the database within 10 s; `reopen` lets it open again.
struct LibraryHandoff {
  std::function<core::Task<bool>()> close;  // false when the close failed or ran out of time
  std::function<void()> reopen;
};
LibraryHandoff productionLibraryHandoff(core::Container& container);
// True while a restore or a wipe has taken the library away.
bool libraryReplacementInProgress(core::Container& container);

// ---- the peek

enum class BackupCategory { songs, sheetSongs, setlists, bands, members, tags, layouts, printLayouts };
inline constexpr std::array<BackupCategory, 8> kBackupCategories{
    BackupCategory::songs, BackupCategory::sheetSongs, BackupCategory::setlists, BackupCategory::bands,
    BackupCategory::members, BackupCategory::tags, BackupCategory::layouts, BackupCategory::printLayouts};
std::string_view backupCategoryKey(BackupCategory c);
std::string_view backupCategoryLabel(BackupCategory c);

// Every category, 0 where no count was obtained.
std::map<BackupCategory, std::int64_t> peekBackupCounts(const std::filesystem::path& path);
// Soft-deleted songs of the backup; 0 on any failure.
std::int64_t countDeletedSongsInBackup(const std::filesystem::path& path);
// The bundle has "preferences.json"; false on any failure.
bool bundleHasPreferences(const std::filesystem::path& path);
// The counts of a database file (the live one, or a copy).
std::map<BackupCategory, std::int64_t> countRowsByCategory(const std::filesystem::path& databaseFile);

// ---- pieces of the restore

struct BundleFolderBases;

// Unpacks a checked bundle: the database to `stagedDatabasePath`, its preferences (when a path is
// given and it has them), and every folder it replaces into that folder's staged twin (under
// `bases`, read on the main thread: this runs on a worker). Every byte
// is read and checked (size, CRC) on the way; the first fault throws BundleRejected naming the
// entry. Gives the live folders it staged.
std::vector<std::filesystem::path> extractBackupBundle(const core::ZipReader& archive, const BundleContents& contents,
                                                       const std::filesystem::path& stagedDatabasePath,
                                                       const std::optional<std::filesystem::path>& stagedPreferencesPath,
                                                       const std::function<void(std::int64_t, std::int64_t, std::string_view)>& onProgress,
                                                       const BundleFolderBases& bases);

void armPostRestoreReconcile(const std::filesystem::path& databasePath);
void armPostRestorePurgeSkip(const std::filesystem::path& databasePath, std::optional<std::int64_t> purgeHead);
// The restored library's rows that were never synced, for the prompt after the next sign-in.
void recordRestoredLibraryRows(const std::filesystem::path& databasePath);
// Writes this device's identity into the staged database: its "device_id" (removed there when this
// device has none, so no other device's id is taken over) and, when it has one, "sync_direction".
void writeDeviceIdentity(const std::filesystem::path& databasePath, const std::optional<std::string>& deviceId,
                         const std::optional<std::string>& syncDirection);

// Why a backup's preferences were not restored: their file nests deeper than the JSON reader takes,
// holds one value (or a list) instead of the preferences object, is not JSON at all, or could not
// be read or stored.
enum class PreferencesRestoreFault { tooDeep, notObject, notJson, notApplied };
// The fault of a preferences file's text; none when it reads as the preferences object.
std::optional<PreferencesRestoreFault> preferencesTextFault(std::string_view text);
// The sentence a restore adds when it left the preferences out.
std::string preferencesNotRestoredText(PreferencesRestoreFault fault);

// Applies a staged preferences file and deletes it. A file that cannot be read or applied is set
// aside once ("<file>.failed") and logged, so it is not tried again at every start. Never throws;
// gives why nothing was applied (none when it was, or when there is no file).
core::Task<std::optional<PreferencesRestoreFault>> applyRestoredPreferences(std::filesystem::path path,
                                                                            settings::PreferencesNotifier& preferences);

// Deletes the library database file and its "-wal" and "-shm" files, each when it exists; a
// file-system error on one file is ignored.
void deleteLibraryDatabaseFiles(const std::filesystem::path& databasePath);

}  // namespace qzv::maintenance
