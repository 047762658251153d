// The host of an engine that runs without the program's screens (the command-line driver, a test's
// device): a sync state of its own, one folder for the safety copy of a catch-up and another for
// sheet files, no secure store (no stored key), no bands, kept copies titled "<title> (conflict
// copy)", the host's name as the device's. The sheet songs a pull names are kept for the caller.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "cloud/engine/sync_engine_host.h"

namespace qzv::cloud {

class FolderSyncEngineHost final : public SyncEngineHost {
 public:
  // `reorder` queues stranded set-list entries again (none: each goes up as a row of its own).
  FolderSyncEngineHost(std::filesystem::path libraryFolder, std::filesystem::path attachmentsRoot,
                       SetlistReorderWrite reorder = {});

  core::Notifier<settings::SyncState>& syncState() override { return syncState_; }
  core::Task<std::shared_ptr<e2ee::LibraryDataKey>> restoreKeyFromStorage() override;
  void pulledSheetSong(const std::string& songId) override { pulledSheetSongs_.push_back(songId); }
  core::Task<void> adoptBandCopies() override;
  std::function<std::string(const std::string& title)> purgeCopyTitles() override;
  core::Task<std::string> appVersion() override;
  std::string deviceDisplayName() override;
  std::filesystem::path libraryFolder() override { return libraryFolder_; }
  std::filesystem::path attachmentsRoot() override { return attachmentsRoot_; }
  void deviceRegistered(bool ok) override { registered_ = ok; }
  SetlistReorderWrite setlistReorderWrite() override { return reorder_; }

  // The sheet songs the pulls named so far, which go.
  std::vector<std::string> takePulledSheetSongs() { return std::exchange(pulledSheetSongs_, {}); }
  // The outcome of the last device registration (none before one).
  std::optional<bool> registered() const { return registered_; }

 private:
  core::Notifier<settings::SyncState> syncState_;
  std::filesystem::path libraryFolder_;
  std::filesystem::path attachmentsRoot_;
  SetlistReorderWrite reorder_;
  std::vector<std::string> pulledSheetSongs_;
  std::optional<bool> registered_;
};

}  // namespace qzv::cloud
