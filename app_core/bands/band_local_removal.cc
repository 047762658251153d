// The band song snapshot and the local removal of a band.
#include "bands/band_local_removal.h"

#include "bands/band_data.h"
#include "bands/band_rows.h"
#include "core/uuid.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "diagnostics/log.h"
#include "library/band_song_prefs.h"
#include "library/song_rows.h"

namespace qzv::bands {

namespace {

using database::Connection;
using database::DateTime;
using database::SqlValue;

// The snapshot calls this twice: before its transaction, to know which copies to open, and again
// inside it, to go by the rows as they are then. Both reads follow rowid, so copies are converted
// in that order.
std::vector<database::BandSong> liveCopiesOn(Connection& db, const std::string& bandId) {
  return database::select<database::BandSong>(db, bandSongsFilter(bandId), "rowid ASC");
}

}  // namespace

std::set<std::string> ownSongIdsAmongOn(Connection& db, const std::vector<std::string>& songIds,
                                        const std::string& userId) {
  std::set<std::string> out;
  // No ids means no query, so the IN list below has at least one value.
  if (songIds.empty()) return out;
  std::vector<SqlValue> ids(songIds.begin(), songIds.end());
  namespace songs = database::tables::songs;
  // A song without an owner counts as own. The IS NULL test has to be spelled out, since in SQL a
  // null owner_id compared with = is not true. With a owned by the user, b by nobody and c
  // deleted, the ids a, b, c give a and b.
  const auto where = database::Where::in(songs::kId, std::move(ids)) &&
                     database::Where{"\"deleted_at\" IS NULL AND (\"owner_id\" IS NULL OR \"owner_id\" = ?)",
                                     {SqlValue(userId)}};
  for (const auto& row : db.query("SELECT id FROM songs WHERE " + where.sql, where.args)) out.insert(row.find("id")->text());
  return out;
}

core::Task<BandSnapshotResult> applyBandSongsSnapshot(database::LibraryDatabase& database, BandCopyAccess& opening,
                                                      std::string bandId, std::optional<std::string> userId) {
  // Returns zero counts and leaves the band's rows in place. A caller that wants them gone without
  // a user still has to run the removal.
  if (!userId) co_return BandSnapshotResult{};
  auto copies = co_await database.run([bandId](Connection& db) { return liveCopiesOn(db, bandId); });
  OpenedCopies opened;
  // Opening is awaited here, outside the transaction, because the callback below is a plain
  // function that cannot await. The results are matched to rows by copy id.
  if (!copies.empty()) opened = co_await opening.openBandCopies(bandId, copies);
  const DateTime now = DateTime::now();
  const std::string user = *userId;
  auto result = co_await database.transaction([bandId, user, now, opened = std::move(opened)](Connection& db) {
    BandSnapshotResult r;
    // Read again because the table may have changed while the copies were being opened. The three
    // counts add up to the size of this list.
    const auto current = liveCopiesOn(db, bandId);
    std::vector<std::string> songIds;
    for (const auto& copy : current) songIds.push_back(copy.songId);
    const auto own = ownSongIdsAmongOn(db, songIds, user);
    for (const auto& copy : current) {
      // Tested before the opened fields, so a copy whose song is already own counts as kept even
      // when it did not open.
      if (own.contains(copy.songId)) {
        ++r.keptOwn;
        continue;
      }
      const auto fields = opened.find(copy.id);
      if (fields == opened.end()) {
        ++r.unreadable;
        diagnostics::logToChannel("band_songs", "snapshot: decrypt failed, skipping", nullptr,
                                  {{"band_id", bandId}, {"song_id", copy.songId}});
        continue;
      }
      // Preferences are stored under the shared song's id. The new song gets another id, so they
      // must be copied into its row here, before the deletes below remove them.
      const auto prefs = library::BandSongPrefs::findOn(db, bandId, user, copy.songId);
      database::SongsCompanion song;
      song.id = core::newUuid();
      song.createdAt = now;
      song.updatedAt = now;
      // Title and artist fall back to empty text. The fields that follow stay unset when the copy
      // lacks them.
      song.title = copyTextField(fields->second, "title").value_or("");
      song.artist = copyTextField(fields->second, "artist").value_or("");
      if (auto v = copyTextField(fields->second, "album")) song.album = *v;
      if (auto v = copyTextField(fields->second, "song_key")) song.songKey = *v;
      if (auto v = copyIntegerField(fields->second, "tempo")) song.tempo = *v;
      if (auto v = copyIntegerField(fields->second, "capo")) song.capo = *v;
      if (auto v = copyTextField(fields->second, "chordpro_text")) song.chordproText = *v;
      if (prefs && prefs->notes) song.notes = *prefs->notes;
      if (prefs && prefs->displaySettings) song.displaySettings = *prefs->displaySettings;
      if (prefs && prefs->playbackSettings) song.playbackSettings = *prefs->playbackSettings;
      song.transposeSteps = prefs && prefs->transposeSteps ? *prefs->transposeSteps : 0;
      library::SongsDao::insertSongRowOn(db, std::move(song), now);
      ++r.converted;
    }
    // Must come after the loop, which reads the preferences. Neither delete filters by user or
    // deleted_at, so rows the loop did not visit go too.
    db.execute("DELETE FROM band_songs WHERE band_id = ?", {SqlValue(bandId)});
    db.execute("DELETE FROM band_song_prefs WHERE band_id = ?", {SqlValue(bandId)});
    return r;
  });
  diagnostics::logToChannel("band_songs", "snapshot on leave", nullptr,
                            {{"band_id", bandId}, {"converted", result.converted}, {"kept_own", result.keptOwn},
                             {"unreadable", result.unreadable}});
  co_return result;
}

void deleteBandLocalDataOn(Connection& db, const std::string& bandId) {
  const SqlValue band(bandId);
  // The set list ids are collected first because the entries are found through them. Once the
  // setlists rows are gone, nothing here could tell which entries belonged to the band.
  std::vector<SqlValue> setlistIds;
  for (const auto& row : db.query("SELECT id FROM setlists WHERE band_id = ?", {band})) setlistIds.push_back(row.find("id")->text());
  if (!setlistIds.empty()) {
    const auto where = database::Where::in(database::tables::setlist_songs::kSetlistId, std::move(setlistIds));
    db.execute("DELETE FROM setlist_songs WHERE " + where.sql, where.args);
  }
  db.execute("DELETE FROM setlists WHERE band_id = ?", {band});
  db.execute("DELETE FROM band_songs WHERE band_id = ?", {band});
  db.execute("DELETE FROM band_song_prefs WHERE band_id = ?", {band});
  db.execute("DELETE FROM band_members WHERE band_id = ?", {band});
  db.execute("DELETE FROM band_account_memberships WHERE band_id = ?", {band});
  db.execute("DELETE FROM bands WHERE id = ?", {band});
}

core::Task<void> deleteBandLocalData(database::LibraryDatabase& database, std::string bandId) {
  // The inner function opens no transaction itself; it works on the connection it is given.
  co_await database.transaction([bandId](Connection& db) { deleteBandLocalDataOn(db, bandId); });
}

core::Task<BandSnapshotResult> purgeLocalBand(database::LibraryDatabase& database, BandCopyAccess& opening,
                                              std::string bandId, std::optional<std::string> userId) {
  // The snapshot must finish first, since the removal deletes the copies it reads. If it throws,
  // the removal is not reached; without a user it does nothing and the removal still runs.
  auto result = co_await applyBandSongsSnapshot(database, opening, bandId, userId);
  co_await deleteBandLocalData(database, bandId);
  co_return result;
}

}  // namespace qzv::bands
