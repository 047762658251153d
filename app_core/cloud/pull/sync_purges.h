// Purge markers: the backend's record of rows deleted for good (sync_purges), read in revision
// order above the account's purge cursor and replayed locally by the local purge. A purged song
// with unsynced local edits is first kept as a new song (a conflict copy) in the same transaction
// as its removal. A restore of a backup can move the purge cursor past the markers older than the
// restored state first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/pull/local_purges.h"
#include "core/json/tolerant_json.h"
#include "core/task.h"

namespace qzv::database {
class Connection;
class LibraryDatabase;
}  // namespace qzv::database

namespace qzv::cloud {

class BackendClient;
class SyncedTables;

// app_meta "post_restore_purge_skip": the purge head before a restore ("head": ask the server).
inline constexpr const char* kPostRestorePurgeSkipKey = "post_restore_purge_skip";

// A marker of a server row: an object with an integer sync_rev (a number truncated, a text holding
// an integer) and text table_name and record_id; none otherwise. An empty record id gives a marker
// with an empty id (it is not replayed, but its revision counts for paging).
std::optional<PurgeMarker> purgeMarkerFromRow(const core::Json& row);

// Code "PGRST205" or "42P01": the server has no such table.
bool isMissingTableError(const std::exception_ptr& error);

// Every marker above `cursor` (optionally of one owner and one table), 1000 a page; none when the
// server has no sync_purges table. Markers without a record id are left out of the answer.
core::Task<std::optional<std::vector<PurgeMarker>>> fetchPurgePage(BackendClient& client,
                                                                   std::optional<std::int64_t> cursor,
                                                                   std::optional<std::string> ownerId = std::nullopt,
                                                                   std::optional<std::string> table = std::nullopt);
// The markers less those whose record is on the server again, written after the marker (a repair
// or an upload put the row back): such a marker would delete a row the server holds. Only records
// this device holds, of the tables a purge touches, are looked up, 100 ids a request.
core::Task<std::vector<PurgeMarker>> dropMarkersOfRowsBackOnServer(BackendClient& client,
                                                                   database::LibraryDatabase& database,
                                                                   const SyncedTables& tables,
                                                                   std::vector<PurgeMarker> markers);

// The highest sync_rev of sync_purges; none when it is empty or missing.
core::Task<std::optional<std::int64_t>> fetchPurgeHead(BackendClient& client);

// Removes `root`/song_attachments/<song id> with its contents when it exists. Throws
// std::invalid_argument for an id that is not one folder name ("", ".", "..", separators) and
// for a folder that resolves outside `root`/song_attachments (a link pointing elsewhere).
void purgeAttachmentFolder(const std::filesystem::path& root, const std::string& songId);

}  // namespace qzv::cloud
