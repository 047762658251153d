// What the sync engine takes from the program around it: the sync state the screens watch, the key
// kept in the secure store, the hand-over of pulled sheet songs and of band copies, the titles of
// kept copies, the device's name and version for the registry, and the folders a catch-up's
// safety copy and a purge's sheet files lie in. The composition root implements it (a seam,
// checked at start); the command-line driver and the tests have their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/notifier.h"
#include "core/task.h"
#include "settings/state_holders.h"

namespace qzv::database {
class Connection;
}

namespace qzv::cloud {

namespace e2ee {
class LibraryDataKey;
}

// The write of a set list's entry order (the set lists' own, with its outbox entry).
using SetlistReorderWrite =
    std::function<void(database::Connection& db, const std::string& setlistId, const std::vector<std::string>& ids)>;

class SyncEngineHost {
 public:
  static constexpr std::string_view kSeamName = "cloud::SyncEngineHost";
  virtual ~SyncEngineHost() = default;

  // The sync state the screens watch; the pull publishes its progress and the unreadable rows.
  virtual core::Notifier<settings::SyncState>& syncState() = 0;
  // The key from the secure store when none is loaded (none: no key anywhere).
  virtual core::Task<std::shared_ptr<e2ee::LibraryDataKey>> restoreKeyFromStorage() = 0;
  // A pulled sheet song (not deleted) whose files should be fetched.
  virtual void pulledSheetSong(const std::string& songId) = 0;
  // After a pull with a band membership: the newer band copies adopted.
  virtual core::Task<void> adoptBandCopies() = 0;
  // A purged song's unsynced edit kept as a copy: made on the main loop before each purge pull,
  // it gives the copy's title for a song title on the database thread (so it holds what it needs).
  virtual std::function<std::string(const std::string& title)> purgeCopyTitles() = 0;
  // The application version and the device's display name for the device registry.
  virtual core::Task<std::string> appVersion() = 0;
  virtual std::string deviceDisplayName() = 0;
  // The library folder (a catch-up's safety copy goes there, beside the library's database) and
  // the folder holding "song_attachments".
  virtual std::filesystem::path libraryFolder() = 0;
  virtual std::filesystem::path attachmentsRoot() = 0;
  // After a device registration: whether the registry still knows this device.
  virtual void deviceRegistered(bool ok) = 0;
  // The set lists' reorder write, through which stranded set-list entries are queued again.
  virtual SetlistReorderWrite setlistReorderWrite() = 0;
};

}  // namespace qzv::cloud
