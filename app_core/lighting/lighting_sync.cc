// The lighting tables' bridge to the sync engine (see lighting_sync.h).
#include "lighting/lighting_sync.h"

namespace qzv::lighting {

std::shared_ptr<cloud::SyncedTable> makeLightingSync() {
  return std::make_shared<cloud::PlainSyncedTables>(
      "lighting", std::vector<cloud::SyncedTableRules>{
                      {.name = "dmx_fixtures", .sealedColumns = {"name", "manufacturer", "model", "notes"}},
                      {.name = "dmx_scenes", .sealedColumns = {"name", "description"}},
                      {.name = "dmx_chases", .sealedColumns = {"name"}}});
}

}  // namespace qzv::lighting
