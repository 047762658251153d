// The bridges of every synced table, one per family, from the rooms that own the tables: what the
// composition root registers for the sync engine (and what tests and tools that push and pull
// through the engine build the same way).
#pragma once

#include <memory>

#include "library/library_sync.h"

namespace qzv::app {

// Complete: the start refuses a synced table without a bridge by its name.
std::shared_ptr<cloud::SyncedTables> makeSyncedTables(library::SongsSync::SheetUpload uploadSheet);

}  // namespace qzv::app
