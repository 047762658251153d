// The lighting tables' family for the sync: fixtures, scenes and chases, rows of their owner with
// no rule beyond their sealed names.
#pragma once

#include <memory>

#include "cloud/engine/synced_table.h"

namespace qzv::lighting {

std::shared_ptr<cloud::SyncedTable> makeLightingSync();

}  // namespace qzv::lighting
