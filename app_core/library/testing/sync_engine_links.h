// Test support: what a sync engine of a test works with beside its database and backend: a cycle state
// of its own, a folder host (the library's folder, or the program's folders when none is given) and
// the song storage's purge. Not part of the program.
#pragma once

#include <filesystem>

#include "cloud/engine/sync_engine.h"
#include "cloud/sync_schedule/folder_engine_host.h"
#include "cloud/engine/sync_cycle_state.h"
#include "core/paths.h"
#include "database/library_folder.h"
#include "library/song_storage_purge.h"

namespace qzv::library::testing {

struct SyncEngineLinks {
  SyncEngineLinks() : host(database::libraryDirectory(), core::paths().applicationSupportDirectory()) {}
  explicit SyncEngineLinks(const std::filesystem::path& folder, cloud::SetlistReorderWrite reorder = {})
      : host(folder, folder, std::move(reorder)) {}
  SyncEngineLinks(const SyncEngineLinks&) = delete;
  SyncEngineLinks& operator=(const SyncEngineLinks&) = delete;

  cloud::SyncEngine::Links links() { return {cycle, host, purge}; }

  cloud::SyncCycleState cycle;
  cloud::FolderSyncEngineHost host;
  SongStoragePurge purge;
};

// A key source for an engine without a loaded key.
inline cloud::SyncEngine::KeySource noDataKey() {
  return [] { return std::shared_ptr<cloud::e2ee::LibraryDataKey>(); };
}

}  // namespace qzv::library::testing
