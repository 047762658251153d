// The record of failed sheet downloads.
#include "library/sheet_download_state.h"

#include "database/table_names.h"
#include "database/writes.h"

namespace qzv::library {

core::Task<std::optional<database::AttachmentDownloadStateData>> readAttachmentDownloadState(
    database::LibraryDatabase& database, std::string songId) {
  co_return co_await database.run([songId](database::Connection& db) -> std::optional<database::AttachmentDownloadStateData> {
    auto rows = database::select<database::AttachmentDownloadStateData>(
        db, database::Where::equals(database::tables::attachment_download_state::kSongId, songId), {}, 1);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

}  // namespace qzv::library
