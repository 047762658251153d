// The layouts' bridge to the sync engine (see layouts_sync.h).
#include "printing/output/layouts_sync.h"

#include "database/conditions.h"

namespace qzv::printing {

// Hands the sync engine one family, "layouts", covering two tables: both seal their name and
// settings_json columns, and the default display layout's row id is listed as local only.
std::shared_ptr<cloud::SyncedTable> makeLayoutsSync() {
  return std::make_shared<cloud::PlainSyncedTables>(
      "layouts",
      std::vector<cloud::SyncedTableRules>{
          {.name = "display_layouts",
           .localOnlyRowIds = {std::string(database::kDefaultDisplayLayoutId)},
           .sealedColumns = {"name", "settings_json"}},
          {.name = "print_layouts", .sealedColumns = {"name", "settings_json"}}});
}

}  // namespace qzv::printing
