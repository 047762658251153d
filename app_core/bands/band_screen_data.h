// What the band screens show, read from the library: the band list with the viewer's role in each
// band, the band songs of one band (the newest copy of each song, with what the library holds of
// it), the songs a band copy may be relinked to, and the order of band songs by title.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bands/band_copy_access.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "setlists/band_setlist_data.h"

namespace qzv::bands {

// One row of the band list: the band and the viewer's role in it (none: no role, or signed out).
struct BandListEntry {
  database::Band band;
  std::optional<setlists::BandRole> role;
  bool deleted() const { return band.deletedAt.has_value(); }
  bool operator==(const BandListEntry&) const = default;
};

// Every band: the live ones by lower-cased name, then the deleted ones by lower-cased name.
std::vector<BandListEntry> bandListOn(database::Connection& db, const std::optional<std::string>& userId);
// The entries whose band name contains the trimmed search text, letter case ignored (all of them
// for a blank text), in their order.
std::vector<BandListEntry> filterBandList(const std::vector<BandListEntry>& entries, const std::string& search);

// `keepLatestBandCopies`: the copies of `bandId`, one per song id: the one with the latest
// updated time (a later copy replaces a kept one only when strictly later), in the order their
// song ids were first met.
std::vector<database::BandSong> keepLatestBandCopies(const std::vector<database::BandSong>& copies,
                                                     const std::string& bandId);

// `compareSongTitles`: the titles compared lower-cased.
bool compareSongTitles(const database::Song& a, const database::Song& b);

// What the band songs pane of one band reads of the library at once.
struct BandSongsSnapshot {
  std::vector<database::BandSong> copies;  // the band's live copies, newest per song
  std::set<std::string> liveSongIds;       // of the copies' songs: those the library holds live
  std::set<std::string> trashedSongIds;    // of the copies' songs: those in the library's trash
  std::optional<setlists::BandRole> role;
  bool operator==(const BandSongsSnapshot&) const = default;
};
BandSongsSnapshot bandSongsSnapshotOn(database::Connection& db, const std::string& bandId,
                                      const std::optional<std::string>& userId);

// `bandLibrarySongs`: the songs the opened copies show (a copy that did not open is left out), sorted
// with `compareSongTitles`. `opened` maps a copy id to its field map.
std::vector<database::Song> bandLibrarySongs(const std::vector<database::BandSong>& copies,
                                        const OpenedCopies& opened);

// The songs a band copy of `bandId` may be pointed at: the library's live songs except those that
// already have a live copy in the band, by lower-cased title.
std::vector<database::Song> relinkCandidatesOn(database::Connection& db, const std::string& bandId);

}  // namespace qzv::bands
