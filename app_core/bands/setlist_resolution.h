// The entries of a set list as the set-list screens show them (`resolvedSetlistEntriesProvider`):
// each entry with its local song, or a song made from a band copy, with the member's band song
// preference laid over it in a band's set list; a song in the trash is named as such. Copies that
// are missing or do not open in a band's set list start the band's recovery (`BandRecovery`).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bands/band_copy_access.h"
#include "bands/band_recovery.h"
#include "cloud/engine/reemit_on_changes.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "library/song_watchers.h"
#include "setlists/setlist_run.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

using setlists::ResolvedSetlistEntry;

// `newestLiveBandCopyInBand`: of each song, the band's live copy with the latest updated_at (equal
// times: the first read). `newestLiveBandCopyOfSong`: the same in any band (equal times: the smaller
// band id). One read for all the songs.
std::map<std::string, database::BandSong> newestLiveBandCopyInBand(database::Connection& db, const std::string& bandId,
                                                                   const std::vector<std::string>& songIds);
std::map<std::string, database::BandSong> newestLiveBandCopyOfSong(database::Connection& db,
                                                                   const std::vector<std::string>& songIds);

// The local part of one resolution (read on the database thread): the band of the set list, its
// entries in position order with their live or trashed local songs, the band copies to open for the
// entries without a live song, and the member's preferences of the band's songs.
struct SetlistResolutionPlan {
  std::optional<std::string> bandId;
  std::vector<library::SetlistEntryWithSong> entries;
  std::map<std::string, database::BandSong> copies;     // song id → newest live copy to open
  std::map<std::string, database::BandSongPref> prefs;  // song id → the member's preference
};
SetlistResolutionPlan setlistResolutionPlanOn(database::Connection& db, const std::string& setlistId,
                                              const std::optional<std::string>& userId);

// The preference overlay: transposition, display and playback settings and notes from the
// preference when set; a rating of 0 clears the song's, none keeps it; the rest is the song's.
database::Song overlayBandSongPref(database::Song song, const database::BandSongPref& pref);

// The entries from the plan and the copies' opened fields (copy id → fields).
std::vector<ResolvedSetlistEntry> resolveSetlistEntries(const SetlistResolutionPlan& plan,
                                                        const OpenedCopies& opened,
                                                        ResolutionCounts& counts);

// One set list's resolution, watched: resolved again after every change of its entries, songs or the
// member's preferences, and, once an entry came without a song, after every change of the band
// copies and of the band keys. Copies missing or unreadable in a band's set list go to the band's
// recovery, which this resolution owns while it lives.
class ResolvedSetlistEntries final : public setlists::EntriesQuery {
 public:
  ResolvedSetlistEntries(database::LibraryDatabase& database, BandCopyAccess& copies, BandRecovery& recovery,
                         core::Notifier<std::int64_t>& keyRefreshTick, std::string setlistId,
                         std::optional<std::string> userId);
  ~ResolvedSetlistEntries() override;
  // One resolution now (the watches run it after every change).
  core::Task<std::vector<ResolvedSetlistEntry>> resolveOnce();

 private:
  void resolveLatest();

  database::LibraryDatabase& database_;
  BandCopyAccess& copies_;
  BandRecovery& recovery_;
  std::string setlistId_;
  std::optional<std::string> userId_;
  bool unresolvedSeen_ = false;
  std::uint64_t started_ = 0;
  std::shared_ptr<database::WatchedQuery<std::int64_t>> changes_;
  std::unique_ptr<cloud::ReemitOnChanges<std::int64_t>> reemit_;
  core::Lifetime lifetime_;  // last: no resolution resumes after the entries are gone
};

// `resolvedSetlistEntriesProvider`: the program's resolution of a set list for the signed-in member.
std::shared_ptr<ResolvedSetlistEntries> resolvedSetlistEntriesProvider(core::Container& container, std::string setlistId);

}  // namespace qzv::bands
