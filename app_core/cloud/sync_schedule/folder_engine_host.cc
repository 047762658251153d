// The host of an engine that runs without the program's screens.
#include "cloud/sync_schedule/folder_engine_host.h"

#include <glib.h>

#include "cloud/pull/conflict_keeping_purge.h"
#include "cloud/pull/sync_purges.h"

namespace qzv::cloud {

// Gives the engine fixed answers for the key, the bands and the version, so those steps finish
// without waiting on anything, and hands out the folders and the reorder write given here.
FolderSyncEngineHost::FolderSyncEngineHost(std::filesystem::path libraryFolder, std::filesystem::path attachmentsRoot,
                                           SetlistReorderWrite reorder)
    : libraryFolder_(std::move(libraryFolder)), attachmentsRoot_(std::move(attachmentsRoot)), reorder_(std::move(reorder)) {}

core::Task<std::shared_ptr<e2ee::LibraryDataKey>> FolderSyncEngineHost::restoreKeyFromStorage() { co_return nullptr; }

core::Task<void> FolderSyncEngineHost::adoptBandCopies() { co_return; }

std::function<std::string(const std::string&)> FolderSyncEngineHost::purgeCopyTitles() { return defaultPurgeCopyTitle; }

core::Task<std::string> FolderSyncEngineHost::appVersion() { co_return "unknown"; }

// GLib owns this text and never returns null, so it is copied into the string and not freed.
std::string FolderSyncEngineHost::deviceDisplayName() { return g_get_host_name(); }

}  // namespace qzv::cloud
