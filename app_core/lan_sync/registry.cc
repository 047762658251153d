#include "lan_sync/registry.h"

#include "core/container.h"

namespace qzv::lan_sync {

LanSyncRegistries& lanSyncRegistries() { return core::Container::global().get<LanSyncRegistries>(); }

}  // namespace qzv::lan_sync
