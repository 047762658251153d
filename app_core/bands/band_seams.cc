// The bands room's seams.
#include "bands/band_seams.h"

#include "bands/band_copy_access.h"
#include "bands/band_key_provisioning.h"
#include "bands/band_realtime.h"

namespace qzv::bands {

std::vector<core::SeamKey> bandSeams() {
  return {core::seamKey<BandCopyAccess>(), core::seamKey<BandKeyWork>(), core::seamKey<BandRealtimeGate>()};
}

}  // namespace qzv::bands
