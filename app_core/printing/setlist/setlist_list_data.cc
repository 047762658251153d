// The set-list list print data.
#include "printing/setlist/setlist_list_data.h"

#include <nlohmann/json.hpp>

#include <map>

#include "chordpro/text_util.h"
#include "core/json/tolerant_json.h"
#include "database/writes.h"
#include "library/song_row_text.h"
#include "printing/output/transpose_key.h"

namespace qzv::printing {

// Gathers what the printed list of a set list shows. readSetlistListData reads the header and
// band, then the entries by position, splits the sticky notes into pinned and board notes, and
// makes a row of each entry whose song is present and not in the trash. The key and the playtime
// of a row come from small functions that need no database and can be tested alone. The provider
// at the end runs the same read as a watched query and publishes each result as a new state.
std::optional<std::string> printKeyForEntry(const database::Song& song, const std::optional<std::string>& keyOverride,
                                            std::optional<std::int64_t> entrySteps) {
  // Entry steps switch the override off even when they are 0; an empty override counts as none.
  if (!entrySteps && keyOverride && !keyOverride->empty()) return keyOverride;
  const auto base = library::songDisplayKey(song);
  if (!base || base->empty()) return std::nullopt;
  // The entry's steps replace the song's, they are not added: a song in C with 2 steps prints D,
  // but C when the entry has 0.
  const int steps = static_cast<int>(entrySteps ? *entrySteps : song.transposeSteps);
  if (steps == 0) return base;
  const auto moved = transposeKeyName(base, steps);
  // A key that cannot be moved is printed as it stands.
  if (!moved || moved->empty()) return base;
  return moved;
}

std::optional<int> playbackDurationSeconds(const std::optional<std::string>& json) {
  if (!json || chordpro::trim(*json).empty()) return std::nullopt;
  const auto decoded = core::decodeJsonText(*json);
  if (!decoded || !decoded->is_object()) return std::nullopt;
  const auto it = decoded->find("playbackDuration");
  if (it == decoded->end() || !it->is_number()) return std::nullopt;
  const double seconds = it->get<double>();
  // Below 1 the cut would leave 0 seconds, so 0.5 gives none while 185.9 gives 185. The negated
  // test also turns a NaN away.
  if (!(seconds >= 1)) return std::nullopt;
  return static_cast<int>(seconds);  // a fraction is cut
}

namespace {
bool blankNote(const database::SetlistStickyNote& note) {
  return chordpro::trim(note.title).empty() && chordpro::trim(note.content).empty();
}
SetlistNote printNote(const database::SetlistStickyNote& note) { return {note.title, note.content}; }

// The trimmed name of the set list's band; none without a band or with a blank name.
std::optional<std::string> bandNameOf(database::Connection& db, const std::optional<std::string>& bandId) {
  if (!bandId || bandId->empty()) return std::nullopt;
  const auto bands = database::select<database::Band>(db, database::Where::equals("id", *bandId) &&
                                                              database::Where{"deleted_at IS NULL", {}});
  if (bands.empty()) return std::nullopt;
  // The view points into `bands`, so the name is copied out before that list goes.
  const std::string_view name = chordpro::trimView(bands.front().name);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}
}  // namespace

// The result points into `prefs` and is valid only while that vector lives unchanged.
const database::BandSongPref* newestBandSongPref(const std::vector<database::BandSongPref>& prefs,
                                                 const std::string& songId) {
  const database::BandSongPref* newest = nullptr;
  for (const auto& pref : prefs) {
    if (pref.songId != songId) continue;
    if (!newest || newest->updatedAt.microsSinceEpoch() < pref.updatedAt.microsSinceEpoch()) newest = &pref;
  }
  return newest;
}

SetlistListData readSetlistListData(database::Connection& db, const std::string& setlistId) {
  using database::Where;
  SetlistListData out;
  const auto setlists = database::select<database::Setlist>(db, Where::equals("id", setlistId) &&
                                                                    Where{"deleted_at IS NULL", {}});
  // Without a live set list the header stays empty, but the entries are still read.
  if (!setlists.empty()) {
    const database::Setlist& s = setlists.front();
    SetlistPrintHeader header;
    header.title = s.title;
    header.description = s.description;
    header.eventLocation = s.eventLocation;
    if (s.eventDate) {
      const std::string iso = s.eventDate->toIso8601();
      LocalDate date;
      // The date is set only when all three numbers are read: "2025-03-14T19:00" gives 2025, 3 and
      // 14, and the header keeps the text "2025-03-14".
      if (std::sscanf(iso.c_str(), "%d-%d-%d", &date.year, &date.month, &date.day) == 3) out.eventDate = date;
      header.eventDate = iso.substr(0, 10);
    }
    out.header = std::move(header);
    out.bandName = bandNameOf(db, s.bandId);
  }
  const auto entries = database::select<database::SetlistSong>(
      db, Where::equals("setlist_id", setlistId) && Where{"deleted_at IS NULL", {}}, "position");
  if (entries.empty()) return out;
  // The member's own band preferences: the rows of this device (none before a band is joined).
  const auto bandPrefs = database::select<database::BandSongPref>(db, Where{"deleted_at IS NULL", {}});
  // Keyed by entry id and filled in z_index order. Notes pinned to an entry that gets no row are
  // not printed.
  std::map<std::string, std::vector<SetlistNote>> pinned;
  for (const auto& note : database::select<database::SetlistStickyNote>(
           db, Where::equals("setlist_id", setlistId) && Where{"deleted_at IS NULL", {}}, "z_index")) {
    if (note.hidden || blankNote(note)) continue;
    if (note.setlistEntryId) pinned[*note.setlistEntryId].push_back(printNote(note));
    else out.boardNotes.push_back(printNote(note));
  }
  for (const database::SetlistSong& entry : entries) {
    // Deleted songs are not filtered out here, so that a trashed song can be told from one that is
    // absent.
    const auto songs = database::select<database::Song>(db, Where::equals("id", entry.songId));
    if (songs.empty()) {
      ++out.missing;
      continue;
    }
    const database::Song& song = songs.front();
    if (song.deletedAt) {
      ++out.trashed;
      continue;
    }
    SetlistListRow row;
    // Counted from the rows kept so far, not from the stored position, so skipped entries leave no
    // gap: with the second and third of four skipped, the fourth is number 2.
    row.position = static_cast<int>(out.rows.size()) + 1;
    row.title = song.title.empty() ? "(untitled)" : song.title;
    if (!song.artist.empty()) row.artist = song.artist;
    row.key = printKeyForEntry(song, entry.keyOverride, entry.transposeSteps).value_or("");
    std::optional<int> playtime;
    // Each source is asked only when the one before gave nothing usable; a preference with a
    // duration of 0 therefore falls through to the song. The column is taken as it is.
    if (const auto* pref = newestBandSongPref(bandPrefs, song.id)) playtime = playbackDurationSeconds(pref->playbackSettings);
    if (!playtime) playtime = playbackDurationSeconds(song.playbackSettings);
    if (!playtime && song.playtime) playtime = static_cast<int>(*song.playtime);
    row.playtimeSeconds = playtime;
    if (entry.notes && !chordpro::trim(*entry.notes).empty()) row.elementNote = std::string(chordpro::trim(*entry.notes));
    if (auto it = pinned.find(entry.id); it != pinned.end()) row.stickyNotes = it->second;
    out.rows.push_back(std::move(row));
  }
  return out;
}

SetlistListDataProvider::SetlistListDataProvider(database::LibraryDatabase& database, std::string setlistId) {
  // The table list must name every table readSetlistListData reads, or a change there would not
  // refresh the print. The id is captured by value because the query runs again after the
  // constructor has returned.
  query_ = database.watch<std::shared_ptr<const SetlistListData>>(
      {"setlists", "setlist_songs", "songs", "setlist_sticky_notes", "bands", "band_song_prefs"},
      [setlistId](database::Connection& db) {
        return std::make_shared<const SetlistListData>(readSetlistListData(db, setlistId));
      });
  const auto show = [this](const auto& snapshot) {
    // Until there is a result the state stays at loading.
    if (!snapshot) return;
    SetlistListDataState next;
    next.loading = false;
    next.value = *snapshot;
    set(std::move(next));
  };
  watch_ = query_->notifier().watch(show);
  // A result that is already there is shown at once instead of waiting for the next change.
  if (const auto now = query_->current()) show(now);
}

// The handler holds `this`, so it must not be called once the provider is gone.
SetlistListDataProvider::~SetlistListDataProvider() { watch_.disconnect(); }

}  // namespace qzv::printing
