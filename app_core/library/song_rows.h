// The rows of the songs table: reading a live song, the filter of an owner's live rows, the title
// check, inserting a song, the row update that saves changed attributes, and the removal of a song
// with everything that hangs on it. Every write goes through the change-logged write.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/writes.h"
#include "library/save_plan.h"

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

// A song that another feature has prepared for the library: its values hold the same id.
struct PreparedSong {
  std::string title;
  std::string artist;
  std::string id;
  SongsCompanion values;
};

// What a batch of prepared songs gave.
struct PreparedSongsResult {
  int inserted = 0;
  int alreadyPresent = 0;
  std::optional<std::string> firstInsertedId;
  bool operator==(const PreparedSongsResult&) const = default;
};

// The bulk writes by ids; each leaves one outbox entry for all the rows it changed.
enum class BulkSongAction { softDelete, restore, archive, unarchive, setRating };

// A song's new display settings (JSON text) computed from its row; none leaves the row alone.
// Runs on the database thread: it must only compute.
using DisplaySettingsRewrite = std::function<std::optional<std::string>(const Song& row)>;

// The songs data-access object: a light object over the library database.
class SongsDao {
 public:
  explicit SongsDao(database::LibraryDatabase& database) : database_(database) {}

  // The live song with that id.
  core::Task<std::optional<Song>> findById(std::string id);
  // The row with that id, soft-deleted or not.
  core::Task<std::optional<Song>> loadById(std::string id);
  // True when any row (soft-deleted ones included) has exactly this title.
  core::Task<bool> isSongTitleTaken(std::string title);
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

  // Stores one write of the song row writer (a plan's write, a playback settings write): a local
  // write changes the row alone; the others go through `writeSongRow`.
  core::Task<void> storeRowWrite(SongRowWrite write);

  // Saves changed attributes of a song: the times are stamped only when a content column changes
  // (and `bumpTimestamps` is set). The caller republishes the song to its bands when the result
  // says the content changed.
  core::Task<SongSaveResult> saveSong(SongsCompanion values, bool bumpTimestamps = true);

  // The id of a live song (archived ones included) with exactly this title, artist and ChordPro
  // text (none matches only a song without text), or none. The values are bound, never spliced
  // into the statement: they come from shared set lists.
  core::Task<std::optional<std::string>> findMatchingSong(std::string artist, std::optional<std::string> chordProText,
                                                          std::string title);

  // True when a live song (archived ones included) has exactly this title and this artist.
  core::Task<bool> songExistsByTitleAndArtist(std::string title, std::string artist);
  static bool songExistsByTitleAndArtistOn(database::Connection& db, const std::string& title, const std::string& artist);
  // Inserts the prepared songs in one transaction, skipping each whose title and artist are
  // already in the library (earlier songs of the batch included). A failure inserts none.
  core::Task<PreparedSongsResult> insertPreparedSongs(std::vector<PreparedSong> songs);

  // Moves a song to the trash; an "delete" outbox row only when a row changed. True when it did.
  core::Task<bool> softDeleteSong(std::string id);
  // Takes a song out of the trash ("update" with "deleted_at": null).
  core::Task<bool> restoreSong(std::string id);
  // Removes a trashed song and what hangs on it, with a "hard_delete" outbox row that carries the
  // owner and the remote attachment's location. False when no trashed row has that id.
  core::Task<bool> purgeTrashedSong(std::string id);
  core::Task<bool> archiveSong(std::string id);
  core::Task<bool> unarchiveSong(std::string id);

  // Bulk writes: each selects the matching ids and updates them in one transaction with one
  // "__bulk__" outbox entry; an empty list, or no matching row, writes nothing. Give the number of
  // rows changed.
  core::Task<std::int64_t> softDeleteByIds(std::vector<std::string> ids) {
    return bulkWriteByIds(BulkSongAction::softDelete, std::move(ids));
  }
  core::Task<std::int64_t> restoreByIds(std::vector<std::string> ids) {
    return bulkWriteByIds(BulkSongAction::restore, std::move(ids));
  }
  core::Task<std::int64_t> archiveByIds(std::vector<std::string> ids) {
    return bulkWriteByIds(BulkSongAction::archive, std::move(ids));
  }
  core::Task<std::int64_t> unarchiveByIds(std::vector<std::string> ids) {
    return bulkWriteByIds(BulkSongAction::unarchive, std::move(ids));
  }
  // `rating` 1 to 5, or none to clear it.
  core::Task<std::int64_t> setRatingByIds(std::vector<std::string> ids, std::optional<std::int64_t> rating) {
    return bulkWriteByIds(BulkSongAction::setRating, std::move(ids), rating);
  }
  core::Task<std::int64_t> bulkWriteByIds(BulkSongAction action, std::vector<std::string> ids,
                                          std::optional<std::int64_t> rating = std::nullopt);

  // The live songs among `ids` get the display settings `rewrite` gives them
  // ("bulk_apply_display_settings_by_ids").
  core::Task<std::int64_t> applyDisplaySettingsByIds(std::vector<std::string> ids, DisplaySettingsRewrite rewrite);
  // Every live song (or those of `targets`), except the `excluded`, whose settings `rewrite` changes
  // ("bulk_apply_instrument"). Selected and written in one transaction.
  core::Task<std::int64_t> applyInstrumentByFilter(std::set<std::string> excluded,
                                                   std::optional<std::set<std::string>> targets,
                                                   DisplaySettingsRewrite rewrite);
  // Every live song except the `excluded` ("bulk_apply_layout").
  core::Task<std::int64_t> applyLayoutToAll(std::set<std::string> excluded, DisplaySettingsRewrite rewrite);
  // The display-settings reset of every live song outside `excluded` whose settings are not
  // empty, in one transaction with one outbox entry ("bulk_reset_display_settings").
  core::Task<std::int64_t> resetDisplaySettingsAll(std::set<std::string> excluded, DisplaySettingsRewrite rewrite);
  // Soft-deletes every archived live song in one change-logged write ("bulk_delete_archived");
  // nothing (no outbox entry) when none is archived. Gives the number deleted.
  core::Task<std::int64_t> softDeleteArchived();

  // On the database thread, inside the caller's transaction: discards the queued changes of the
  // song and of its tags, set-list entries and sticky notes, deletes those rows, then the song.
  // True when the song row itself was deleted. Writes no outbox row.
  static bool hardDeleteSongCascade(database::Connection& db, const std::string& songId);
  // On the database thread, inside the caller's transaction: `insertSongRow` (`now` taken on the
  // main loop).
  static void insertSongRowOn(database::Connection& db, SongsCompanion values, database::DateTime now);

 private:
  database::LibraryDatabase& database_;
};

}  // namespace qzv::library
