// The song on screen, from the selection and the library's song list.
#include "library/current_song.h"

#include "core/container.h"
#include "library/song_selection.h"

namespace qzv::library {

std::optional<Song> findListedSong(const SongList& songs, const std::optional<std::string>& id) {
  if (!songs || !id) return std::nullopt;
  for (const Song& s : *songs) {
    if (s.id == *id) return s;
  }
  return std::nullopt;
}

std::shared_ptr<CurrentSong> CurrentSong::create(core::Container& container) {
  // The list's owner lives in the container too, created first and so destroyed after this.
  auto& songs = container.get<SongWatchers>().librarySongs();
  return std::make_shared<CurrentSong>(container.get<SongSelection>(), songs);
}

CurrentSong::CurrentSong(SongSelection& selection, core::Notifier<SongList>& songs)
    : selection_(selection), songs_(songs) {
  watches_.push_back(selection_.watch([this](const std::optional<std::string>&) { refresh(); }));
  watches_.push_back(songs_.watch([this](const SongList&) { refresh(); }));
  refresh();
}

CurrentSong::~CurrentSong() {
  for (auto& w : watches_) w.disconnect();
}

void CurrentSong::refresh() { set(findListedSong(songs_.state(), selection_.selectedId())); }

}  // namespace qzv::library
