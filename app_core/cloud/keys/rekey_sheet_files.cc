// The re-key's sheet files through the container's sheet transfers.
#include "cloud/keys/rekey_sheet_files.h"

#include "cloud/sheets/sheet_attachment.h"
#include "core/container.h"

namespace qzv::cloud {

core::Task<SheetDownloadCounts> SheetTransferRekeyFiles::downloadAll(bool includeTrashed) {
  co_return co_await container_.get<SheetAttachment>().downloadAll(includeTrashed);
}

core::Task<SheetUploadCounts> SheetTransferRekeyFiles::uploadAll(bool includeTrashed) {
  co_return co_await container_.get<SheetAttachment>().uploadAll(includeTrashed);
}

}  // namespace qzv::cloud
