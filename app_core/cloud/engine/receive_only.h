// The failure of a local edit refused because this device only receives the library.
#pragma once

#include <string>

#include "core/errors.h"

namespace qzv::cloud {

// Prints as "ReceiveOnlyLockedException(<scope>, <detail>)"; the scope names the refused kind of
// edit ("band", "createSong", "importSongs", "permanentDelete", "syncedPrefs").
class ReceiveOnlyLockedException : public core::Exception {
 public:
  ReceiveOnlyLockedException(std::string scope, std::string detail)
      : core::Exception("ReceiveOnlyLockedException(" + scope + ", " + detail + ")"),
        scope_(std::move(scope)),
        detail_(std::move(detail)) {}
  const std::string& scope() const { return scope_; }
  const std::string& detail() const { return detail_; }

 private:
  std::string scope_;
  std::string detail_;
};

}  // namespace qzv::cloud
