// For tests of the repair that need no live session: this device takes part in none.
#pragma once

#include <optional>
#include <string>

#include "cloud/library_repair/library_repair.h"

namespace qzv::cloud::testing {

class NoLiveSessionBandMarkers final : public LiveSessionBandMarkers {
 public:
  std::optional<std::string> leadingBand() const override { return std::nullopt; }
  std::optional<std::string> followingBand() const override { return std::nullopt; }
};

}  // namespace qzv::cloud::testing
