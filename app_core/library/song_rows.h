// The rows of the songs table: reading a live song, the filter of an owner's live rows, the title
// check, inserting a song, the row update that saves changed attributes, and the removal of a song
// with everything that hangs on it. Every write goes through the change-logged write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/writes.h"

namespace qzv::library {

using database::Song;
using database::SongsCompanion;

// "deleted_at IS NULL", and "(owner_id IS NULL OR owner_id = ?)" when an owner is given.
database::Where liveRowsForOwner(const std::optional<std::string>& ownerId = std::nullopt);

// The seven content columns, in this order.
inline constexpr std::string_view kSongContentColumns[] = {"title",         "artist", "album", "chordpro_text",
                                                           "tempo",         "song_key", "capo"};

// The value set's slot of one content column: none when absent, a null SqlValue when present as
// null. Throws std::invalid_argument ("no songs column mapped") for any other column.
std::optional<database::SqlValue> contentSlot(const SongsCompanion& values, std::string_view column);
// True when a present slot of a content column differs from the row's value.
bool contentChanged(const Song& row, const SongsCompanion& values);

// The outbox payload of a song write: the present slots of the value set, in the outbox's key
// order (tables.txt gives it). Times are ISO 8601 (archived_at local, content_modified_at in UTC
// with "Z"); a present null is JSON null; an absent slot is left out.
inline std::string songChangePayload(const SongsCompanion& values) { return database::changePayload(values); }

// What a save did.
struct SongSaveResult {
  bool contentChanged = false;
  std::optional<Song> before;  // the live row before the write, when there was one
  std::int64_t rowsChanged = 0;
};

// The songs data-access object: a light object over the library database.
class SongsDao {
 public:
  explicit SongsDao(database::LibraryDatabase& database) : database_(database) {}

  // The live song with that id.
  core::Task<std::optional<Song>> findById(std::string id);
  // The row with that id, soft-deleted or not.
  core::Task<std::optional<Song>> loadById(std::string id);
  // True when any row (soft-deleted ones included) has exactly this title.
  core::Task<bool> songTitleTaken(std::string title);
  // The live rows among `ids` that belong to the owner (or to nobody).
  core::Task<std::vector<std::string>> liveIdsOf(std::vector<std::string> ids, std::optional<std::string> ownerId);

  // Inserts a new song (logged as "insert"). The id must be present. content_modified_at takes
  // updated_at, or now, when absent; an absent capo stays NULL in the row and out of the payload.
  core::Task<void> insertSongRow(SongsCompanion values);

  // The song row update: writes the present slots over the row with that id, sets sync_status
  // 'pending', stamps updated_at and content_modified_at now when `stampTimes`, and appends an
  // "update" outbox row (with "__text_base", the text before the write, when the text is
  // written). An id without a row writes nothing and queues nothing.
  core::Task<std::int64_t> writeSongRow(SongsCompanion values, bool stampTimes, std::string origin = "user");

  // Saves changed attributes of a song: the times are stamped only when a content column changes
  // (and `bumpTimestamps` is set). The caller republishes the song to its bands when the result
  // says the content changed.
  core::Task<SongSaveResult> saveSong(SongsCompanion values, bool bumpTimestamps = true);

  // On the database thread, inside the caller's transaction: discards the queued changes of the
  // song and of its tags, set-list entries and sticky notes, deletes those rows, then the song.
  // True when the song row itself was deleted. Writes no outbox row.
  static bool hardDeleteSongCascade(database::Connection& db, const std::string& songId);

 private:
  database::LibraryDatabase& database_;
};

}  // namespace qzv::library
