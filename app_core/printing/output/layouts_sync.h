// The layouts' family for the sync: the sheet's display layouts (the built-in default stays on
// this device) and the print layouts.
#pragma once

#include <memory>

#include "cloud/engine/synced_table.h"

namespace qzv::printing {

std::shared_ptr<cloud::SyncedTable> makeLayoutsSync();

}  // namespace qzv::printing
