// A band member's own settings for a band's song (transposition, display and playback settings,
// notes, key override, rating), kept in band_song_prefs: one live row per band, member and song.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::library {

using database::BandSongPref;
using database::BandSongPrefsCompanion;

// The band features' values of one preference write: the slots among transpose_steps,
// display_settings, playback_settings, notes, key_override, rating and deleted_at that change.
// `bandSongPrefsUpsertValues` completes them with the row's identity.
BandSongPrefsCompanion bandSongPrefsUpsertValues(const BandSongPrefsCompanion& values,
                                                 const std::optional<BandSongPref>& existing,
                                                 const std::string& bandId, const std::string& songId,
                                                 const std::string& ownerId, database::DateTime now);

class BandSongPrefs {
 public:
  explicit BandSongPrefs(database::LibraryDatabase& database) : database_(database) {}

  // The member's newest live row for that band and song.
  core::Task<std::optional<BandSongPref>> find(std::string bandId, std::string ownerId, std::string songId);
  static std::optional<BandSongPref> findOn(database::Connection& db, const std::string& bandId,
                                            const std::string& ownerId, const std::string& songId);
  // Writes the row (inserted, or updated over the row with that id) and its "upsert" outbox entry.
  // The id slot must be present.
  core::Task<void> upsert(BandSongPrefsCompanion values);
  static void upsertOn(database::Connection& db, const BandSongPrefsCompanion& values);

  // The member's write of a preference: finds the row and writes it in one transaction, so that
  // two writes never make two rows. Gives the row's id.
  core::Task<std::string> upsertBandSongPrefs(std::string bandId, std::string ownerId, std::string songId,
                                                BandSongPrefsCompanion values);
  static std::string upsertBandSongPrefsOn(database::Connection& db, const std::string& bandId,
                                             const std::string& ownerId, const std::string& songId,
                                             const BandSongPrefsCompanion& values, database::DateTime now);

  // `findBandSongPrefFor`: the member's row for that band and the song; none without a band or
  // without a member (signed out).
  static std::optional<BandSongPref> findBandSongPrefForOn(database::Connection& db, const std::optional<std::string>& bandId,
                                                           const std::optional<std::string>& memberId,
                                                           const std::string& songId);

 private:
  database::LibraryDatabase& database_;
};

// The band under which the member sees a song: none when the song has no band copy in the library
// (`songBands`: song id to the band of its newest copy); else the band of the member's newest live
// preference row for the song (equal times: the smaller band id), else the copy's band.
std::optional<std::string> songValueWithBandOverride(const std::string& songId,
                                                     const std::map<std::string, std::string>& songBands,
                                                     const std::vector<BandSongPref>& memberPrefs);

// The song's most recent preference row: the latest updated_at, on equal times the smaller band id
// (by character codes); none when no row names the song.
std::optional<BandSongPref> pickLatestMatchingRow(const std::string& songId, const std::vector<BandSongPref>& rows);

class SongWatchers;
// The same answer from the library as it stands: its band copies and the live preference rows of
// the signed-in member (none while signed out). Present with the band's id for a band's song;
// absent for a library song, whose own row then takes what its writers write.
std::optional<std::string> optionalSongValueWithBandOverride(SongWatchers& watchers,
                                                             const std::optional<std::string>& account,
                                                             const std::string& songId);

// `BandSongOverrides`: the values of a song that apply to the signed-in member: the member's band
// preference where it holds one, else the song's own.
struct BandSongOverrides {
  std::optional<std::string> displaySettings;
  // The band whose copy the song is, as the band overlay sees it (none for a library song).
  std::optional<std::string> bandId;
  int transposeSteps = 0;
  bool operator==(const BandSongOverrides&) const = default;
};

// Who reads the overrides of one song, and under which bands: the display settings follow the band
// the member is looking at (`bandIdForSong`), the transposition and the band id the band overlay.
// The two differ only while a band's set list shows the song.
struct BandSongOverrideBands {
  std::optional<std::string> memberId;
  std::optional<std::string> displayBand;
  std::optional<std::string> overlayBand;
};
// The signed-in member's, from the library's band copies and preferences as they stand.
BandSongOverrideBands bandSongOverrideBands(SongWatchers& watchers, const std::string& songId);

// `loadBandSongOverrides`: reads the member's preference rows of the song's two bands (a failed read
// reaches the caller).
core::Task<BandSongOverrides> loadBandSongOverrides(database::LibraryDatabase& database, database::Song song,
                                                    BandSongOverrideBands bands);
BandSongOverrides loadBandSongOverridesOn(database::Connection& db, const database::Song& song,
                                          const BandSongOverrideBands& bands);

}  // namespace qzv::library
