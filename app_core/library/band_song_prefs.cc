// Band song preferences storage.
#include "library/band_song_prefs.h"

#include "library/song_action_seams.h"
#include "library/song_watchers.h"

#include "core/uuid.h"
#include "database/change_log.h"
#include "database/table_names.h"

namespace qzv::library {

using database::Connection;
using database::DateTime;
using database::SqlValue;
using database::Where;
namespace prefs = database::tables::band_song_prefs;

// Builds the row to write from three sources: the identity from the arguments, the preference
// slots from `values`, and the id and creation time from `existing` if there is one. Any id, band,
// song, owner or creation time set in `values` is ignored. Nothing else is taken from `existing`,
// so a slot left absent in `values` is absent in the result too.
BandSongPrefsCompanion bandSongPrefsUpsertValues(const BandSongPrefsCompanion& values,
                                                 const std::optional<BandSongPref>& existing,
                                                 const std::string& bandId, const std::string& songId,
                                                 const std::string& ownerId, DateTime now) {
  BandSongPrefsCompanion v;
  v.createdAt = existing ? existing->createdAt : now;
  v.updatedAt = now;
  // Carried over from the caller; once it is set on the stored row, findOn no longer returns that
  // row.
  v.deletedAt = values.deletedAt;
  v.ownerId = ownerId;
  v.syncStatus = std::string("pending");
  v.id = existing ? existing->id : core::newUuid();
  v.bandId = bandId;
  v.songId = songId;
  v.transposeSteps = values.transposeSteps;
  v.displaySettings = values.displaySettings;
  v.playbackSettings = values.playbackSettings;
  v.notes = values.notes;
  v.keyOverride = values.keyOverride;
  v.rating = values.rating;
  return v;
}

// Looks only at live rows and, should several match, takes the one updated last. The order here is
// band, owner, song, while bandSongPrefsUpsertValues takes band, song, owner; all are strings, so
// the compiler will not catch a swap.
std::optional<BandSongPref> BandSongPrefs::findOn(Connection& db, const std::string& bandId,
                                                     const std::string& ownerId, const std::string& songId) {
  const Where where = Where::equals(prefs::kBandId, bandId) && Where::equals(prefs::kSongId, songId) &&
                      Where::equals(prefs::kOwnerId, ownerId) && Where{"deleted_at IS NULL", {}};
  auto rows = database::select<BandSongPref>(db, where, "\"updated_at\" DESC", 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

core::Task<std::optional<BandSongPref>> BandSongPrefs::find(std::string bandId, std::string ownerId,
                                                               std::string songId) {
  co_return co_await database_.run([=](Connection& db) { return findOn(db, bandId, ownerId, songId); });
}

// Writes the row and its log entry on the caller's connection; the caller provides the
// transaction, as `upsert` does.
void BandSongPrefs::upsertOn(Connection& db, const BandSongPrefsCompanion& values) {
  // Covers both an absent id and one set to null, and throws before anything is written or logged.
  if (!values.id.present() || !values.id.value()) throw core::StateError("a band song preference needs an id");
  const std::string payload = database::changePayload(values);
  database::OutboxEntry entry{std::string(prefs::kTable), *values.id.value(), "upsert", payload,
                              database::changedFieldNames(payload), "user"};
  auto write = [&values](Connection& c) { database::upsert(c, values); };
  database::ChangeLogDao::runLogged(entry, write, db);
}

core::Task<void> BandSongPrefs::upsert(BandSongPrefsCompanion values) {
  co_await database_.transaction([values = std::move(values)](Connection& db) { upsertOn(db, values); });
}

// The lookup and the write must share one transaction, so that no other writer can add a row for
// the same band, owner and song between them. A live row keeps its id and is updated; if there is
// none, or only deleted ones, the row gets a new id. That id is returned either way.
std::string BandSongPrefs::upsertBandSongPrefsOn(Connection& db, const std::string& bandId,
                                                      const std::string& ownerId, const std::string& songId,
                                                      const BandSongPrefsCompanion& values, DateTime now) {
  const auto existing = findOn(db, bandId, ownerId, songId);
  const auto row = bandSongPrefsUpsertValues(values, existing, bandId, songId, ownerId, now);
  upsertOn(db, row);
  return *row.id.value();
}

core::Task<std::string> BandSongPrefs::upsertBandSongPrefs(std::string bandId, std::string ownerId,
                                                                std::string songId, BandSongPrefsCompanion values) {
  const DateTime now = DateTime::now();
  co_return co_await database_.transaction(
      [=](Connection& db) { return upsertBandSongPrefsOn(db, bandId, ownerId, songId, values, now); });
}

// Answers which band speaks for a song. A song missing from `songBands` gives none, even when
// preferences for it exist. Otherwise the band of the member's latest live preference wins over
// the mapped one: with the song mapped to band A and a live preference for it in band B, the
// result is B.
std::optional<std::string> songValueWithBandOverride(const std::string& songId,
                                                     const std::map<std::string, std::string>& songBands,
                                                     const std::vector<BandSongPref>& memberPrefs) {
  const auto copy = songBands.find(songId);
  if (copy == songBands.end()) return std::nullopt;
  std::vector<BandSongPref> live;
  // Deleted rows are removed here because pickLatestMatchingRow does not look at deletedAt.
  for (const auto& row : memberPrefs)
    if (!row.deletedAt) live.push_back(row);
  const auto best = pickLatestMatchingRow(songId, live);
  return best ? best->bandId : copy->second;
}

// Equal times are settled by the smaller band id, so the order of the rows does not decide between
// bands: rows of bands B and A with the same time give A.
std::optional<BandSongPref> pickLatestMatchingRow(const std::string& songId, const std::vector<BandSongPref>& rows) {
  const BandSongPref* best = nullptr;
  for (const auto& row : rows) {
    if (row.songId != songId) continue;
    if (!best || row.updatedAt.microsSinceEpoch() > best->updatedAt.microsSinceEpoch() ||
        (row.updatedAt.microsSinceEpoch() == best->updatedAt.microsSinceEpoch() && row.bandId < best->bandId))
      best = &row;
  }
  return best ? std::optional(*best) : std::nullopt;
}

std::optional<std::string> optionalSongValueWithBandOverride(SongWatchers& watchers,
                                                             const std::optional<std::string>& account,
                                                             const std::string& songId) {
  // Stays empty while signed out or while the watcher has no current rows; the mapped band is then
  // the answer.
  std::vector<BandSongPref> mine;
  if (account) {
    if (const auto rows = watchers.livePreferences().current()) {
      for (const auto& row : *rows) {
        if (row.ownerId == account) mine.push_back(row);
      }
    }
  }
  return songValueWithBandOverride(songId, watchers.songBandIds().state(), mine);
}

std::optional<BandSongPref> BandSongPrefs::findBandSongPrefForOn(Connection& db, const std::optional<std::string>& bandId,
                                                                 const std::optional<std::string>& memberId,
                                                                 const std::string& songId) {
  if (!bandId || !memberId) return std::nullopt;
  return findOn(db, *bandId, *memberId, songId);
}

// Collects the ids from the app's live state, without a database query, so that
// loadBandSongOverridesOn can do its reads with plain values. The two bands can differ: one comes
// from SongBands, the other from the member's latest preference.
BandSongOverrideBands bandSongOverrideBands(SongWatchers& watchers, const std::string& songId) {
  auto& bands = core::seams().get<SongBands>();
  BandSongOverrideBands out;
  out.memberId = bands.signedInAccount();
  out.displayBand = bands.bandIdForSong(songId);
  out.overlayBand = optionalSongValueWithBandOverride(watchers, out.memberId, songId);
  return out;
}

// Each setting has its own source: the transposition follows the overlay band's preference, the
// display settings follow the display band's. Either falls back to the song's own value when the
// preference or its slot is missing.
BandSongOverrides loadBandSongOverridesOn(Connection& db, const database::Song& song, const BandSongOverrideBands& bands) {
  const auto displayPref = BandSongPrefs::findBandSongPrefForOn(db, bands.displayBand, bands.memberId, song.id);
  // When both bands are the same, or both are missing, the first result serves for both and the
  // second lookup is skipped.
  const auto transposePref = bands.overlayBand == bands.displayBand
                                 ? displayPref
                                 : BandSongPrefs::findBandSongPrefForOn(db, bands.overlayBand, bands.memberId, song.id);
  BandSongOverrides out;
  out.bandId = bands.overlayBand;
  // The test is for presence, not for a nonzero value: a preference of 0 on a song transposed by 3
  // gives 0.
  out.transposeSteps = static_cast<int>(transposePref && transposePref->transposeSteps ? *transposePref->transposeSteps
                                                                                      : song.transposeSteps);
  out.displaySettings = displayPref && displayPref->displaySettings ? displayPref->displaySettings : song.displaySettings;
  return out;
}

// The song and the ids are taken by value and moved into the closure, so the read does not depend
// on the caller's objects staying alive.
core::Task<BandSongOverrides> loadBandSongOverrides(database::LibraryDatabase& database, database::Song song,
                                                    BandSongOverrideBands bands) {
  co_return co_await database.run([song = std::move(song), bands = std::move(bands)](Connection& db) {
    return loadBandSongOverridesOn(db, song, bands);
  });
}

}  // namespace qzv::library
