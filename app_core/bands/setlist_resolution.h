// The entries of a set list as the set-list screens show them (`ResolvedSetlistEntry`): each entry
// with its local song, or a song made from the band's copy, with the member's band song
// preference laid over it in a band's set list; a song in the trash is named as such. Copies that
// are missing or do not open make the set list ask for a recovery band pull of its band (at most
// every 8 s per band).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sigc++/connection.h>

#include "bands/band_copy_access.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

struct ResolvedSetlistEntry {
  database::SetlistSong entry;
  std::optional<database::Song> song;
  std::optional<database::Song> trashedSong;
  bool operator==(const ResolvedSetlistEntry&) const = default;
};

// The local part of one resolution (read on the database thread): the entries in position order,
// their live songs, the band copies to open for the others, the trashed rows and the member's
// preferences of the band's songs.
struct SetlistResolutionPlan {
  std::optional<std::string> bandId;
  std::vector<database::SetlistSong> entries;
  std::map<std::string, database::Song> liveSongs;        // song id → live local row
  std::map<std::string, database::Song> trashedSongs;     // song id → local row in the trash
  std::map<std::string, database::BandSong> copies;       // song id → newest live copy to open
  std::map<std::string, database::BandSongPref> prefs;    // song id → the member's preference
};
SetlistResolutionPlan setlistResolutionPlanOn(database::Connection& db, const std::string& setlistId,
                                              const std::optional<std::string>& userId);

// The counters of one resolution of a band's set list.
struct ResolutionCounts {
  int missingLocal = 0, missingBandRow = 0, decryptFailed = 0, decryptedOk = 0;
};

// A song row made from a band copy's opened fields (title, artist, album, chordpro_text, song_key,
// tempo, capo), stamped with the copy's time.
database::Song songFromBandFields(const std::string& songId, const nlohmann::json& fields, database::DateTime updatedAt);
// The preference overlay: transposition, display and playback settings and notes from the
// preference when set; a rating of 0 clears the song's, none keeps it; the rest is the song's.
database::Song overlayBandSongPref(database::Song song, const database::BandSongPref& pref);

// The entries from the plan and the copies' opened fields (copy id → fields).
std::vector<ResolvedSetlistEntry> resolveSetlistEntries(const SetlistResolutionPlan& plan,
                                                        const std::map<std::string, nlohmann::json>& opened,
                                                        ResolutionCounts& counts);

// `resolvedSetlistEntriesProvider` for one set list: resolved again after every change of its
// entries, songs, copies or preferences; `recover` is asked (for the band) when copies are missing
// or do not open, at most every 8 s per band.
class ResolvedSetlistEntries {
 public:
  using Recover = std::function<void(const std::string& bandId)>;
  ResolvedSetlistEntries(database::LibraryDatabase& database, BandCopyAccess& copies, std::string setlistId,
                         std::optional<std::string> userId, Recover recover);
  ~ResolvedSetlistEntries();
  core::Notifier<std::vector<ResolvedSetlistEntry>>& entries() { return entries_; }
  // One resolution now (the watch runs it after every change).
  core::Task<std::vector<ResolvedSetlistEntry>> resolveOnce();

 private:
  database::LibraryDatabase& database_;
  BandCopyAccess& copies_;
  std::string setlistId_;
  std::optional<std::string> userId_;
  Recover recover_;
  std::map<std::string, std::chrono::steady_clock::time_point> nextHeal_;
  core::Notifier<std::vector<ResolvedSetlistEntry>> entries_;
  std::shared_ptr<database::WatchedQuery<int>> changes_;
  sigc::connection watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// `resolvedSetlistEntriesProvider`: the program's resolution of a set list, for the signed-in
// member, whose recovery asks the scheduler for a recovery band pull.
std::shared_ptr<ResolvedSetlistEntries> resolvedSetlistEntriesProvider(core::Container& container, std::string setlistId);

}  // namespace qzv::bands
