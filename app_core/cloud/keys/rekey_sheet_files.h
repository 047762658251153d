// The sheet files' part of a re-key as the sheet transfers do it (the key work's
// `e2ee::RekeySheetFiles`, registered by the composition root).
#pragma once

#include "cloud/keys/rekey_sweep.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {

class SheetTransferRekeyFiles final : public e2ee::RekeySheetFiles {
 public:
  explicit SheetTransferRekeyFiles(core::Container& container) : container_(container) {}
  core::Task<SheetDownloadCounts> downloadAll(bool includeTrashed) override;
  core::Task<SheetUploadCounts> uploadAll(bool includeTrashed) override;

 private:
  core::Container& container_;
};

}  // namespace qzv::cloud
