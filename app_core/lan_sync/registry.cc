// The process-wide registries of running Wi-Fi sync servers and peer discoveries: each adds itself
// while it runs and removes itself when it stops.
#include "lan_sync/registry.h"

#include "core/container.h"

namespace qzv::lan_sync {

LanSyncRegistries& lanSyncRegistries() { return core::Container::global().get<LanSyncRegistries>(); }

}  // namespace qzv::lan_sync
