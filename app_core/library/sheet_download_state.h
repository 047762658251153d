// The device's record of failed downloads of sheet attachments (one row a song, never synced):
// what the score viewer reads to say why a download failed.
#pragma once

#include <optional>
#include <string>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::library {

// The song's row of attachment_download_state, or none.
core::Task<std::optional<database::AttachmentDownloadStateData>> readAttachmentDownloadState(
    database::LibraryDatabase& database, std::string songId);

}  // namespace qzv::library
