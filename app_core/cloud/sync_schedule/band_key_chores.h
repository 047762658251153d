// The cycle's band key steps, which the band key service (above the sync schedule) carries out;
// the composition root registers it: the provisioning owed since a band was made offline, retried
// right after the push, and the check for bands whose key is not on this device.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"

namespace qzv::cloud {

class BandKeyChores {
 public:
  static constexpr std::string_view kSeamName = "cloud::BandKeyChores";
  virtual ~BandKeyChores() = default;
  // The pending bands retried (a band no longer the user's leaves the pending set).
  virtual core::Task<std::set<std::string>> retryProvisionAfterPush() = 0;
  // The ids of the user's bands whose key is still missing after asking again (each band at most
  // every 300 s unless forced).
  virtual core::Task<std::vector<std::string>> missingBandKeyCheck(bool force) = 0;
};

}  // namespace qzv::cloud
