// The song on screen: the library's song list row of the selected song, none when no song is
// selected or the selected id is not in the list (deleted, or the list has not loaded yet). It
// follows both the selection and every rewrite of the row.
#pragma once

#include <optional>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "core/notifier.h"
#include "library/song_rows.h"
#include "library/song_watchers.h"

namespace qzv::core {
class Container;
}

namespace qzv::library {

class SongSelection;

// The row of `id` in `songs`; none for no id, no list or an id that is not listed.
std::optional<Song> findListedSong(const SongList& songs, const std::optional<std::string>& id);

class CurrentSong : public core::Notifier<std::optional<Song>> {
 public:
  static std::shared_ptr<CurrentSong> create(core::Container& container);
  CurrentSong(SongSelection& selection, core::Notifier<SongList>& songs);
  ~CurrentSong() override;

 private:
  void refresh();
  SongSelection& selection_;
  core::Notifier<SongList>& songs_;
  core::Connections watches_;
};

// The capo the song screen has just applied to the song on screen, so that the display follows at
// once, before (or, while the song is only being edited, instead of) the row's write: the song's
// display settings take it over the row's capo. None at start, when another song comes on screen,
// and once the row shows the same capo.
class DisplayedCapoOverride : public core::Notifier<std::optional<int>> {
 public:
  static std::shared_ptr<DisplayedCapoOverride> create(core::Container& container);
  explicit DisplayedCapoOverride(core::Notifier<std::optional<Song>>& currentSong);
  ~DisplayedCapoOverride() override;

 private:
  std::optional<std::string> songId_;
  sigc::connection watch_;
};

}  // namespace qzv::library
