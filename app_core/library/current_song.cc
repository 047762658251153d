// The song on screen, from the selection and the library's song list.
#include "library/current_song.h"
#include "library/song_content.h"

#include "core/container.h"
#include "library/song_selection.h"

namespace qzv::library {

// Keeps the song on screen, and a capo shown ahead of its write, in step with the selection and
// the song list. CurrentSong scans the list for the selected id, copies the row it finds, and does
// so again whenever the selection or the list changes. DisplayedCapoOverride watches CurrentSong
// in turn and gives up its capo when another song appears or the row has caught up.
std::optional<Song> findListedSong(const SongList& songs, const std::optional<std::string>& id) {
  if (!songs || !id) return std::nullopt;
  for (const Song& s : *songs) {
    if (s.id == *id) return s;
  }
  return std::nullopt;
}

bool isSheetSong(const Song& song) { return song.songContentKind == "sheet"; }

// What counts as content depends on the kind: a sheet needs a non-empty attachment text, any other
// song at least one character that is not white space, so a text of " \n" is no content.
bool songHasContent(const Song& song) {
  if (isSheetSong(song)) return song.attachmentJson.has_value() && !song.attachmentJson->empty();
  return song.chordproText && song.chordproText->find_first_not_of(" \t\r\n") != std::string::npos;
}

bool songHasContent(const std::optional<Song>& song) { return song && songHasContent(*song); }

std::shared_ptr<CurrentSong> CurrentSong::create(core::Container& container) {
  // The list's owner lives in the container too, created first and so destroyed after this.
  auto& songs = container.get<SongWatchers>().libraryWithBandCopies();
  return std::make_shared<CurrentSong>(container.get<SongSelection>(), songs);
}

CurrentSong::CurrentSong(SongSelection& selection, core::Notifier<SongList>& songs)
    : selection_(selection), songs_(songs) {
  // Both callbacks ignore the value they are handed and look up selection and list afresh, so the
  // order in which the two change does not matter.
  watches_.push_back(selection_.watch([this](const std::optional<std::string>&) { refresh(); }));
  watches_.push_back(songs_.watch([this](const SongList&) { refresh(); }));
  refresh();
}

CurrentSong::~CurrentSong() {
}

void CurrentSong::refresh() { set(findListedSong(songs_.state(), selection_.selectedId())); }

std::shared_ptr<DisplayedCapoOverride> DisplayedCapoOverride::create(core::Container& container) {
  return std::make_shared<DisplayedCapoOverride>(container.get<CurrentSong>());
}

DisplayedCapoOverride::DisplayedCapoOverride(core::Notifier<std::optional<Song>>& currentSong)
    : core::Notifier<std::optional<int>>(std::nullopt) {
  const auto& now = currentSong.state();
  // The song already on screen is noted here, so that the next rewrite of its row is not taken for
  // a change of song, which would drop the capo too early.
  if (now) songId_ = now->id;
  watch_ = currentSong.watch([this](const std::optional<Song>& song) {
    const std::optional<std::string> id = song ? std::optional<std::string>(song->id) : std::nullopt;
    // A row without a capo counts as 0: an override of 0 is then caught up, while an override of 3
    // stays as long as the row says 2.
    const bool caughtUp = song && state() && song->capo.value_or(0) == *state();
    if (id != songId_ || caughtUp) {
      songId_ = id;
      if (state()) set(std::nullopt);
    }
  });
}

// The watch's callback holds this object's address, so it is cut before the object goes.
DisplayedCapoOverride::~DisplayedCapoOverride() { watch_.disconnect(); }

}  // namespace qzv::library
