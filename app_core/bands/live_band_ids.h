// The bands whose live session this device leads or follows (none: none). The live sessions set
// them; the band pull reads them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

struct LiveBandIds {
  core::Notifier<std::optional<std::string>> leadingBandId;
  core::Notifier<std::optional<std::string>> followingBandId;
  static std::shared_ptr<LiveBandIds> create(core::Container&) { return std::make_shared<LiveBandIds>(); }
};

}  // namespace qzv::bands
